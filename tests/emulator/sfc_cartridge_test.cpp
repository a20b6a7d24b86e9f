/*
 * Tests SfcCartridge under its lorom, hirom, exhirom and 48 Mbit maps. Commands are short byte
 * lists copied into a sealed sector from byte 1 on: 0F 01 selects sfc mode, 0F 04 sets or clears
 * bus bit 23, and 0F 03 writes one value to a bus address. Data-file offsets are the low 23 bits
 * of the bus address. The first test checks single offsets after a command list. The others run
 * each map's whole ROM and samples through a Rig via the device link, where bit 23 is sent before
 * each read.
 */
#include "emulator/sfc_cartridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/device_link.h"
#include "emulator/cartridge_factory.h"
#include "emulator/rig.h"
#include "tests/support/emulator_commands.h"

namespace emu {
namespace {

constexpr uint32_t kMB = 0x100000;
// Marks an expected offset that reads as sixteen 0xFF bytes.
constexpr long kNothing = -1;

const std::vector<uint8_t> kSelect = {0x0F, 0x01};
// kHigh sets bus bit 23, so later offsets reach banks $80 to $FF. kLow clears it again.
const std::vector<uint8_t> kHigh = {0x0F, 0x04, 0x01};
const std::vector<uint8_t> kLow = {0x0F, 0x04, 0x00};

// The 24-bit address goes little-endian into indexes 2 to 4, then 0x00, then the value. Writing
// 0x4804 with 5 selects megabyte 5 in the 48 Mbit cases.
std::vector<uint8_t> write_byte(uint32_t address, uint8_t value) {
    return {0x0F,
            0x03,
            static_cast<uint8_t>(address),
            static_cast<uint8_t>(address >> 8),
            static_cast<uint8_t>(address >> 16),
            0x00,
            value};
}

struct ShowCase {
    const char* name;
    SfcMap map;
    uint32_t rom_size;
    std::vector<std::vector<uint8_t>> commands;  // bytes from byte 1 on
    uint32_t offset;                             // in the data file
    long rom_offset;                             // what it shows there, or kNothing for 0xFF
};

// Under lorom each bank shows 32 KB in its upper half, so offset 0x7E8000 shows 0x7E * 0x8000 =
// 0x3F0000. With a 1 MB image, 0x218000 would be 0x108000 and wraps to 0x8000. Under hirom with
// bit 23 set, offset 0x7FFFF0 is $FF:FFF0 and shows 0x3FFFF0. Under 48 Mbit, $C0 shows the
// megabyte last written to $00:4804, and only that address counts.
TEST(SfcCartridge, CommandsChooseWhatTheDataFileShows) {
    const ShowCase cases[] = {
        {"nothing before 0F 01", SfcMap::lorom, 4 * kMB, {}, 0x8000, kNothing},
        {"lorom $00:8000", SfcMap::lorom, 4 * kMB, {kSelect}, 0x8000, 0},
        {"lorom header", SfcMap::lorom, 4 * kMB, {kSelect}, 0xFFC0, 0x7FC0},
        {"lorom lower half", SfcMap::lorom, 4 * kMB, {kSelect}, 0x7FC0, kNothing},
        {"lorom $7E:8000", SfcMap::lorom, 4 * kMB, {kSelect}, 0x7E8000, 0x3F0000},
        {"lorom $80:8000 mirrors $00", SfcMap::lorom, 4 * kMB, {kSelect, kHigh}, 0x8000, 0},
        {"lorom bit 23 cleared again", SfcMap::lorom, 4 * kMB, {kSelect, kHigh, kLow}, 0x18000, 0x8000},
        {"lorom past a 1 MB image", SfcMap::lorom, kMB, {kSelect}, 0x218000, 0x8000},
        {"lorom after md mode", SfcMap::lorom, 4 * kMB, {kSelect, {0x13, 0x01}}, 0x8000, kNothing},
        {"bit 23 outside sfc mode is ignored",
         SfcMap::lorom,
         4 * kMB,
         {{0x13, 0x01}, kHigh, kSelect},
         0x18000,
         0x8000},
        {"lorom ignores writes",
         SfcMap::lorom,
         4 * kMB,
         {kSelect, write_byte(0x4804, 2), kHigh},
         0x408000,
         0x200000},

        {"hirom header", SfcMap::hirom, 4 * kMB, {kSelect}, 0xFFC0, 0xFFC0},
        {"hirom lower half of $00", SfcMap::hirom, 4 * kMB, {kSelect}, 0x7FC0, kNothing},
        {"hirom $40:0000", SfcMap::hirom, 4 * kMB, {kSelect}, 0x400000, 0},
        {"hirom $C0:0000", SfcMap::hirom, 4 * kMB, {kSelect, kHigh}, 0x400000, 0},
        {"hirom $FF:FFF0", SfcMap::hirom, 4 * kMB, {kSelect, kHigh}, 0x7FFFF0, 0x3FFFF0},
        {"hirom lower half of $80", SfcMap::hirom, 4 * kMB, {kSelect, kHigh}, 0x0000, kNothing},
        {"hirom $81:8000", SfcMap::hirom, 4 * kMB, {kSelect, kHigh}, 0x18000, 0x18000},
        {"hirom past a 1 MB image", SfcMap::hirom, kMB, {kSelect, kHigh}, 0x500000, 0},

        {"exhirom header", SfcMap::exhirom, 6 * kMB, {kSelect}, 0xFFC0, 0x40FFC0},
        {"exhirom $40:0000", SfcMap::exhirom, 6 * kMB, {kSelect}, 0x400000, 0x400000},
        {"exhirom $C0:0000", SfcMap::exhirom, 6 * kMB, {kSelect, kHigh}, 0x400000, 0},
        {"exhirom $80:8000", SfcMap::exhirom, 6 * kMB, {kSelect, kHigh}, 0x8000, 0x8000},
        {"exhirom $5F:FFF0", SfcMap::exhirom, 6 * kMB, {kSelect}, 0x5FFFF0, 0x5FFFF0},

        {"48 Mbit header", SfcMap::mbit48, 6 * kMB, {kSelect}, 0xFFC0, 0x7FC0},
        {"48 Mbit $C0 shows megabyte 0 at first", SfcMap::mbit48, 6 * kMB, {kSelect, kHigh}, 0x400010, 0x10},
        {"48 Mbit megabyte 5",
         SfcMap::mbit48,
         6 * kMB,
         {kSelect, write_byte(0x4804, 5), kHigh},
         0x4FFFF0,
         0x5FFFF0},
        {"48 Mbit the last value counts",
         SfcMap::mbit48,
         6 * kMB,
         {kSelect, write_byte(0x4804, 5), write_byte(0x4804, 2), kHigh},
         0x400000,
         0x200000},
        {"48 Mbit other addresses do nothing",
         SfcMap::mbit48,
         6 * kMB,
         {kSelect, write_byte(0x4805, 3), write_byte(0x804804, 3), kHigh},
         0x400000,
         0},
        {"48 Mbit a write before 0F 01 does nothing",
         SfcMap::mbit48,
         6 * kMB,
         {write_byte(0x4804, 3), kSelect, kHigh},
         0x400000,
         0},
        {"48 Mbit $D0 answers nothing", SfcMap::mbit48, 6 * kMB, {kSelect, kHigh}, 0x500000, kNothing},
        {"48 Mbit $40 answers nothing", SfcMap::mbit48, 6 * kMB, {kSelect}, 0x400000, kNothing},
    };
    for (const ShowCase& c : cases) {
        const std::vector<uint8_t> rom = pattern_rom(c.rom_size, c.rom_size);
        SfcCartridge cartridge(rom, c.map);
        for (const auto& bytes : c.commands) {
            std::vector<uint8_t> sector = sealed({});
            // Byte 0 of the sector stays as sealed({}) made it; the command bytes start at index
            // 1.
            std::copy(bytes.begin(), bytes.end(), sector.begin() + 1);
            cartridge.command(sector.data());
        }
        // Filled with 0xFF first, so a read that writes nothing compares as the open bus.
        std::vector<uint8_t> shown(16, 0xFF);
        cartridge.read(c.offset, shown.data(), shown.size());
        const std::vector<uint8_t> expected =
            c.rom_offset == kNothing
                ? std::vector<uint8_t>(16, 0xFF)
                : std::vector<uint8_t>(rom.begin() + c.rom_offset, rom.begin() + c.rom_offset + 16);
        EXPECT_EQ(shown, expected) << c.name;
    }
}

// Reads bus [address, address + len) through the device link, the bit-23 command first.
void read_bus(uint32_t address, uint8_t* out, unsigned len) {
    // address >> 23 is 0 or 1 for a 24-bit address. For example, 0xC00000 sends 1 and then reads
    // offset 0x400000.
    send({0x0F, 0x04, static_cast<uint8_t>(address >> 23)});
    ASSERT_EQ(read_dump(static_cast<int>(address & 0x7FFFFF), out, len), static_cast<int>(len));
}

struct RoundTrip {
    const char* name;
    SfcMap map;
    uint32_t rom_size;
    uint32_t (*address)(uint32_t k);  // the bus address of 32 KB chunk k
    int (*megabyte)(uint32_t k);      // the $00:4804 value to write before chunk k, or -1
};

// The megabyte function used for maps without a register: -1 means nothing is written before any
// chunk.
int no_register(uint32_t) {
    return -1;
}

// Each case must read back its whole ROM, 32 KB at a time. Exhirom reads its first 128 chunks (4
// MB) from $C0 and the rest from $40:0000 on. 48 Mbit writes megabyte k / 32 before every 32nd
// chunk and reads $C0 + (k % 32) * 0x8000, so chunk 33 comes from 0xC08000 in megabyte 1.
TEST(SfcCartridge, EveryMapGivesBackItsRomAtItsSizes) {
    const RoundTrip cases[] = {
        {"lorom 1 Mbit", SfcMap::lorom, 0x20000, [](uint32_t k) { return k << 16 | 0x8000; }, no_register},
        {"lorom 4 MB", SfcMap::lorom, 4 * kMB, [](uint32_t k) { return k << 16 | 0x8000; }, no_register},
        {"hirom 4 MB", SfcMap::hirom, 4 * kMB, [](uint32_t k) { return 0xC00000 + k * 0x8000; }, no_register},
        {"exhirom 6 MB", SfcMap::exhirom, 6 * kMB,
         [](uint32_t k) { return k < 128 ? 0xC00000 + k * 0x8000 : 0x400000 + (k - 128) * 0x8000; },
         no_register},
        {"48 Mbit", SfcMap::mbit48, 6 * kMB, [](uint32_t k) { return 0xC00000 | (k % 32) * 0x8000; },
         [](uint32_t k) { return k % 32 == 0 ? static_cast<int>(k / 32) : -1; }},
    };
    for (const RoundTrip& c : cases) {
        const std::vector<uint8_t> rom = pattern_rom(c.rom_size, c.rom_size + 7);
        Rig rig(std::make_unique<SfcCartridge>(rom, c.map));
        // The device must open before the commands below can be sent to this case's cartridge.
        ASSERT_EQ(open_dump_device(0, nullptr), 1);
        send({0x0F, 0x01});
        std::vector<uint8_t> dump(c.rom_size, 0);
        for (uint32_t k = 0; k * 0x8000 < c.rom_size; ++k) {
            if (c.megabyte(k) >= 0)
                send({0x0F, 0x03, 0x04, 0x48, 0x00, 0x00, static_cast<uint8_t>(c.megabyte(k))});
            read_bus(c.address(k), dump.data() + k * 0x8000, 0x8000);
        }
        EXPECT_TRUE(dump == rom) << c.name;
    }
}

TEST(SfcCartridge, TheSamplesCarryAWellFormedHeaderWhereTheInfoLooks) {
    const struct {
        SfcMap map;
        size_t size;
        uint8_t map_mode;
        uint8_t exponent;
    } cases[] = {
        {SfcMap::lorom, 0x20000, 0x20, 7},
        {SfcMap::hirom, 0x80000, 0x21, 9},
        {SfcMap::exhirom, 0x600000, 0x25, 0x0D},
        {SfcMap::mbit48, 0x600000, 0x32, 0x0D},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> image = SfcCartridge::sample(c.map);
        ASSERT_EQ(image.size(), c.size);
        EXPECT_TRUE(SfcCartridge::sample(c.map) == image) << "the same bytes every time";

        Rig rig(std::make_unique<SfcCartridge>(image, c.map));
        ASSERT_EQ(open_dump_device(0, nullptr), 1);
        send({0x0F, 0x01});
        uint8_t header[64];
        // Each sample's header is expected at bus $00:FFC0, whatever the map.
        read_bus(0x00FFC0, header, sizeof header);
        EXPECT_EQ(std::string(header, header + 21), "ORVANE SAMPLE        ") << c.size;
        EXPECT_EQ(header[0x15], c.map_mode);
        EXPECT_EQ(header[0x17], c.exponent);
        EXPECT_EQ(header[0x3C] | header[0x3D] << 8, 0x8000) << "reset vector";

        // The byte sum, the part past the largest power of two counted twice.
        uint32_t sum = 0;
        // For 6 MB images, bytes from 4 MB to 6 MB count twice. Their sum, kept to 16 bits, must
        // match the checksum, and the checksum XOR its complement must give 0xFFFF.
        const size_t whole = c.size == 0x600000 ? 0x400000 : c.size;
        for (size_t at = 0; at < c.size; ++at)
            sum += image[at] * (at < whole ? 1u : 2u);
        const unsigned checksum = header[0x1E] | header[0x1F] << 8;
        const unsigned complement = header[0x1C] | header[0x1D] << 8;
        EXPECT_EQ(checksum, sum & 0xFFFF) << c.size;
        EXPECT_EQ(checksum ^ complement, 0xFFFFu) << c.size;
    }
}

// An empty mapper name gives lorom. For mbc1, sample_rom returns no bytes, and make_cartridge,
// given that empty image, returns null with the message naming the sfc console.
TEST(SfcCartridge, TheFactoryKnowsTheMapsByName) {
    const struct {
        const char* mapper;
        SfcMap map;
        bool made;
    } cases[] = {
        {"", SfcMap::lorom, true},          {"lorom", SfcMap::lorom, true},   {"hirom", SfcMap::hirom, true},
        {"exhirom", SfcMap::exhirom, true}, {"48mbit", SfcMap::mbit48, true}, {"mbc1", SfcMap::lorom, false},
    };
    for (const auto& c : cases) {
        // The same error string is passed to both calls, so in the cases that should succeed it
        // must stay empty after both.
        std::string error;
        const std::vector<uint8_t> image = sample_rom("sfc", c.mapper, error);
        EXPECT_EQ(image.empty(), !c.made) << c.mapper;
        std::unique_ptr<Cartridge> cartridge = make_cartridge("sfc", c.mapper, image, error);
        EXPECT_EQ(cartridge != nullptr, c.made) << c.mapper;
        EXPECT_EQ(error, c.made ? "" : std::string("the sfc console has no mapper ") + c.mapper);
        if (c.made) {
            EXPECT_TRUE(image == SfcCartridge::sample(c.map)) << c.mapper;
        }
    }
}

}  // namespace
}  // namespace emu
