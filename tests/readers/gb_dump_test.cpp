// The GB/GBC Dump and its bank readers through the emulated device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "emulator/gb_cartridge.h"
#include "emulator/rig.h"
#include "readers/gb_reader.h"
#include "tests/support/dump_fixture.h"
#include "tests/support/emulator_commands.h"
#include "tests/support/reader_harness.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Mbc = emu::GbCartridge::Mbc;

// One ROM bank of 16 KB: the size of each chunk the GB dump reads and the step of its progress
// signals, so a 32 KB ROM reports 16384, then 32768.
constexpr int kBank = 16384;

// Checks that a trace opens with the driver read and the two mode commands that every GB run sends
// first. It then drops those three entries, so a test compares only the dump's own bank writes and
// ROM reads.
std::vector<std::string> after_mode(std::vector<std::string> trace) {
    const std::vector<std::string> start = {"read O-DRIVER.DMP 0x8000 2048", "command F0 02",
                                            "command 02 01"};
    EXPECT_TRUE(trace.size() >= 3 && std::equal(start.begin(), start.end(), trace.begin()))
        << "the search, then GB mode";
    trace.erase(trace.begin(), trace.begin() + std::min<size_t>(3, trace.size()));
    return trace;
}

class GbDump : public test::DumpTest<gbcThreadDump> {
protected:
    // Plugs a cartridge with the given controller and lets arrange arm faults on the new device
    // before any traffic. It then sets the MBC value the reader branches on and dumps romSize
    // bytes into game.gb.
    test::ReaderRecord dump(const std::vector<uint8_t>& rom, Mbc mbc, int romSize, int mmcType,
                            const std::function<void(emu::Device&)>& arrange = {}) {
        plug(std::make_unique<emu::GbCartridge>(rom, mbc));
        if (arrange)
            arrange(rig->device());
        reader.mmcType = mmcType;
        return run_dump("game.gb", romSize);
    }
};

// A 32 KB ROM without a controller needs no bank writes, so only the two 16 KB window reads
// remain. The signals run: an opening progress, one per bank, the save and CRC lines, a closing 1
// of 1 and result 1.
TEST_F(GbDump, RomOnly32KReadsTwoBanksWithoutWrites) {
    const std::vector<uint8_t> rom = emu::pattern_rom(32 << 10);
    const test::ReaderRecord record = dump(rom, Mbc::none, 32768, 0);
    EXPECT_EQ(record.signals_,
              QStringList({"progress:1,32768", "progress:16384,32768", "progress:32768,32768",
                           "log:Save file success." + reader.fileName, "log:" + test::crc_line(rom),
                           "progress:1,1", "error:1"}));
    EXPECT_THAT(after_mode(rig->device().trace()),
                ElementsAre("read DUMP.ROM 0x0 16384", "read DUMP.ROM 0x4000 16384"));
    EXPECT_EQ(saved_bytes(), rom);
}

// With no controller each chunk is read at its offset modulo 64 KB, so the eight chunks of 128 KB
// hit 0x0, 0x4000, 0x8000 and 0xC000 twice. Offset 0x14000, for one, is read at 0x4000.
TEST_F(GbDump, RomOnlyBusAddressesWrapAt64K) {
    dump(emu::pattern_rom(128 << 10), Mbc::none, 131072, 0);
    std::vector<emu::Read> reads;
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t at : {0x0000u, 0x4000u, 0x8000u, 0xC000u})
            reads.push_back({at, kBank});
    }
    EXPECT_THAT(rig->device().reads(), ElementsAreArray(reads));
    EXPECT_EQ(rig->device().commands().size(), 2u) << "the two mode commands only";
}

// Round-trips one ROM per controller and size, including MBC values 7 and -1 on an MBC5 cartridge.
// Progress holds one entry per bank plus the opening and closing ones, so 2 MB gives 128 + 2 =
// 130.
TEST_F(GbDump, EachControllerGivesBackItsRom) {
    struct ControllerCase {
        Mbc mbc;
        int size;
        int mmcType;
    };
    const ControllerCase cases[] = {
        {Mbc::none, 32 << 10, 0},  {Mbc::mbc1, 512 << 10, 1}, {Mbc::mbc1, 2 << 20, 1},
        {Mbc::mbc2, 256 << 10, 2}, {Mbc::mbc3, 2 << 20, 3},   {Mbc::mbc5, 8 << 20, 4},
        {Mbc::mbc5, 1 << 20, 7},   {Mbc::mbc5, 1 << 20, -1},
    };
    for (const ControllerCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mmcType " << c.mmcType << ", " << c.size << " bytes");
        // Seeding with size plus MBC value gives each case different contents, so saving a
        // previous case's ROM would not pass.
        const std::vector<uint8_t> rom = emu::pattern_rom(static_cast<size_t>(c.size), c.size + c.mmcType);
        const test::ReaderRecord record = dump(rom, c.mbc, c.size, c.mmcType);
        EXPECT_EQ(record.lines(), QStringList({"Save file success." + reader.fileName, test::crc_line(rom)}));
        EXPECT_EQ(record.results(), std::vector<int>{1});
        EXPECT_EQ(record.progress().size(), static_cast<size_t>(c.size / kBank) + 2);
        EXPECT_TRUE(saved_bytes() == rom);
    }
}

// Each of these values, none of them 1, 2 or 3, takes the MBC5 path. Bank 1 costs a write of 0 to
// 0x3000 and of 1 to 0x2000 before the window read, and the dump leaves gb_read_mbc5 in
// g_gbc_reader. In these traces a write of zero shows no value byte.
TEST_F(GbDump, AnyOtherMbcValueReadsThroughMbc5) {
    for (int mmcType : {4, 7, -1, 1000}) {
        const std::vector<uint8_t> rom = emu::pattern_rom(32 << 10);
        dump(rom, Mbc::mbc5, 32768, mmcType);
        EXPECT_THAT(after_mode(rig->device().trace()),
                    ElementsAre("read DUMP.ROM 0x0 16384", "command 02 0D 00 30", "command 02 0D 00 20 01",
                                "read DUMP.ROM 0x4000 16384"))
            << mmcType;
        EXPECT_EQ(g_gbc_reader, &gb_read_mbc5) << mmcType;
        EXPECT_EQ(saved_bytes(), rom) << mmcType;
    }
}

// One chunk through a bank reader: its writes, its read, and the bank it delivered.
TEST(GbBankReaders, WriteTheBankRegistersThenReadTheWindow) {
    struct ChunkCase {
        const char* reader_name;
        ChunkReader reader;
        Mbc mbc;
        size_t rom_size;
        // The ROM offset of the requested chunk; its bank is offset / 16384.
        int offset;
        std::vector<std::string> trace;
        int shows;  // the ROM offset whose bank the chunk holds
    };
    // MBC1 bank 0x21 (offset 0x84000) splits into low bits 1 at 0x2000 and upper bits 1 at 0x4000,
    // with mode 0 set at 0x6000. Banks 0x20, 0x40 and 0x60 have zero low bits, so the reader sets
    // mode 1, puts the upper bits in 0x4000, reads the 0x0000 window and restores mode 0. With
    // only two upper bits, bank 0x80 shows bank 0. MBC5 bank 0x1FF writes 1 to 0x3000 and 0xFF to
    // 0x2000.
    const ChunkCase cases[] = {
        {"rom only", gb_read_rom_only, Mbc::none, 128 << 10, 0x14000, {"read DUMP.ROM 0x4000 16384"}, 0x4000},
        {"mbc1 bank 0", gb_read_mbc1, Mbc::mbc1, 2 << 20, 0, {"read DUMP.ROM 0x0 16384"}, 0},
        {"mbc1 bank 1",
         gb_read_mbc1,
         Mbc::mbc1,
         2 << 20,
         0x4000,
         {"command 02 0D 00 60", "command 02 0D 00 20 01", "command 02 0D 00 40",
          "read DUMP.ROM 0x4000 16384"},
         0x4000},
        {"mbc1 bank 0x10",
         gb_read_mbc1,
         Mbc::mbc1,
         2 << 20,
         0x40000,
         {"command 02 0D 00 60", "command 02 0D 00 20 10", "command 02 0D 00 40",
          "read DUMP.ROM 0x4000 16384"},
         0x40000},
        {"mbc1 bank 0x21",
         gb_read_mbc1,
         Mbc::mbc1,
         2 << 20,
         0x84000,
         {"command 02 0D 00 60", "command 02 0D 00 20 01", "command 02 0D 00 40 01",
          "read DUMP.ROM 0x4000 16384"},
         0x84000},
        {"mbc1 bank 0x20 through mode 1",
         gb_read_mbc1,
         Mbc::mbc1,
         2 << 20,
         0x80000,
         {"command 02 0D 00 60 01", "command 02 0D 00 40 01", "read DUMP.ROM 0x0 16384",
          "command 02 0D 00 60"},
         0x80000},
        {"mbc1 bank 0x40 through mode 1",
         gb_read_mbc1,
         Mbc::mbc1,
         2 << 20,
         0x100000,
         {"command 02 0D 00 60 01", "command 02 0D 00 40 02", "read DUMP.ROM 0x0 16384",
          "command 02 0D 00 60"},
         0x100000},
        {"mbc1 bank 0x60 through mode 1",
         gb_read_mbc1,
         Mbc::mbc1,
         2 << 20,
         0x180000,
         {"command 02 0D 00 60 01", "command 02 0D 00 40 03", "read DUMP.ROM 0x0 16384",
          "command 02 0D 00 60"},
         0x180000},
        {"mbc1 bank 0x80 through mode 1: two bits of the upper bank",
         gb_read_mbc1,
         Mbc::mbc1,
         4 << 20,
         0x200000,
         {"command 02 0D 00 60 01", "command 02 0D 00 40", "read DUMP.ROM 0x0 16384", "command 02 0D 00 60"},
         0},
        {"mbc2 bank 5 at 0x2100",
         gb_read_mbc2,
         Mbc::mbc2,
         256 << 10,
         0x14000,
         {"command 02 0D 00 21 05", "read DUMP.ROM 0x4000 16384"},
         0x14000},
        {"mbc2 bank 0", gb_read_mbc2, Mbc::mbc2, 256 << 10, 0, {"read DUMP.ROM 0x0 16384"}, 0},
        {"mbc3 bank 0x7F at 0x2000",
         gb_read_mbc3,
         Mbc::mbc3,
         2 << 20,
         0x1FC000,
         {"command 02 0D 00 20 7F", "read DUMP.ROM 0x4000 16384"},
         0x1FC000},
        {"mbc5 bank 0x100",
         gb_read_mbc5,
         Mbc::mbc5,
         8 << 20,
         4194304,
         {"command 02 0D 00 30 01", "command 02 0D 00 20", "read DUMP.ROM 0x4000 16384"},
         4194304},
        {"mbc5 bank 0x1FF",
         gb_read_mbc5,
         Mbc::mbc5,
         8 << 20,
         0x7FC000,
         {"command 02 0D 00 30 01", "command 02 0D 00 20 FF", "read DUMP.ROM 0x4000 16384"},
         0x7FC000},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.reader_name);
        const std::vector<uint8_t> rom = emu::pattern_rom(c.rom_size, static_cast<uint32_t>(c.offset));
        emu::Rig rig(std::make_unique<emu::GbCartridge>(rom, c.mbc));
        // Opens the device and enters GB mode with the same two commands a dump sends. It then
        // clears the traffic, so the trace holds only the reader's own writes and read.
        ASSERT_EQ(open_dump_device(0, nullptr), 1);
        emu::send({0xF0, 0x02});
        emu::send({0x02, 0x01});
        rig.device().clear_traffic();

        std::vector<uint8_t> chunk(kBank, 0);
        EXPECT_TRUE(c.reader(c.offset, chunk.data(), kBank));
        EXPECT_EQ(rig.device().trace(), c.trace);
        // The chunk must equal 16 KB of the ROM from shows, which differs from offset only in the
        // no-controller case and the bank 0x80 case.
        EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), rom.begin() + c.shows));
    }
}

// Each fault ends the run with the offset of the chunk being fetched and no file. Command writes
// count from the first mode command. The 2 mode commands plus three writes for each MBC1 bank from
// 1 to 0x1F put the mode 1 write of bank 0x20 at 2 + 3 * 31 + 1 = 96.
TEST_F(GbDump, AFailedCommandOrReadSavesNothing) {
    const test::DumpFailure cases[] = {
        {"entering GB mode",
         [](emu::Device& d) {
             d.fail_command_writes({2, true});
         },
         "Device read error at 0x0"},
        {"the first bank write",
         [](emu::Device& d) {
             d.fail_command_writes({3, true});
         },
         "Device read error at 0x4000"},
        {"the mode 1 write of bank 0x20",
         [](emu::Device& d) {
             d.fail_command_writes({2 + 3 * 31 + 1, true});
         },
         "Device read error at 0x80000"},
        {"a short read",
         [](emu::Device& d) {
             // The read counts leave the driver read out, so the third read is the window read of
             // the chunk at 0x8000.
             d.short_reads({3, true}, 8192);
         },
         "Device read error at 0x8000"},
    };
    const std::vector<uint8_t> rom = emu::pattern_rom(2 << 20);
    for (const test::DumpFailure& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ReaderRecord record = dump(rom, Mbc::mbc1, 2 << 20, 1, c.arrange);
        expect_saved_nothing(record, c.line);
    }
}

}  // namespace
