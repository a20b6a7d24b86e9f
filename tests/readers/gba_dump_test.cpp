// The GBA Dump through the emulated device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "emulator/gba_cartridge.h"
#include "emulator/rig.h"
#include "readers/gba_reader.h"
#include "tests/support/dump_fixture.h"
#include "tests/support/emulator_commands.h"
#include "tests/support/reader_harness.h"

namespace {

using ::testing::ElementsAreArray;

// Each GBA read moves 32 KB, so 1 MB takes 32 reads and 64 MB takes 2048.
constexpr int kChunk = 32768;

class GbaDump : public test::DumpTest<gbaThreadDump> {
protected:
    test::ReaderRecord dump(const std::vector<uint8_t>& rom, int romSize, int mmcType,
                            const std::function<void(emu::Device&)>& arrange = {}) {
        plug(std::make_unique<emu::GbaCartridge>(rom));
        if (arrange)
            arrange(rig->device());
        reader.mmcType = mmcType;
        return run_dump("game.gba", romSize);
    }
};

// After the F0 03 and 03 01 mode commands, each chunk costs a 03 06 command carrying its byte
// address, low byte first, then a read at offset 0. Progress reports each chunk's end. The MBC
// value changes neither the traffic nor g_gba_reader.
TEST_F(GbaDump, NamesEachChunksAddressThenReadsAtOffsetZero) {
    constexpr int kSize = 1 << 20;
    const std::vector<uint8_t> rom = emu::pattern_rom(kSize);
    std::vector<std::vector<uint8_t>> commands = {emu::sealed({0xF0, 0x03}), emu::sealed({0x03, 0x01})};
    std::vector<emu::Read> reads;
    std::vector<std::pair<int, int>> progress = {{1, kSize}};
    // For the chunk at 0x18000 the four address bytes are 00 80 01 00.
    for (uint32_t at = 0; at < kSize; at += kChunk) {
        commands.push_back(
            emu::sealed({0x03, 0x06, 0x00, static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8),
                         static_cast<uint8_t>(at >> 16), static_cast<uint8_t>(at >> 24)}));
        reads.push_back({0, kChunk});
        progress.emplace_back(static_cast<int>(at) + kChunk, kSize);
    }
    progress.emplace_back(1, 1);

    for (int mmcType : {0, 2, 3, -1}) {
        SCOPED_TRACE(testing::Message() << "mmcType " << mmcType);
        const test::ReaderRecord record = dump(rom, kSize, mmcType);
        EXPECT_EQ(rig->device().commands(), commands);
        EXPECT_THAT(rig->device().reads(), ElementsAreArray(reads));
        EXPECT_EQ(record.progress(), progress);
        EXPECT_EQ(record.lines(), QStringList({"Save file success." + reader.fileName, test::crc_line(rom)}));
        EXPECT_EQ(record.signals_.last(), "error:1");
        EXPECT_EQ(g_gba_reader, &gba_read);
        EXPECT_TRUE(saved_bytes() == rom);
    }
}

TEST_F(GbaDump, A512MbitDumpIsTheRom) {
    // Its addresses fill the fourth byte too, which is 0x03 for the last chunk at 0x3FF8000.
    constexpr int kSize = 64 << 20;
    const std::vector<uint8_t> rom = emu::pattern_rom(kSize, 512);
    const test::ReaderRecord record = dump(rom, kSize, 0);
    EXPECT_EQ(record.results(), std::vector<int>{1});
    EXPECT_EQ(rig->device().reads().size(), 2048u);
    EXPECT_TRUE(saved_bytes() == rom);
}

// Command writes count from F0 03, so the fourth is the address of the chunk at 0x8000.
// unplug_after(10) lets through the driver read, both mode commands, three address-and-read pairs
// and the address of 0x18000, so that chunk's read fails.
TEST_F(GbaDump, AFailedCommandOrReadSavesNothing) {
    const test::DumpFailure cases[] = {
        {"entering GBA mode",
         [](emu::Device& d) {
             d.fail_command_writes({1, true});
         },
         "Device read error at 0x0"},
        {"the second address",
         [](emu::Device& d) {
             d.fail_command_writes({4, true});
         },
         "Device read error at 0x8000"},
        {"a short read",
         [](emu::Device& d) {
             d.short_reads({3, true}, 1024);
         },
         "Device read error at 0x10000"},
        {"the device goes", [](emu::Device& d) { d.unplug_after(10); }, "Device read error at 0x18000"},
    };
    for (const test::DumpFailure& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ReaderRecord record = dump(emu::pattern_rom(1 << 20), 1 << 20, 0, c.arrange);
        expect_saved_nothing(record, c.line);
    }
}

}  // namespace
