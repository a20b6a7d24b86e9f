// What every reader shares: the run without a device, the literal lines, the save path.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include "device/memory_backend.h"
#include "emulator/md_cartridge.h"
#include "emulator/rig.h"
#include "readers/readers.h"
#include "tests/support/emulator_commands.h"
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

// A device whose drive cannot be locked is not talked to: the run ends as without a device and names the
// lock it could not have.
TEST(UnlockableDevice, EveryReaderEndsWithoutACommandOrARead) {
    const QString lock_line = "log:Can not lock the device: /run/user/0/karvex-drive-_2Fmedia_2FORVANE.lock";
    QTemporaryDir dir;
    mdThreadInfo md_info;
    smsThreadInfo sms_info;
    msxThreadInfo msx_info;
    sfcThreadInfo sfc_info;
    gbcThreadInfo gb_info;
    gbaThreadInfo gba_info;
    mdThreadDump md;
    smsThreadDump sms;
    msxThreadDump msx;
    sfcThreadDump sfc;
    gbcThreadDump gb;
    gbaThreadDump gba;
    for (ReaderThread* reader :
         std::initializer_list<ReaderThread*>{&md_info, &sms_info, &msx_info, &sfc_info, &gb_info, &gba_info,
                                              &md, &sms, &msx, &sfc, &gb, &gba}) {
        SCOPED_TRACE(reader->metaObject()->className());
        emu::Rig rig(std::make_unique<emu::MdCartridge>(emu::pattern_rom(128 * 1024)));
        rig.backend().refuse_lock(rig.letter(), "/run/user/0/karvex-drive-_2Fmedia_2FORVANE.lock");
        QStringList expected = {"log:Can not open dump device.", lock_line};
        DumpReader* dump = qobject_cast<DumpReader*>(reader);
        if (dump) {
            dump->fileName = dir.filePath("out.bin");
            dump->romSize = 131072;
            expected << "progress:1,1"
                     << "error:0";
        }
        const test::ReaderRecord record = test::run_reader(*reader);
        EXPECT_EQ(record.signals_, expected);
        EXPECT_EQ(rig.device().trace(), std::vector<std::string>{"read O-DRIVER.DMP 0x8000 2048"})
            << "the search alone";
        if (dump) {
            EXPECT_FALSE(QFile::exists(dump->fileName));
        }
    }
}

TEST(SavePath, IsTheFileSystemEncoding) {
    const QString name = QString::fromUtf8("/tmp/d\xC3\xBCmp \xE6\xBC\xA2.md");
    EXPECT_EQ(local_file_name(name), QFile::encodeName(name));
}

}  // namespace
