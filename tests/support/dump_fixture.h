#pragma once
// The fixture of the Dump tests: one emulated device at a time, a Dump saving into a temporary folder, and
// the checks that every Dump that saves nothing shares.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "emulator/rig.h"
#include "tests/support/reader_harness.h"

namespace test {

// The file's bytes; none when it cannot be read.
QByteArray file_bytes(const QString& path);

// The CRC line a Dump logs after saving these bytes.
QString crc_line(const std::vector<uint8_t>& bytes);

// One way a Dump fails: what goes wrong on the device, and the one line the Dump logs for it.
struct DumpFailure {
    const char* name;
    std::function<void(emu::Device&)> arrange;
    QString line;
};

// A Dump that saved nothing: its one log line, then the last progress and a failed result, and no file.
void expect_saved_nothing(const ReaderRecord& record, const QString& line, const QString& fileName);

template <typename Reader>
class DumpTest : public ::testing::Test {
protected:
    // A fresh device holding the cartridge.
    void plug(std::unique_ptr<emu::Cartridge> cartridge) {
        rig.reset();  // one backend installed at a time
        rig = std::make_unique<emu::Rig>(std::move(cartridge));
    }
    // Dumps romSize bytes into the temporary folder's file name, after removing what a run before saved
    // there.
    ReaderRecord run_dump(const QString& name, int romSize) {
        reader.clear_cancel();
        reader.fileName = dir.filePath(name);
        QFile::remove(reader.fileName);
        reader.romSize = romSize;
        return run_reader(reader);
    }
    QByteArray saved() const { return file_bytes(reader.fileName); }
    std::vector<uint8_t> saved_bytes() const {
        const QByteArray bytes = saved();
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    void expect_saved_nothing(const ReaderRecord& record, const QString& line) const {
        test::expect_saved_nothing(record, line, reader.fileName);
    }

    QTemporaryDir dir;
    std::unique_ptr<emu::Rig> rig;
    Reader reader;
};

}  // namespace test
