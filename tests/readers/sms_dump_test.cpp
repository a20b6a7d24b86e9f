// The SMS Dump through the emulated Sega mapper.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>

#include <functional>

#include "device/crc.h"
#include "emulator/rig.h"
#include "emulator/sms_cartridge.h"
#include "readers/sms_reader.h"
#include "tests/support/dump_fixture.h"
#include "tests/support/emulator_commands.h"
#include "tests/support/reader_harness.h"

namespace {

using ::testing::ElementsAre;

constexpr int kKb = 1024;
// One switchable bank; the bank loop reads the ROM in steps of this size.
constexpr int kBank = 16 * kKb;

using Progress = std::vector<std::pair<int, int>>;

class SmsDump : public test::DumpTest<smsThreadDump> {
protected:
    // Plugs a fresh cartridge and sets the identity the reader checks. The default identity is
    // accepted and leads to the 12 01 select seen in the traces.
    void plug(std::vector<uint8_t> rom, const char* identity = "GEN_PCB02_FW310") {
        DumpTest::plug(std::make_unique<emu::SmsCartridge>(std::move(rom)));
        rig->device().set_identity(identity);
    }
    test::ReaderRecord run(int romSize, const QString& name = "game.sms") { return run_dump(name, romSize); }
    // The bank-register writes of the bank loop: the value byte of each write to 0xFFFF after the first four
    // register writes.
    std::vector<int> bank_writes() const {
        std::vector<int> banks;
        const auto commands = rig->device().commands();
        // Index 0 is the select command and indices 1 to 4 are the register writes, so the loop
        // starts at 5.
        for (size_t i = 5; i < commands.size(); ++i) {
            const std::vector<uint8_t>& c = commands[i];
            // Byte 0 is not compared. Bytes 1 to 11 must be the write to 0xFFFF, and byte 12 is
            // the bank value collected.
            EXPECT_EQ(
                std::vector<uint8_t>(c.begin() + 1, c.begin() + 12),
                (std::vector<uint8_t>{0x12, 0x03, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
            banks.push_back(c[12]);
        }
        return banks;
    }
};

QByteArray bytes_of(const std::vector<uint8_t>& rom, int size) {
    return QByteArray(reinterpret_cast<const char*>(rom.data()), size);
}

TEST_F(SmsDump, SixtyFourKilobytesSendsAndReadsExactly) {
    const std::vector<uint8_t> rom = emu::pattern_rom(64 * kKb);
    plug(rom);
    // Left by an earlier run: other banks, and the RAM switched into the last slot.
    ASSERT_EQ(open_dump_device(0, nullptr), 1);
    ASSERT_EQ(emu::send({0x12, 0x01}), 512);
    ASSERT_EQ(emu::send({0x12, 0x03, 0x00, 0xFC, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08}), 512);
    ASSERT_EQ(emu::send({0x12, 0x03, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03}), 512);
    // Only the reader's own traffic remains for the trace and bank_writes.
    rig->device().clear_traffic();

    const test::ReaderRecord record = run(64 * kKb);
    EXPECT_EQ(record.lines(),
              (QStringList{"Save file success." + reader.fileName,
                           "File CRC: 0x" + QString::number(crc32_calc(rom.data(), 65536), 16)}));
    // The progress is one {1, max} start, one entry per bank start (0, 16384, 32768 and 49152 for
    // four banks) and a closing {1, 1}.
    EXPECT_EQ(record.progress(),
              (Progress{{1, 65536}, {0, 65536}, {16384, 65536}, {32768, 65536}, {49152, 65536}, {1, 1}}));
    // Success ends with error:1; every failure case below ends with error:0.
    EXPECT_EQ(record.signals_.last(), "error:1");
    // The writes to 0xFFFC to 0xFFFF come before any read and replace what the sends above left.
    // Each bank is then written to 0xFFFF and its 16 KB read through the slot at 0x8000.
    EXPECT_THAT(
        rig->device().trace(),
        ElementsAre("read O-DRIVER.DMP 0x8000 2048", "command 12 01", "command 12 03 00 FC FF 00 00 01",
                    "command 12 03 00 FD FF 00 00 01", "command 12 03 00 FE FF 00 00 01 00 00 00 01",
                    "command 12 03 00 FF FF 00 00 01 00 00 00 02", "command 12 03 00 FF FF 00 00 01",
                    "read DUMP.ROM 0x8000 16384", "command 12 03 00 FF FF 00 00 01 00 00 00 01",
                    "read DUMP.ROM 0x8000 16384", "command 12 03 00 FF FF 00 00 01 00 00 00 02",
                    "read DUMP.ROM 0x8000 16384", "command 12 03 00 FF FF 00 00 01 00 00 00 03",
                    "read DUMP.ROM 0x8000 16384"));
    EXPECT_EQ(saved(), bytes_of(rom, 64 * kKb));
}

struct SizeCase {
    int romSize;
    size_t cartridge;
    const char* identity;
};

TEST_F(SmsDump, EachSizeSavesTheCartridgesRom) {
    const SizeCase cases[] = {
        {8 * kKb, 8 * kKb, "GEN_PCB02_FW310"},       {16 * kKb, 16 * kKb, "GEN_PCB02_FW310"},
        {48 * kKb, 48 * kKb, "GEN_PCB02_FW310"},     {256 * kKb, 256 * kKb, "GEN_PCB02_FW309"},
        {800 * kKb, 800 * kKb, "GEN_PCB02_FW310"},   {1024 * kKb, 1024 * kKb, "GEN_PCB02_FW310"},
        {1024 * kKb, 1024 * kKb, "GEN_PCB02_FW100"},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.romSize) + " " + c.identity);
        // Seeding by size gives each case different bytes.
        const std::vector<uint8_t> rom = emu::pattern_rom(c.cartridge, static_cast<uint32_t>(c.cartridge));
        plug(rom, c.identity);
        const test::ReaderRecord record = run(c.romSize);
        EXPECT_EQ(record.results(), std::vector<int>{1});
        // The file holds exactly romSize bytes, even when the slot reads fetched more, as for 8
        // KB.
        EXPECT_EQ(saved(), bytes_of(rom, c.romSize));

        Progress progress{{1, c.romSize}};
        std::vector<int> banks;
        std::vector<emu::Read> reads;
        // Up to 48 KB, the three slots are read directly at 0, 16384 and 32768 with no bank
        // writes. Larger sizes page each bank through 0x8000.
        if (c.romSize <= 48 * kKb) {
            // All three slots, whatever the size: values may pass the maximum.
            for (int end : {16384, 32768, 49152})
                progress.emplace_back(end, c.romSize);
            reads = {{0, 16384}, {16384, 16384}, {32768, 16384}};
        } else {
            // For example, 800 KB is 50 banks, with values 0 to 49.
            for (int bank = 0; bank < c.romSize / kBank; ++bank) {
                progress.emplace_back(bank * kBank, c.romSize);
                banks.push_back(bank);
                reads.push_back({0x8000, 16384});
            }
        }
        progress.emplace_back(1, 1);
        EXPECT_EQ(record.progress(), progress);
        EXPECT_EQ(rig->device().reads(), reads);
        EXPECT_EQ(bank_writes(), banks);
    }
}

TEST_F(SmsDump, ASizeBetweenBanksReadsTheWholeBanksOnly) {
    const std::vector<uint8_t> rom = emu::pattern_rom(64 * kKb);
    plug(rom);
    // 56 KB / 16 KB is 3 by integer division, so only banks 0, 1 and 2 are read.
    const test::ReaderRecord record = run(56 * kKb);
    EXPECT_EQ(record.results(), std::vector<int>{1});
    EXPECT_EQ(bank_writes(), (std::vector<int>{0, 1, 2}));
    // The file is still 56 KB: 48 KB of ROM followed by 8 KB of zeros.
    EXPECT_EQ(saved(), bytes_of(rom, 48 * kKb) + QByteArray(8 * kKb, '\0'));
}

struct FailureCase {
    const char* name;
    int romSize;
    std::function<void(emu::Device&, smsThreadDump&)> arrange;
    QString line;
    bool read_anything;
};

TEST_F(SmsDump, FailuresSaveNothing) {
    // Builds an arrangement that cancels the reader on the nth DUMP.ROM read at offset. seen
    // counts the matching reads inside the mutable observer.
    const auto cancel_at_read = [](uint32_t offset, unsigned nth) {
        return [offset, nth](emu::Device& d, smsThreadDump& r) {
            d.set_observer([&r, offset, nth, seen = 0u](const emu::Event& e) mutable {
                if (e.kind == emu::EventKind::read && e.file == "DUMP.ROM" && e.offset == offset &&
                    ++seen == nth)
                    r.canceled();
            });
        };
    };
    const FailureCase cases[] = {
        {"a register write", 64 * kKb,
         [](emu::Device& d, smsThreadDump&) {
             // Command 3 is the write to 0xFFFD, made before any ROM read, so the error names 0x0.
             d.fail_command_writes({3, true});
         },
         "Device read error at 0x0", false},
        {"the select command", 8 * kKb,
         [](emu::Device& d, smsThreadDump&) {
             d.fail_command_writes({1, true});
         },
         "Device read error at 0x0", false},
        {"a bank read", 64 * kKb,
         [](emu::Device& d, smsThreadDump&) {
             // Read 2 is bank 1, whose start is 0x4000.
             d.fail_reads({2, true});
         },
         "Device read error at 0x4000", true},
        {"a bank write", 64 * kKb,
         [](emu::Device& d, smsThreadDump&) {
             // Command 8 follows the select, four register writes and the writes for banks 0 and
             // 1, so it is bank 2's write and the error names its start, 0x8000.
             d.fail_command_writes({8, true});
         },
         "Device read error at 0x8000", true},
        {"a short slot read", 32 * kKb,
         [](emu::Device& d, smsThreadDump&) {
             // 32 KB is read by slot, so read 3 is the slot at 32768, which is 0x8000.
             d.short_reads({3, true}, 4096);
         },
         "Device read error at 0x8000", true},
        {"the device is unplugged", 64 * kKb, [](emu::Device& d, smsThreadDump&) { d.unplug_after(8); },
         "Device read error at 0x4000", true},
        {"Cancel between slots", 32 * kKb, cancel_at_read(16384, 1), "Dump canceled.", true},
        {"Cancel between banks", 64 * kKb, cancel_at_read(0x8000, 2), "Dump canceled.", true},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        plug(emu::pattern_rom(64 * kKb));
        c.arrange(rig->device(), reader);
        const test::ReaderRecord record = run(c.romSize, "fail.sms");
        // Removes the observer right after the run, so it does not outlast the case it was set
        // for.
        rig->device().set_observer(nullptr);
        EXPECT_EQ(record.lines(), QStringList{c.line});
        // Once reads have begun, the run ends with progress 1,1 and error:0. Before that, the log
        // line is the only other signal.
        if (c.read_anything)
            EXPECT_EQ(record.signals_.mid(record.signals_.size() - 2),
                      (QStringList{"progress:1,1", "error:0"}));
        else
            EXPECT_EQ(record.signals_, (QStringList{"log:" + c.line, "progress:1,1", "error:0"}));
        // No failing case leaves a file behind.
        EXPECT_FALSE(QFile::exists(reader.fileName));
    }
}

TEST_F(SmsDump, ASaveIntoAMissingFolderIsAnError) {
    plug(emu::pattern_rom(32 * kKb));
    // The missing folder makes the save fail after the reads have succeeded.
    const test::ReaderRecord record = run(32 * kKb, "missing/game.sms");
    EXPECT_EQ(record.lines(), QStringList{"Save file error." + reader.fileName});
    EXPECT_EQ(record.signals_.mid(record.signals_.size() - 2), (QStringList{"progress:1,1", "error:0"}));
}

}  // namespace
