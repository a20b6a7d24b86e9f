/*
 * Helpers that the Dump tests share: they read a saved file back, build the CRC line a Dump logs,
 * and check the record of a Dump that saved nothing.
 */
#include "tests/support/dump_fixture.h"

#include <QStringList>

#include "device/crc.h"

namespace test {

QByteArray file_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString crc_line(const std::vector<uint8_t>& bytes) {
    // The CRC is lowercase hex without leading zeros, as QString::number gives it.
    return "File CRC: 0x" +
           QString::number(crc32_calc(bytes.data(), static_cast<unsigned>(bytes.size())), 16);
}

void expect_saved_nothing(const ReaderRecord& record, const QString& line, const QString& fileName) {
    EXPECT_EQ(record.lines(), QStringList{line});
    EXPECT_EQ(record.signals_.mid(record.signals_.size() - 2), (QStringList{"progress:1,1", "error:0"}));
    EXPECT_FALSE(QFile::exists(fileName));
}

}  // namespace test
