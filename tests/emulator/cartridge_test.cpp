/*
 * Checks ModeTracker, which follows sealed command sectors to keep the selected cartridge mode and
 * its mode byte. It also checks BusMap, which shows windows of a ROM at bus addresses and leaves
 * reads outside every window untouched.
 */
#include "emulator/cartridge.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/emulator_commands.h"

namespace emu {
namespace {

struct ModeCase {
    const char* name;
    // Only bytes 1 and 2 are given; sealed() builds the whole sector around them.
    std::vector<std::vector<uint8_t>> commands;  // bytes 1-2 of each
    Mode mode;
    uint8_t mode_byte;
};

// A selection is an xx 01 command. gb and gba also need F0 02 or F0 03 immediately before it. A
// mismatched F0, any command between F0 and its selection, or an F0 with no selection after it
// leaves the mode none.
TEST(ModeTracker, FollowsTheSelectionCommands) {
    const ModeCase cases[] = {
        {"nothing yet", {}, Mode::none, 0},
        {"md", {{0x13, 0x01}}, Mode::md, 0x13},
        {"sms", {{0x12, 0x01}}, Mode::sms, 0x12},
        {"msx 20", {{0x14, 0x01}}, Mode::msx, 0x14},
        {"msx 21", {{0x15, 0x01}}, Mode::msx, 0x15},
        {"sfc", {{0x0F, 0x01}}, Mode::sfc, 0x0F},
        {"gb", {{0xF0, 0x02}, {0x02, 0x01}}, Mode::gb, 0x02},
        {"gba", {{0xF0, 0x03}, {0x03, 0x01}}, Mode::gba, 0x03},
        {"gb without its F0", {{0x13, 0x01}, {0x02, 0x01}}, Mode::none, 0},
        {"gba after the gb F0", {{0xF0, 0x02}, {0x03, 0x01}}, Mode::none, 0},
        {"F0 alone leaves the mode", {{0x13, 0x01}, {0xF0, 0x02}}, Mode::none, 0},
        {"a command between F0 and its second", {{0xF0, 0x02}, {0x02, 0x0D}, {0x02, 0x01}}, Mode::none, 0},
        {"other commands keep the mode", {{0x12, 0x01}, {0x12, 0x03}, {0x0F, 0x04}}, Mode::sms, 0x12},
        {"the last selection counts", {{0x13, 0x01}, {0x15, 0x01}}, Mode::msx, 0x15},
    };
    for (const ModeCase& c : cases) {
        ModeTracker modes;
        for (const auto& bytes : c.commands)
            modes.feed(sealed({bytes[0], bytes[1]}).data());
        EXPECT_EQ(modes.mode(), c.mode) << c.name;
        EXPECT_EQ(modes.mode_byte(), c.mode_byte) << c.name;
    }
}

TEST(BusMap, ShowsWindowsOfTheRomAndLeavesTheRest) {
    std::vector<uint8_t> rom(0x100);
    for (size_t i = 0; i < rom.size(); ++i)
        rom[i] = static_cast<uint8_t>(i);
    BusMap bus(rom);
    bus.map(0x10, 0x10, 0x80);  // ROM 0x80-0x8F at 0x10
    bus.map(0x30, 0x20, 0xF0);  // runs past the end of the ROM after 0x10 bytes
    bus.map(0x10, 0x08, 0x40);  // replaces the first window: ROM 0x40-0x47 at 0x10

    // The 0xEE fill marks the bytes the bus must leave alone: 0x00–0x0F, 0x18–0x2F and 0x40–0x5F.
    // The window at 0x30 covers only 0x30–0x3F, because the ROM ends at 0x100.
    std::vector<uint8_t> out(0x60, 0xEE);
    bus.read(0, out.data(), out.size());
    for (size_t at = 0; at < out.size(); ++at) {
        uint8_t expected = 0xEE;
        if (at >= 0x10 && at < 0x18)
            expected = static_cast<uint8_t>(0x40 + at - 0x10);
        if (at >= 0x30 && at < 0x40)
            expected = static_cast<uint8_t>(0xF0 + at - 0x30);
        EXPECT_EQ(out[at], expected) << "bus " << at;
    }

    // A window is removed by its bus start address. After that, its bytes are left untouched.
    bus.unmap(0x10);
    uint8_t byte = 0xEE;
    bus.read(0x12, &byte, 1);
    EXPECT_EQ(byte, 0xEE);
}

}  // namespace
}  // namespace emu
