/*
 * Checks GbCartridge, the emulated GB cartridge, by sending it command sectors the way the device
 * link would and reading bytes back at bus addresses. The helpers build those sectors: a GB mode
 * entry, and a bus write of one byte that the cartridge's controller treats as a bank register
 * write. A cartridge answers only after the GB mode sequence, and which ROM bytes appear depends
 * on its controller model. The last tests check the sample ROM header that sample_rom builds and
 * the controller names make_cartridge accepts.
 */
#include "emulator/gb_cartridge.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "emulator/cartridge_factory.h"
#include "readers/gb_reader.h"
#include "tests/support/emulator_commands.h"

namespace emu {
namespace {

using Mbc = GbCartridge::Mbc;
// One 16 KB ROM bank, which is also the bus address of the switchable window.
constexpr uint32_t kBank = 0x4000;

// Starts from the sector that sealed({}) returns and overwrites it from byte 1 onward with the
// command, leaving byte 0 as sealed set it.
void feed(Cartridge& cartridge, const std::vector<uint8_t>& from_byte_1) {
    std::vector<uint8_t> sector = sealed({});
    std::copy(from_byte_1.begin(), from_byte_1.end(), sector.begin() + 1);
    cartridge.command(sector.data());
}

// This two-command sequence is what the tests treat as entering GB mode; until it arrives the
// cartridge ignores writes and shows nothing.
void enter_gb(Cartridge& cartridge) {
    feed(cartridge, {0xF0, 0x02});
    feed(cartridge, {0x02, 0x01});
}

// The command carries the bus address least significant byte first, then the value.
void write(Cartridge& cartridge, uint16_t address, uint8_t value) {
    feed(cartridge, {0x02, 0x0D, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8), value});
}

struct Write {
    uint16_t address;
    uint8_t value;
};

// What a bus address shows: the ROM byte at rom_offset, or 0xFF for -1.
struct Shown {
    uint32_t bus;
    long rom_offset;
};

// One scenario: a controller, a ROM size, whether GB mode is entered, the bank writes to send, and
// then the bytes expected at chosen bus addresses.
struct ShowCase {
    const char* name;
    Mbc mbc;
    size_t rom_size;
    bool gb_mode;
    std::vector<Write> writes;
    std::vector<Shown> shown;
};

TEST(GbCartridge, BankWritesChooseWhatTheBusShows) {
    // Worked numbers: MBC1 joins 5 low bits from 0x2000 with 2 upper bits from 0x4000, so 5 and 2
    // give 0x45; MBC1 with 256 KB has 16 banks, so 0x13 wraps to 3; MBC3 keeps 0xFF as 0x7F; MBC5
    // takes its ninth bit from 0x3000, so 1 and 0xFF give 0x1FF. In MBC1 mode 1 the upper bits
    // also choose the bank at 0x0000.
    const ShowCase cases[] = {
        {"no mode, nothing answers", Mbc::none, 0x8000, false, {}, {{0, -1}, {0x4000, -1}}},
        {"rom only: 32 KB, nothing above",
         Mbc::none,
         0x8000,
         true,
         {{0x2000, 3}},
         {{0, 0}, {0x7FFF, 0x7FFF}, {0x8000, -1}, {0xFFFF, -1}, {0x10000, -1}}},
        {"rom only larger than 32 KB: only the first 32 KB",
         Mbc::none,
         0x20000,
         true,
         {{0x2000, 3}},
         {{0x4000, 0x4000}, {0x8000, -1}}},
        {"mbc1 at power-up: bank 1", Mbc::mbc1, 2 << 20, true, {}, {{0, 0}, {0x4000, kBank}}},
        {"mbc1 reads 0 as 1", Mbc::mbc1, 2 << 20, true, {{0x2000, 0}}, {{0x4000, kBank}}},
        {"mbc1 keeps 5 bits", Mbc::mbc1, 2 << 20, true, {{0x2000, 0x25}}, {{0x4000, 5 * kBank}}},
        {"mbc1 upper bits join the window",
         Mbc::mbc1,
         2 << 20,
         true,
         {{0x2000, 5}, {0x4000, 2}},
         {{0, 0}, {0x4000, 0x45 * kBank}, {0x7FFF, 0x46 * kBank - 1}}},
        {"mbc1 cannot show bank 0x20 in the window",
         Mbc::mbc1,
         2 << 20,
         true,
         {{0x2000, 0}, {0x4000, 1}},
         {{0, 0}, {0x4000, 0x21 * kBank}}},
        {"mbc1 mode 1 maps bank 0x20 at 0x0000",
         Mbc::mbc1,
         2 << 20,
         true,
         {{0x6000, 1}, {0x4000, 1}},
         {{0, 0x20 * kBank}, {0x3FFF, 0x21 * kBank - 1}, {0x4000, 0x21 * kBank}}},
        {"mbc1 mode 0 again: bank 0 at 0x0000",
         Mbc::mbc1,
         2 << 20,
         true,
         {{0x6000, 1}, {0x4000, 3}, {0x6000, 0}},
         {{0, 0}, {0x4000, 0x61 * kBank}}},
        {"mbc1 bank numbers wrap at the ROM size",
         Mbc::mbc1,
         256 << 10,
         true,
         {{0x2000, 0x13}},
         {{0x4000, 3 * kBank}}},
        {"mbc2 bank register where address bit 8 is 1",
         Mbc::mbc2,
         256 << 10,
         true,
         {{0x2100, 5}},
         {{0x4000, 5 * kBank}}},
        {"mbc2 at 0x2000 reaches RAM enable: bank 1 stays",
         Mbc::mbc2,
         256 << 10,
         true,
         {{0x2000, 5}},
         {{0x4000, kBank}}},
        {"mbc2 anywhere below 0x4000 with bit 8",
         Mbc::mbc2,
         256 << 10,
         true,
         {{0x0100, 3}, {0x4100, 7}},
         {{0x4000, 3 * kBank}}},
        {"mbc2 keeps 4 bits, reads 0 as 1", Mbc::mbc2, 256 << 10, true, {{0x2100, 0x10}}, {{0x4000, kBank}}},
        {"mbc3 keeps 7 bits", Mbc::mbc3, 2 << 20, true, {{0x2000, 0xFF}}, {{0x4000, 0x7F * kBank}}},
        {"mbc3 reads 0 as 1", Mbc::mbc3, 2 << 20, true, {{0x3FFF, 0}}, {{0x4000, kBank}}},
        {"mbc3 at 0x2100 too", Mbc::mbc3, 2 << 20, true, {{0x2100, 9}}, {{0x4000, 9 * kBank}}},
        {"mbc5 shows bank 0 in the window", Mbc::mbc5, 8 << 20, true, {{0x2000, 0}}, {{0x4000, 0}}},
        {"mbc5 ninth bit at 0x3000",
         Mbc::mbc5,
         8 << 20,
         true,
         {{0x3000, 1}, {0x2000, 0xFF}},
         {{0, 0}, {0x4000, 0x1FF * kBank}}},
        {"mbc5 low bits at 0x2FFF, not at 0x3000",
         Mbc::mbc5,
         8 << 20,
         true,
         {{0x2FFF, 7}, {0x3000, 0}},
         {{0x4000, 7 * kBank}}},
    };
    // A fresh cartridge for each case keeps earlier bank writes from leaking into later cases.
    for (const ShowCase& c : cases) {
        const std::vector<uint8_t> rom = pattern_rom(c.rom_size, static_cast<uint32_t>(c.rom_size));
        GbCartridge cartridge(rom, c.mbc);
        // The first case skips this step, which is why its addresses must read as 0xFF.
        if (c.gb_mode)
            enter_gb(cartridge);
        for (const Write& w : c.writes)
            write(cartridge, w.address, w.value);
        for (const Shown& s : c.shown) {
            // Because the byte starts at 0xFF, a read that leaves the buffer untouched also
            // satisfies a -1 row.
            uint8_t byte = 0xFF;
            cartridge.read(s.bus, &byte, 1);
            // A -1 row means no ROM byte is shown, so 0xFF is expected; any other row names the
            // ROM offset whose byte must appear.
            const uint8_t expected = s.rom_offset < 0 ? 0xFF : rom[static_cast<size_t>(s.rom_offset)];
            EXPECT_EQ(byte, expected) << c.name << " at 0x" << std::hex << s.bus;
        }
    }
}

// The buffer is reset to 0 before the GBA-mode read, so the expected 0 shows that the cartridge
// leaves the buffer as it was rather than filling it.
TEST(GbCartridge, OnlyGbModeWritesCountAndOnlyGbModeShows) {
    const std::vector<uint8_t> rom = pattern_rom(256 << 10);
    GbCartridge cartridge(rom, Mbc::mbc5);
    // If this write counted, MBC5 would show bank 9 at 0x4000 after mode entry instead of the bank
    // 1 checked below.
    write(cartridge, 0x2000, 9);  // before any mode: no effect
    enter_gb(cartridge);
    uint8_t byte = 0;
    cartridge.read(0x4000, &byte, 1);
    EXPECT_EQ(byte, rom[kBank]);

    feed(cartridge, {0xF0, 0x03});
    feed(cartridge, {0x03, 0x01});
    write(cartridge, 0x2000, 9);  // in GBA mode: no effect
    byte = 0;
    cartridge.read(0x4000, &byte, 1);
    // Going back to GB mode restores the window, still on bank 1, because both bank writes were
    // ignored.
    EXPECT_EQ(byte, 0) << "nothing answers in another mode";

    enter_gb(cartridge);
    cartridge.read(0x4000, &byte, 1);
    EXPECT_EQ(byte, rom[kBank]);
}

// Every bank, read the way the GB Dump reads it, at the controller's native sizes.
TEST(GbCartridge, BankReadsGiveBackTheRom) {
    struct RoundTrip {
        Mbc mbc;
        size_t size;
    };
    // Each size is one the controller's bank bits can fully reach, e.g. MBC2 has 4 bits and 256 KB
    // is 16 banks, and MBC5 has 9 bits and 8 MB is 512 banks.
    const RoundTrip trips[] = {
        {Mbc::none, 32 << 10},  {Mbc::mbc1, 512 << 10}, {Mbc::mbc1, 2 << 20},
        {Mbc::mbc2, 256 << 10}, {Mbc::mbc3, 2 << 20},   {Mbc::mbc5, 8 << 20},
    };
    // The bank switch of each chip, as its data sheet gives it; returns the bus address of the bank.
    const std::function<uint32_t(Cartridge&, uint32_t)> select[] = {
        [](Cartridge&, uint32_t bank) { return bank * kBank; },
        [](Cartridge& c, uint32_t bank) {
            // MBC1 banks whose low five bits are zero (0x20, 0x40, 0x60) never show in the window,
            // so mode 1 plus the upper bits puts them at 0x0000 and the read happens there.
            if ((bank & 0x1F) == 0) {
                write(c, 0x6000, 1);
                write(c, 0x4000, static_cast<uint8_t>(bank >> 5));
                return 0u;
            }
            // Mode 0 is set again because a previous zero-low-bits bank may have left the chip in
            // mode 1.
            write(c, 0x6000, 0);
            write(c, 0x2000, static_cast<uint8_t>(bank & 0x1F));
            write(c, 0x4000, static_cast<uint8_t>(bank >> 5));
            return kBank;
        },
        [](Cartridge& c, uint32_t bank) {
            // Address bit 8 set selects the MBC2 bank register; at 0x2000 the value would go to
            // RAM enable instead.
            write(c, 0x2100, static_cast<uint8_t>(bank));
            return kBank;
        },
        [](Cartridge& c, uint32_t bank) {
            // Only the low 7 bits of the value count, which covers the 128 banks of a 2 MB ROM.
            write(c, 0x2000, static_cast<uint8_t>(bank));
            return kBank;
        },
        [](Cartridge& c, uint32_t bank) {
            // The ninth bank bit goes to 0x3000 before the low eight bits go to 0x2000.
            write(c, 0x3000, static_cast<uint8_t>(bank >> 8));
            write(c, 0x2000, static_cast<uint8_t>(bank));
            return kBank;
        },
    };
    for (const RoundTrip& trip : trips) {
        const std::vector<uint8_t> rom = pattern_rom(trip.size, static_cast<uint32_t>(trip.size) + 7);
        GbCartridge cartridge(rom, trip.mbc);
        enter_gb(cartridge);
        std::vector<uint8_t> dump(trip.size, 0);
        // Bank 0 is always at 0x0000, so it is read without any switch; the lambdas are indexed by
        // the enum's integer value, so their order must follow the enum.
        for (uint32_t bank = 0; bank * kBank < trip.size; ++bank) {
            const uint32_t bus = bank == 0 ? 0 : select[static_cast<int>(trip.mbc)](cartridge, bank);
            cartridge.read(bus, dump.data() + bank * kBank, kBank);
        }
        // Comparing the whole assembled image catches both a wrong bank and a bank missed at the
        // top.
        EXPECT_TRUE(dump == rom) << "mbc " << static_cast<int>(trip.mbc) << ", " << trip.size << " bytes";
    }
}

// The offsets are the standard GB header fields: logo at 0x104, title at 0x134, cartridge type
// 0x147, ROM size code 0x148 (32 KB shifted left by the code, so 3 is 256 KB) and RAM size 0x149.
TEST(GbCartridge, TheSampleHasAWellFormedHeader) {
    struct SampleCase {
        const char* mapper;
        uint8_t type;
        size_t size;
        uint8_t size_code;
    };
    const SampleCase cases[] = {
        {"", 0x00, 32 << 10, 0},      {"none", 0x00, 32 << 10, 0},  {"mbc1", 0x01, 256 << 10, 3},
        {"mbc2", 0x05, 256 << 10, 3}, {"mbc3", 0x11, 256 << 10, 3}, {"mbc5", 0x19, 256 << 10, 3},
    };
    for (const SampleCase& c : cases) {
        std::string error;
        const std::vector<uint8_t> image = sample_rom("gb", c.mapper, error);
        ASSERT_EQ(image.size(), c.size) << c.mapper << error;
        EXPECT_TRUE(std::equal(gbLogo.begin(), gbLogo.end(), image.begin() + 0x104)) << c.mapper;
        // The string ends at the first zero byte, so this also requires a zero right after the
        // title.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data() + 0x134)), "ORVANE SAMPLE");
        EXPECT_EQ(image[0x147], c.type) << c.mapper;
        EXPECT_EQ(image[0x148], c.size_code) << c.mapper;
        EXPECT_EQ(image[0x149], 0) << c.mapper;

        // The header checksum subtracts each byte plus one over 0x134 to 0x14C, and 0x14D must
        // hold the result.
        uint8_t header_sum = 0;
        for (size_t at = 0x134; at <= 0x14C; ++at)
            header_sum = static_cast<uint8_t>(header_sum - image[at] - 1);
        EXPECT_EQ(image[0x14D], header_sum) << c.mapper;
        // The global checksum is the 16-bit sum of every byte except its own two, stored
        // big-endian at 0x14E.
        uint16_t sum = 0;
        for (size_t at = 0; at < image.size(); ++at)
            sum = static_cast<uint16_t>(sum + (at == 0x14E || at == 0x14F ? 0 : image[at]));
        EXPECT_EQ(sum, image[0x14E] << 8 | image[0x14F]) << c.mapper;
        EXPECT_EQ(sample_rom("gb", c.mapper, error), image) << "the same bytes every time";
    }
}

// The empty mapper name and "none" both give the ROM-only model.
TEST(GbCartridge, TheFactoryKnowsTheFiveControllers) {
    for (const char* mapper : {"", "none", "mbc1", "mbc2", "mbc3", "mbc5"}) {
        std::string error;
        EXPECT_NE(make_cartridge("gb", mapper, pattern_rom(32 << 10), error), nullptr) << mapper;
        EXPECT_EQ(error, "") << mapper;
    }
    std::string error;
    EXPECT_EQ(make_cartridge("gb", "mbc7", pattern_rom(32 << 10), error), nullptr);
    EXPECT_EQ(error, "the gb console has no mapper mbc7");
    error.clear();
    // Mapper names are matched with case, so "MBC1" is rejected by sample_rom with the same
    // message format as make_cartridge.
    EXPECT_TRUE(sample_rom("gb", "MBC1", error).empty());
    EXPECT_EQ(error, "the gb console has no mapper MBC1");
}

}  // namespace
}  // namespace emu
