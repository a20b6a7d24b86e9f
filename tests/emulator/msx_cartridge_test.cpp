/*
 * Tests MsxCartridge by feeding it command sectors and reading what its data file shows at bus
 * addresses. Each sector starts with a mode byte; a second byte of 01 selects that mode, and 03
 * writes one value to a bus address that the mappers take as a bank register. Each mapper starts
 * in a power-on layout, and register writes count only under the selected mode. Samples must
 * round-trip their mapper's name, come out the same each time, and show an "AB" header above their
 * entry point. The factory is checked for default and unknown mapper names and for size limits.
 */
#include "emulator/msx_cartridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/cartridge_factory.h"
#include "tests/support/emulator_commands.h"

namespace emu {
namespace {

// Marks an expected rom_offset that should read as the open bus, 0xFF, rather than an image byte.
constexpr int kOpen = -1;  // nothing answers: 0xFF

// A write command: mode byte, 03, address in bytes 4-5, value in byte 12.
std::vector<uint8_t> write_byte(uint8_t mode, uint16_t address, uint8_t value) {
    // Index 3 holds the address's low byte and index 4 its high byte; the value goes at index 11,
    // the twelfth byte.
    return sealed({mode, 0x03, 0, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8), 0, 0, 0,
                   0, 0, 0, value});
}
std::vector<uint8_t> msx_write(uint16_t address, uint8_t value) {
    // Uses mode 0x15, the same mode byte kSelect15 selects, so these writes are taken as register
    // writes.
    return write_byte(0x15, address, value);
}
// Select commands for modes 15 and 14. Selecting a mode powers the mapper on again, as the last
// case shows.
const std::vector<uint8_t> kSelect15 = sealed({0x15, 0x01});
const std::vector<uint8_t> kSelect14 = sealed({0x14, 0x01});

// One probe: a bus address and the image offset expected to show there.
struct Shows {
    uint32_t bus;
    long rom_offset;  // kOpen: 0xFF
};

// A mapper, an image size, the sectors to send in order, and the probes to check afterwards.
struct ShowCase {
    const char* name;
    MsxMapper mapper;
    size_t size;
    std::vector<std::vector<uint8_t>> commands;
    std::vector<Shows> shows;
};

constexpr long K8 = 0x2000;
constexpr long K16 = 0x4000;

// In "ascii8 registers", writes of 3 to 6 to 0x6000, 0x6800, 0x7000 and 0x7FFF fill the four 8 KB
// windows, so 0xBFFF shows 6 * 0x2000 + 0x1FFF, which is 7 * K8 - 1. A 128 KB image has 16 banks
// of 8 KB, so bank 17 shows bank 1. Synthesizer reads run past 0xFFFF: bus 0x13FFF shows offset
// 0xFFFF, the last byte of 64 KB.
TEST(MsxCartridge, CommandsChooseWhatTheDataFileShows) {
    const ShowCase cases[] = {
        {"plain 32 KB, no mode yet", MsxMapper::plain, 32 << 10, {}, {{0x4000, kOpen}, {0x8000, kOpen}}},
        {"plain 32 KB, md mode", MsxMapper::plain, 32 << 10, {sealed({0x13, 0x01})}, {{0x4000, kOpen}}},
        {"plain 32 KB, msx then sms",
         MsxMapper::plain,
         32 << 10,
         {kSelect15, sealed({0x12, 0x01})},
         {{0x4000, kOpen}}},
        {"plain 32 KB at 0x4000",
         MsxMapper::plain,
         32 << 10,
         {kSelect15},
         {{0x3FFF, kOpen}, {0x4000, 0}, {0x7FFF, 0x3FFF}, {0xBFFF, 0x7FFF}, {0xC000, kOpen}}},
        {"plain 8 KB at 0x4000, mode 14",
         MsxMapper::plain,
         8 << 10,
         {kSelect14},
         {{0x4000, 0}, {0x5FFF, 0x1FFF}, {0x6000, kOpen}}},
        {"plain 16 KB at 0x8000",
         MsxMapper::plain_8000,
         16 << 10,
         {kSelect15},
         {{0x4000, kOpen}, {0x7FFF, kOpen}, {0x8000, 0}, {0xBFFF, 0x3FFF}, {0xC000, kOpen}}},
        {"ascii8 at power-on",
         MsxMapper::ascii8,
         128 << 10,
         {kSelect15},
         {{0x3FFF, kOpen}, {0x4000, 0}, {0x6000, 0}, {0x8000, 0}, {0xA000, 0}, {0xC000, kOpen}}},
        {"ascii8 registers",
         MsxMapper::ascii8,
         128 << 10,
         {kSelect15, msx_write(0x6000, 3), msx_write(0x6800, 4), msx_write(0x7000, 5), msx_write(0x7FFF, 6)},
         {{0x4000, 3 * K8}, {0x6000, 4 * K8}, {0x8000, 5 * K8}, {0xA000, 6 * K8}, {0xBFFF, 7 * K8 - 1}}},
        {"ascii8 banks wrap at the image's end",
         MsxMapper::ascii8,
         128 << 10,
         {kSelect15, msx_write(0x67FF, 17)},
         {{0x4000, K8}}},
        {"ascii16 registers",
         MsxMapper::ascii16,
         128 << 10,
         {kSelect15, msx_write(0x6000, 2), msx_write(0x77FF, 3), msx_write(0x6800, 5)},
         {{0x4000, 2 * K16}, {0x8000, 3 * K16}, {0xBFFF, 4 * K16 - 1}}},
        {"konami at power-on",
         MsxMapper::konami,
         128 << 10,
         {kSelect15},
         {{0x4000, 0}, {0x6000, K8}, {0x8000, 2 * K8}, {0xA000, 3 * K8}}},
        {"konami registers, 0x4000 fixed",
         MsxMapper::konami,
         128 << 10,
         {kSelect15, msx_write(0x4000, 9), msx_write(0x6000, 5), msx_write(0x9FFF, 6), msx_write(0xA000, 7)},
         {{0x4000, 0}, {0x6000, 5 * K8}, {0x8000, 6 * K8}, {0xA000, 7 * K8}}},
        {"konami with scc registers",
         MsxMapper::konami_scc,
         128 << 10,
         {kSelect15, msx_write(0x5000, 4), msx_write(0x6000, 9), msx_write(0x77FF, 5), msx_write(0x9000, 6),
          msx_write(0xB000, 7)},
         {{0x4000, 4 * K8}, {0x6000, 5 * K8}, {0x8000, 6 * K8}, {0xA000, 7 * K8}}},
        {"game master 2 registers",
         MsxMapper::game_master2,
         128 << 10,
         {kSelect15, msx_write(0x6000, 9), msx_write(0x8000, 6), msx_write(0xA000, 7)},
         {{0x4000, 0}, {0x6000, 9 * K8}, {0x8000, 6 * K8}, {0xA000, 7 * K8}}},
        {"r-type at power-on", MsxMapper::rtype, 384 << 10, {kSelect15}, {{0x4000, 23 * K16}, {0x8000, 0}}},
        {"r-type folds its register",
         MsxMapper::rtype,
         384 << 10,
         {kSelect15, msx_write(0x7000, 0x1F)},
         {{0x4000, 23 * K16}, {0x8000, 23 * K16}}},
        {"r-type register without bit 4",
         MsxMapper::rtype,
         384 << 10,
         {kSelect15, msx_write(0x7FFF, 0x2A)},
         {{0x8000, 10 * K16}}},
        {"fm-pac",
         MsxMapper::fmpac,
         64 << 10,
         {kSelect15, msx_write(0x7FF7, 2)},
         {{0x4000, 2 * K16}, {0x8000, kOpen}}},
        {"super load runner",
         MsxMapper::super_load_runner,
         128 << 10,
         {kSelect15, msx_write(0x0000, 3)},
         {{0x4000, kOpen}, {0x8000, 3 * K16}}},
        {"cross blaim",
         MsxMapper::cross_blaim,
         64 << 10,
         {kSelect15, msx_write(0x4045, 3)},
         {{0x4000, 0}, {0x8000, 3 * K16}}},
        {"korean 80-in-1",
         MsxMapper::korean80,
         512 << 10,
         {kSelect15, msx_write(0x4000, 10), msx_write(0x4001, 11), msx_write(0x4002, 12),
          msx_write(0x4003, 13)},
         {{0x4000, 10 * K8}, {0x6000, 11 * K8}, {0x8000, 12 * K8}, {0xA000, 13 * K8}}},
        {"korean 126-in-1",
         MsxMapper::korean126,
         1024 << 10,
         {kSelect15, msx_write(0x4000, 20), msx_write(0x4001, 21)},
         {{0x4000, 20 * K16}, {0x8000, 21 * K16}}},
        {"harry fox",
         MsxMapper::harry_fox,
         64 << 10,
         {kSelect15, msx_write(0x6000, 1), msx_write(0x7000, 1)},
         {{0x4000, 2 * K16}, {0x8000, 3 * K16}}},
        {"synthesizer reads on past the bus",
         MsxMapper::synthesizer,
         64 << 10,
         {kSelect15},
         {{0x3FFF, kOpen},
          {0x4000, 0},
          {0xFFFF, 0xBFFF},
          {0x10000, 0xC000},
          {0x13FFF, 0xFFFF},
          {0x14000, kOpen}}},
        {"disk rom",
         MsxMapper::disk_rom,
         16 << 10,
         {kSelect15},
         {{0x3FFF, kOpen}, {0x4000, 0}, {0x7FFF, 0x3FFF}, {0x8000, kOpen}}},
        {"a write with another mode byte is ignored",
         MsxMapper::ascii16,
         128 << 10,
         {kSelect14, write_byte(0x15, 0x6000, 2), write_byte(0x00, 0x7000, 3)},
         {{0x4000, 0}, {0x8000, 0}}},
        {"a write outside msx mode is ignored",
         MsxMapper::ascii16,
         128 << 10,
         {sealed({0x13, 0x01}), write_byte(0x13, 0x6000, 2), kSelect15},
         {{0x4000, 0}}},
        {"a new selection powers the mapper on again",
         MsxMapper::konami,
         128 << 10,
         {kSelect14, write_byte(0x14, 0x6000, 7), kSelect15},
         {{0x6000, K8}}},
    };
    for (const ShowCase& c : cases) {
        // Expected bytes are read back from this same vector, so the test never depends on what
        // pattern_rom puts in it.
        const std::vector<uint8_t> rom = pattern_rom(c.size, static_cast<uint32_t>(c.size));
        // A new cartridge for each case, so no mode or register carries over from one case to the
        // next.
        MsxCartridge cartridge(rom, c.mapper);
        for (const auto& sector : c.commands)
            cartridge.command(sector.data());
        for (const Shows& s : c.shows) {
            // Two bytes are read, but only the first is checked against the image.
            uint8_t bytes[2] = {0xFF, 0xFF};
            cartridge.read(s.bus, bytes, 2);
            // For example, {0x7FFF, 0x3FFF} under plain at 0x4000 expects rom[0x3FFF]; kOpen
            // expects 0xFF.
            const int first = s.rom_offset == kOpen ? 0xFF : rom[s.rom_offset];
            EXPECT_EQ(bytes[0], first) << c.name << " at 0x" << std::hex << s.bus;
        }
    }
}

// Covers every MsxMapper value listed below. If a mapper is added, it must be added here for its
// name and sample to be checked.
TEST(MsxCartridge, EverySampleStartsWithAHeaderWhereTheBusShowsIt) {
    const MsxMapper all[] = {
        MsxMapper::plain,     MsxMapper::plain_8000,        MsxMapper::ascii8,       MsxMapper::ascii16,
        MsxMapper::konami,    MsxMapper::konami_scc,        MsxMapper::game_master2, MsxMapper::rtype,
        MsxMapper::fmpac,     MsxMapper::super_load_runner, MsxMapper::cross_blaim,  MsxMapper::korean80,
        MsxMapper::korean126, MsxMapper::harry_fox,         MsxMapper::synthesizer,  MsxMapper::disk_rom};
    for (MsxMapper mapper : all) {
        const std::string name = MsxCartridge::name(mapper);
        // Overwritten by from_name on success; the ASSERT stops this mapper's checks if the name
        // is not found.
        MsxMapper back = MsxMapper::plain;
        ASSERT_TRUE(MsxCartridge::from_name(name, back)) << name;
        EXPECT_EQ(back, mapper) << name;

        const std::vector<uint8_t> image = MsxCartridge::sample(mapper);
        // A second call must give identical bytes, so tests and published sizes and CRCs can rely
        // on a sample.
        EXPECT_EQ(MsxCartridge::sample(mapper), image) << name << ": the same bytes every time";
        MsxCartridge cartridge(image, mapper);
        cartridge.command(kSelect15.data());
        // The entry address is the little-endian word at image bytes 2 and 3.
        const uint32_t entry = image[2] | image[3] << 8;
        uint8_t header[2] = {};
        uint8_t code[2] = {};
        // The header's "AB" is expected 0x10 bus bytes below the entry address, and the two bytes
        // 0x18 0xFE at the entry itself.
        cartridge.read(entry - 0x10, header, 2);
        cartridge.read(entry, code, 2);
        EXPECT_EQ(std::string(header, header + 2), "AB") << name;
        EXPECT_EQ(code[0], 0x18) << name;
        EXPECT_EQ(code[1], 0xFE) << name;
    }
}

struct FactoryCase {
    const char* mapper;
    size_t size;
    bool made;
    const char* error;
};

// An empty mapper name makes a plain cartridge, which accepts 8, 16 or 32 KB, so 48 KB fails. mbc1
// is refused with the console named in the message.
TEST(MsxCartridge, TheFactoryKnowsTheMappersByName) {
    const FactoryCase cases[] = {
        {"", 32 << 10, true, ""},
        {"plain-8000", 8 << 10, true, ""},
        {"korean126", 256 << 10, true, ""},
        {"", 48 << 10, false, "a plain msx rom is 8, 16 or 32 KB"},
        {"mbc1", 32 << 10, false, "the msx console has no mapper mbc1"},
    };
    for (const FactoryCase& c : cases) {
        // A fresh error string per case, so each check sees only this call's message, or the empty
        // string on success.
        std::string error;
        EXPECT_EQ(make_cartridge("msx", c.mapper, pattern_rom(c.size), error) != nullptr, c.made) << c.mapper;
        EXPECT_EQ(error, c.error) << c.mapper;
    }
    std::string error;
    EXPECT_EQ(sample_rom("msx", "rtype", error), MsxCartridge::sample(MsxMapper::rtype));
    // For an unknown mapper, sample_rom gives no bytes and fills error with the same message
    // make_cartridge uses.
    EXPECT_TRUE(sample_rom("msx", "mbc1", error).empty());
    EXPECT_EQ(error, "the msx console has no mapper mbc1");
}

}  // namespace
}  // namespace emu
