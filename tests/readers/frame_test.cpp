// What every reader shares: the run without a device, the literal lines, the save path.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "device/memory_backend.h"
#include "readers/readers.h"
#include "tests/support/reader_harness.h"

namespace {

class NoDevice : public ::testing::Test {
protected:
    void SetUp() override { g_drive_letter = 0; }
    platform::MemoryBackend backend;
    platform::ScopedBackend installed{backend};
};

TEST_F(NoDevice, EveryInfoLogsOneLine) {
    mdThreadInfo md;
    smsThreadInfo sms;
    msxThreadInfo msx;
    sfcThreadInfo sfc;
    gbcThreadInfo gb;
    gbaThreadInfo gba;
    for (ReaderThread* reader : std::initializer_list<ReaderThread*>{&md, &sms, &msx, &sfc, &gb, &gba}) {
        const test::ReaderRecord record = test::run_reader(*reader);
        EXPECT_EQ(record.signals_, QStringList{"log:Can not open dump device."})
            << reader->metaObject()->className();
    }
}

TEST_F(NoDevice, EveryDumpFailsWithoutAFile) {
    QTemporaryDir dir;
    mdThreadDump md;
    smsThreadDump sms;
    msxThreadDump msx;
    sfcThreadDump sfc;
    gbcThreadDump gb;
    gbaThreadDump gba;
    for (DumpReader* reader : std::initializer_list<DumpReader*>{&md, &sms, &msx, &sfc, &gb, &gba}) {
        reader->fileName = dir.filePath("out.bin");
        reader->romSize = 131072;
        const test::ReaderRecord record = test::run_reader(*reader);
        EXPECT_EQ(record.signals_, (QStringList{"log:Can not open dump device.", "progress:1,1", "error:0"}))
            << reader->metaObject()->className();
        EXPECT_FALSE(QFile::exists(reader->fileName));
    }
}

TEST(SavePath, IsTheFileSystemEncoding) {
    const QString name = QString::fromUtf8("/tmp/d\xC3\xBCmp \xE6\xBC\xA2.md");
    EXPECT_EQ(local_file_name(name), QFile::encodeName(name));
}

}  // namespace
