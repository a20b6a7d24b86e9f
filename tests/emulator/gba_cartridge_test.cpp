/*
 * Checks GbaCartridge by sending it command sectors and reading bytes back at offsets of the data
 * file. After the two-command GBA mode sequence, the address command chooses which ROM offset the
 * data file starts at. Reads past the ROM end, and reads in any other mode, show nothing. The
 * remaining tests read a whole ROM in 32 KB chunks, inspect the sample image's header and its one
 * matching game table row, and check which mappers the factory accepts.
 */
#include "emulator/gba_cartridge.h"

#include <gtest/gtest.h>

#include <QString>

#include <string>
#include <vector>

#include "emulator/cartridge_factory.h"
#include "readers/gba_reader.h"
#include "tests/support/emulator_commands.h"

namespace emu {
namespace {

// Same framing as the GB tests: the command is copied over the sealed sector from byte 1 on.
void feed(Cartridge& cartridge, const std::vector<uint8_t>& from_byte_1) {
    std::vector<uint8_t> sector = sealed({});
    std::copy(from_byte_1.begin(), from_byte_1.end(), sector.begin() + 1);
    cartridge.command(sector.data());
}

// The address goes out least significant byte first after the three command bytes, e.g. 0x123456
// becomes 56 34 12 00.
std::vector<uint8_t> address(uint32_t a) {
    return {0x03,
            0x06,
            0x00,
            static_cast<uint8_t>(a),
            static_cast<uint8_t>(a >> 8),
            static_cast<uint8_t>(a >> 16),
            static_cast<uint8_t>(a >> 24)};
}

// The two commands that switch the cartridge into GBA mode; they must be sent in this order.
const std::vector<uint8_t> kGbaMode[] = {{0xF0, 0x03}, {0x03, 0x01}};

struct Shown {
    uint32_t offset;  // in the data file
    long rom_offset;  // -1: nothing answers
};

struct ShowCase {
    const char* name;
    std::vector<std::vector<uint8_t>> commands;
    std::vector<Shown> shown;
};

TEST(GbaCartridge, TheAddressCommandChoosesWhereTheDataFileStarts) {
    constexpr uint32_t kSize = 4 << 20;
    const std::vector<uint8_t> rom = pattern_rom(kSize);
    // Worked numbers: after address 0x123456, offset 0x400 shows ROM 0x123856; offset kSize -
    // 0x123457 is the ROM's last byte, and one more reaches past it and shows 0xFF.
    const ShowCase cases[] = {
        {"no mode, nothing answers", {}, {{0, -1}, {0x8000, -1}}},
        {"an address before the mode counts for nothing",
         {address(0x8000), kGbaMode[0], kGbaMode[1]},
         {{0, 0}}},
        {"gba mode starts at 0",
         {kGbaMode[0], kGbaMode[1]},
         {{0, 0}, {0x7FFF, 0x7FFF}, {kSize - 1, kSize - 1}}},
        {"the address, least significant byte first",
         {kGbaMode[0], kGbaMode[1], address(0x123456)},
         {{0, 0x123456}, {0x400, 0x123856}, {kSize - 0x123457, kSize - 1}, {kSize - 0x123456, -1}}},
        {"the last address counts",
         {kGbaMode[0], kGbaMode[1], address(0x8000), address(0x3F8000)},
         {{0, 0x3F8000}, {0x7FFF, kSize - 1}, {0x8000, -1}}},
        {"past the ROM nothing answers",
         {kGbaMode[0], kGbaMode[1], address(0x3FFFFFF0)},
         {{0, -1}, {0x10, -1}}},
        {"the GB write command moves nothing",
         {kGbaMode[0], kGbaMode[1], {0x02, 0x0D, 0x00, 0x20, 5}},
         {{0, 0}}},
        {"gba, then md", {kGbaMode[0], kGbaMode[1], address(0x100), {0x13, 0x01}}, {{0, -1}}},
        {"gb mode shows no gba cartridge", {{0xF0, 0x02}, {0x02, 0x01}, address(0)}, {{0, -1}}},
    };
    for (const ShowCase& c : cases) {
        // A fresh cartridge per case means each case starts with no mode and address 0.
        GbaCartridge cartridge(rom);
        for (const auto& command : c.commands)
            feed(cartridge, command);
        for (const Shown& s : c.shown) {
            uint8_t byte = 0xFF;
            cartridge.read(s.offset, &byte, 1);
            const uint8_t expected = s.rom_offset < 0 ? 0xFF : rom[static_cast<size_t>(s.rom_offset)];
            EXPECT_EQ(byte, expected) << c.name << " at 0x" << std::hex << s.offset;
        }
    }
}

// Every 32 KB chunk named by its address and read at offset 0, as the GBA Dump reads it.
TEST(GbaCartridge, AddressedReadsGiveBackTheRom) {
    // 32 MB exercises the top of the GBA ROM address range.
    for (size_t size : {1u << 20, 32u << 20}) {
        const std::vector<uint8_t> rom = pattern_rom(size, static_cast<uint32_t>(size));
        GbaCartridge cartridge(rom);
        feed(cartridge, kGbaMode[0]);
        feed(cartridge, kGbaMode[1]);
        std::vector<uint8_t> dump(size, 0);
        // Each chunk sets the address again and reads at offset 0, so the data file never needs to
        // be longer than 32 KB.
        for (uint32_t at = 0; at < size; at += 32768) {
            feed(cartridge, address(at));
            cartridge.read(0, dump.data() + at, 32768);
        }
        EXPECT_TRUE(dump == rom) << size;
    }
}

// The header layout is the standard GBA one: logo at 0x04, 12-byte title at 0xA0, 4-byte game code
// at 0xAC, fixed byte 0x96 at 0xB2 and complement at 0xBD.
TEST(GbaCartridge, TheSampleHasAWellFormedHeaderOfOneKnownGame) {
    std::string error;
    const std::vector<uint8_t> image = sample_rom("gba", "", error);
    ASSERT_EQ(image.size(), 8u << 20) << error;
    EXPECT_TRUE(std::equal(gbaLogo.begin(), gbaLogo.end(), image.begin() + 0x04));
    // Byte 3 is the top byte of the little-endian first word, where an ARM branch holds 0xEA.
    EXPECT_EQ(image[3], 0xEA) << "an ARM branch";
    EXPECT_EQ(std::string(image.begin() + 0xA0, image.begin() + 0xAC), "ORVANESAMPLE");
    EXPECT_EQ(image[0xB2], 0x96);
    // The sum runs through the complement at 0xBD, so bytes 0xA0 to 0xBD plus 0x19 must wrap to
    // zero.
    uint8_t sum = 0;
    for (size_t at = 0xA0; at <= 0xBD; ++at)
        sum = static_cast<uint8_t>(sum + image[at]);
    EXPECT_EQ(static_cast<uint8_t>(sum + 0x19), 0) << "header complement";

    // One row carries the game code, and its size is the sample's.
    const QString code = QString::fromLatin1(reinterpret_cast<const char*>(image.data() + 0xAC), 4);
    // Matching needs exactly one row whose codes contain the sample's code, so the size taken from
    // that row is the one the device would look up.
    std::vector<size_t> rows;
    for (size_t row = 0; row < gbaGameTableSize; ++row) {
        if (QString::fromUtf16(gbaGameTable[row].codes).contains(code))
            rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), 1u) << code.toStdString();
    // The table stores the size as UTF-16 text, so it is parsed before it is compared with the
    // byte count.
    EXPECT_EQ(QString::fromUtf16(gbaGameTable[rows[0]].romSize).toULongLong(), image.size());
    EXPECT_EQ(sample_rom("gba", "", error), image) << "the same bytes every time";
}

// Any non-empty mapper name is refused for gba, as the flash case shows with its message.
TEST(GbaCartridge, TheFactoryKnowsOnlyThePlainCartridge) {
    std::string error;
    EXPECT_NE(make_cartridge("gba", "", pattern_rom(1024), error), nullptr);
    EXPECT_EQ(error, "");
    EXPECT_EQ(make_cartridge("gba", "flash", pattern_rom(1024), error), nullptr);
    EXPECT_EQ(error, "the gba console has no mapper flash");
}

}  // namespace
}  // namespace emu
