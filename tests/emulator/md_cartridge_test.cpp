/*
 * Checks MdCartridge, whose data file shows the ROM from offset 0 only while the last family
 * command chosen is MD's. The first test sends command sectors directly and reads single bytes.
 * The second goes through a Rig, opening the dump device and reading 128 KB chunks with read_dump.
 * The last tests check the sample ROM header and the factory's consoles, mappers and error
 * messages.
 */
#include "emulator/md_cartridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/device_link.h"
#include "emulator/cartridge_factory.h"
#include "emulator/rig.h"
#include "tests/support/emulator_commands.h"

namespace emu {
namespace {

// The commands are copied over a sealed sector from byte 1, as in the other cartridge tests.
struct ShowCase {
    const char* name;
    std::vector<std::vector<uint8_t>> commands;  // bytes from byte 1 on
    bool shows_rom;
};

TEST(MdCartridge, CommandsChooseWhatTheDataFileShows) {
    const std::vector<uint8_t> rom = pattern_rom(0x60000);
    // Bank write commands of other families leave MD showing; entering another family hides the
    // ROM, and choosing MD again shows it.
    const ShowCase cases[] = {
        {"no command yet", {}, false},
        {"md", {{0x13, 0x01}}, true},
        {"md, then bank writes of other families",
         {{0x13, 0x01}, {0x12, 0x03, 0, 0, 0xFF, 0xFF}, {0x0F, 0x04, 1}},
         true},
        {"md, then sms", {{0x13, 0x01}, {0x12, 0x01}}, false},
        {"md, then msx", {{0x13, 0x01}, {0x15, 0x01}}, false},
        {"md, then sfc", {{0x13, 0x01}, {0x0F, 0x01}}, false},
        {"md, then entering gb", {{0x13, 0x01}, {0xF0, 0x02}}, false},
        {"gba", {{0xF0, 0x03}, {0x03, 0x01}}, false},
        {"sfc, then md again", {{0x0F, 0x01}, {0x13, 0x01}}, true},
    };
    // 0x60000 and 0x7FFFFF lie past the 0x60000-byte ROM, so they must read 0xFF even when MD is
    // chosen.
    const uint32_t offsets[] = {0, 0x1FF, 0x20000, 0x5FFFF, 0x60000, 0x7FFFFF};
    for (const ShowCase& c : cases) {
        MdCartridge cartridge(rom);
        for (const auto& bytes : c.commands) {
            std::vector<uint8_t> sector = sealed({});
            std::copy(bytes.begin(), bytes.end(), sector.begin() + 1);
            cartridge.command(sector.data());
        }
        for (uint32_t offset : offsets) {
            uint8_t byte = 0xFF;
            cartridge.read(offset, &byte, 1);
            // Since the byte starts at 0xFF, these rows pass whether the cartridge writes 0xFF or
            // leaves the byte alone.
            const uint8_t expected = c.shows_rom && offset < rom.size() ? rom[offset] : 0xFF;
            EXPECT_EQ(byte, expected) << c.name << " at " << offset;
        }
    }
}

// The MD Dump's reads: 128 KB chunks from offset 0, after the Info's 13 01.
TEST(MdCartridge, ChunkReadsGiveBackTheRomAtItsSizes) {
    for (size_t size : {128u << 10, 1u << 20, 5120u << 10}) {
        const std::vector<uint8_t> rom = pattern_rom(size, static_cast<uint32_t>(size));
        // The Rig holds the cartridge behind the device functions, so open_dump_device, send and
        // read_dump reach it as a dump would.
        Rig rig(std::make_unique<MdCartridge>(rom));
        // The command 13 01 must follow the open, or the data file shows nothing.
        ASSERT_EQ(open_dump_device(0, nullptr), 1);
        send({0x13, 0x01});
        std::vector<uint8_t> dump(size);
        for (size_t at = 0; at < size; at += 131072) {
            ASSERT_EQ(read_dump(static_cast<int>(at), dump.data() + at, 131072), 131072);
        }
        EXPECT_TRUE(dump == rom) << size;
        // The buffer starts at zero, so the expected 0xFF proves the read past the ROM end fills
        // it.
        std::vector<uint8_t> past(1024, 0);
        read_dump(static_cast<int>(size), past.data(), 1024);
        EXPECT_EQ(past, std::vector<uint8_t>(1024, 0xFF)) << size;
    }
}

TEST(MdCartridge, TheSampleHasAWellFormedHeader) {
    const std::vector<uint8_t> image = MdCartridge::sample();
    ASSERT_EQ(image.size(), 512u << 10);
    EXPECT_EQ(std::string(image.begin() + 0x100, image.begin() + 0x110), "SEGA MEGA DRIVE ");
    // Header words are big-endian, as the 68000 stores them.
    const auto be32 = [&](size_t at) {
        return static_cast<uint32_t>(image[at] << 24 | image[at + 1] << 16 | image[at + 2] << 8 |
                                     image[at + 3]);
    };
    // The second vector word is the reset program counter, so code starts right after the
    // 0x200-byte header.
    EXPECT_EQ(be32(4), 0x200u) << "entry point";
    EXPECT_EQ(be32(0x1A0), 0u);
    // The ROM end field holds the last byte's offset, so it is one less than the image size.
    EXPECT_EQ(be32(0x1A4), image.size() - 1);
    // The checksum is the 16-bit sum of big-endian words from 0x200 to the end, stored at 0x18E.
    uint16_t sum = 0;
    for (size_t at = 0x200; at < image.size(); at += 2)
        sum = static_cast<uint16_t>(sum + (image[at] << 8 | image[at + 1]));
    EXPECT_EQ(sum, image[0x18E] << 8 | image[0x18F]);
    EXPECT_EQ(MdCartridge::sample(), image) << "the same bytes every time";
}

struct FactoryCase {
    const char* console;
    const char* mapper;
    bool made;
    const char* error;
};

// make_cartridge and sample_rom must agree: both fail, with the same message, on an unknown
// console or mapper.
TEST(CartridgeFactory, MakesTheModelsItHasAndSaysWhy) {
    const FactoryCase cases[] = {
        {"md", "", true, ""},
        {"md", "mbc1", false, "the md console has no mapper mbc1"},
        {"nes", "", false, "unknown console nes"},
    };
    for (const FactoryCase& c : cases) {
        std::string error;
        auto cartridge = make_cartridge(c.console, c.mapper, pattern_rom(1024), error);
        EXPECT_EQ(cartridge != nullptr, c.made) << c.console;
        EXPECT_EQ(error, c.error) << c.console;
        error.clear();
        EXPECT_EQ(sample_rom(c.console, c.mapper, error).empty(), !c.made) << c.console;
        EXPECT_EQ(error, c.error) << c.console;
    }
    // The list order is checked as well as the names.
    EXPECT_EQ(console_names(), (std::vector<std::string>{"md", "sms", "msx", "sfc", "gb", "gba"}));
}

}  // namespace
}  // namespace emu
