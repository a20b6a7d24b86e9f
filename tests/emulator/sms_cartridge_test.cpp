/*
 * Drives an SmsCartridge the way the device link does. Each command is a sector whose bytes from
 * byte 1 on either select a console family or write one byte to the cartridge's bus, and each read
 * copies what the data file shows at an offset. The tests check four things: a mode must be
 * selected before writes count, writes to 0xFFFD to 0xFFFF page 16 KB ROM banks into three slots,
 * and the control register at 0xFFFC swaps cartridge RAM into the last slot. Reads are checked
 * directly and also through a Rig with the dump client's calls; the sample image and the factory
 * come last.
 */
#include "emulator/sms_cartridge.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "device/device_link.h"
#include "emulator/cartridge_factory.h"
#include "emulator/rig.h"
#include "tests/support/emulator_commands.h"

namespace emu {
namespace {

// One slot's and one ROM bank's size, 16 KB; slot n covers offsets n * kBank up to (n + 1) * kBank
// - 1.
constexpr uint32_t kBank = 0x4000;

// Starts from what sealed gives for no bytes and lays the command in from byte 1, so byte 0 stays
// as sealed left it.
std::vector<uint8_t> sector_of(const std::vector<uint8_t>& from_byte_1) {
    std::vector<uint8_t> sector = sealed({});
    std::copy(from_byte_1.begin(), from_byte_1.end(), sector.begin() + 1);
    return sector;
}

// The write-byte sector as the readers build it.
std::vector<uint8_t> write_byte(uint32_t address, uint8_t value) {
    // The address goes little-endian into bytes 3 to 6 and the value into byte 11; 0xFFFD, for
    // example, gives FD FF 00 00 in bytes 3 to 6.
    std::vector<uint8_t> bytes(12, 0);
    bytes[0] = 0x12;
    bytes[1] = 0x03;
    for (int i = 0; i < 4; ++i)
        bytes[3 + i] = static_cast<uint8_t>(address >> (8 * i));
    bytes[7] = 0x01;
    bytes[11] = value;
    return bytes;
}

// Mode selects: the cases expect kSms and kMd to show the same bus, and kSfc to be another
// family's mode that shows nothing.
const std::vector<uint8_t> kSms = {0x12, 0x01};
const std::vector<uint8_t> kMd = {0x13, 0x01};
const std::vector<uint8_t> kSfc = {0x0F, 0x01};

struct ShowCase {
    const char* name;
    std::vector<std::vector<uint8_t>> commands;    // bytes from byte 1 on
    std::optional<std::array<uint32_t, 3>> banks;  // the ROM banks the three slots show; none: no answer
};

TEST(SmsCartridge, CommandsChooseWhatTheDataFileShows) {
    // 16 banks of 16 KB.
    const std::vector<uint8_t> rom = pattern_rom(256u << 10);
    const std::array<uint32_t, 3> power_on{{0, 1, 2}};
    const ShowCase cases[] = {
        {"no command yet", {}, std::nullopt},
        {"sms, the banks at power-on", {kSms}, power_on},
        {"md mode shows the same bus", {kMd}, power_on},
        {"bank writes move each slot",
         {kSms, write_byte(0xFFFD, 3), write_byte(0xFFFE, 9), write_byte(0xFFFF, 15)},
         std::array<uint32_t, 3>{{3, 9, 15}}},
        {"bank writes in md mode", {kMd, write_byte(0xFFFF, 7)}, std::array<uint32_t, 3>{{0, 1, 7}}},
        {"a bank number wraps at the ROM's size",
         {kSms, write_byte(0xFFFE, 17), write_byte(0xFFFF, 0xFF)},
         std::array<uint32_t, 3>{{0, 1, 15}}},
        {"writes before any mode are ignored", {write_byte(0xFFFF, 7), kSms}, power_on},
        {"writes in another family's mode are ignored", {kSfc, write_byte(0xFFFF, 7), kSms}, power_on},
        {"another family's mode shows nothing", {kSms, write_byte(0xFFFF, 4), kSfc}, std::nullopt},
        {"the registers outlast a mode change",
         {kSms, write_byte(0xFFFF, 4), kSfc, kSms},
         std::array<uint32_t, 3>{{0, 1, 4}}},
        {"writes off the registers change nothing",
         {kSms, write_byte(0x4000, 7), write_byte(0xBFFF, 7), write_byte(0xFFFB, 7), write_byte(0x1FFFF, 7)},
         power_on},
    };
    // Both edges of the first 1 KB and of each slot, plus two offsets past the three slots that
    // never show anything.
    const uint32_t offsets[] = {0,      0x3FF,  0x400,  0x3FFF, 0x4000,  0x7FFF,
                                0x8000, 0xBFFF, 0xC000, 0xFFFF, 0x10000, 0x7FFFFF};
    for (const ShowCase& c : cases) {
        // A fresh cartridge for each case, since the registers outlast mode changes and would
        // carry over from one case to the next.
        SmsCartridge cartridge(rom);
        for (const auto& bytes : c.commands)
            cartridge.command(sector_of(bytes).data());
        for (uint32_t offset : offsets) {
            // Preset to 0xFF: a read that delivers nothing leaves the byte as it was, so 0xFF is
            // what an unshown offset expects.
            uint8_t byte = 0xFF;
            cartridge.read(offset, &byte, 1);
            uint8_t expected = 0xFF;
            // With banks {3, 9, 15}, offset 0x7FFF lies in slot 1 and expects rom[9 * 0x4000 +
            // 0x3FFF], while 0x3FF expects rom[0x3FF] though slot 0 shows bank 3. In the wrap
            // case, 17 on 16 banks gives 1 and 0xFF gives 15.
            if (c.banks && offset < 3 * kBank) {
                // The first 1 KB always shows the start of the ROM.
                const uint32_t bank = offset < 0x400 ? 0 : (*c.banks)[offset / kBank];
                expected = rom[bank * kBank + offset % kBank];
            }
            EXPECT_EQ(byte, expected) << c.name << " at 0x" << std::hex << offset;
        }
    }
}

TEST(SmsCartridge, ControlRegisterPutsTheRamInTheLastSlot) {
    const std::vector<uint8_t> rom = pattern_rom(128u << 10);
    SmsCartridge cartridge(rom);
    const auto run = [&](const std::vector<uint8_t>& bytes) { cartridge.command(sector_of(bytes).data()); };
    const auto at = [&](uint32_t offset) {
        uint8_t byte = 0xFF;
        cartridge.read(offset, &byte, 1);
        return byte;
    };
    run(kSms);
    // 0x08 at the control register maps RAM over slot 2, 0x8000 to 0xBFFF, so the next two writes
    // land in RAM.
    run(write_byte(0xFFFC, 0x08));
    run(write_byte(0x8000, 0xA5));
    run(write_byte(0xBFFF, 0x5A));
    EXPECT_EQ(at(0x8000), 0xA5);
    EXPECT_EQ(at(0xBFFF), 0x5A);
    // RAM not yet written reads as zero.
    EXPECT_EQ(at(0x8001), 0x00);
    EXPECT_EQ(at(0x4000), rom[kBank]) << "the other slots still show ROM";

    // 0x0C selects a second RAM bank, separate from the first.
    run(write_byte(0xFFFC, 0x0C));
    EXPECT_EQ(at(0x8000), 0x00) << "the second RAM bank";
    run(write_byte(0x8000, 0x33));
    run(write_byte(0xFFFC, 0x08));
    EXPECT_EQ(at(0x8000), 0xA5) << "the first bank kept its byte";

    // 0x00 returns slot 2 to ROM bank 2. The write of 0x77 lands nowhere, as the later read of
    // 0x33 from the second RAM bank shows.
    run(write_byte(0xFFFC, 0x00));
    run(write_byte(0x8000, 0x77));
    EXPECT_EQ(at(0x8000), rom[2 * kBank]) << "ROM again; a write to ROM changes nothing";
    run(write_byte(0xFFFC, 0x0C));
    EXPECT_EQ(at(0x8000), 0x33);

    // A read across the slot boundary: ROM up to 0x7FFF, RAM from 0x8000.
    uint8_t pair[2] = {};
    cartridge.read(0x7FFF, pair, 2);
    EXPECT_EQ(pair[0], rom[2 * kBank - 1]);
    EXPECT_EQ(pair[1], 0x33);
}

// The SMS Dump's reads: up to 48 KB the three slots as set, above every bank through 0xFFFF at 0x8000.
TEST(SmsCartridge, DumpReadsGiveBackTheRomAtItsSizes) {
    // Sizes below, at and above the three slots' 48 KB, including 800 KB, which is not a power of
    // two.
    for (size_t size : {8u << 10, 32u << 10, 48u << 10, 128u << 10, 800u << 10, 1024u << 10}) {
        for (const std::vector<uint8_t>& select : {kSms, kMd}) {
            const std::vector<uint8_t> rom = pattern_rom(size, static_cast<uint32_t>(size));
            // The Rig puts the cartridge behind the device so the client calls below reach it;
            // open_dump_device has to find it before any command is sent.
            Rig rig(std::make_unique<SmsCartridge>(rom));
            ASSERT_EQ(open_dump_device(0, nullptr), 1);
            const auto send_bytes = [&](const std::vector<uint8_t>& bytes) {
                CommandSector fresh;
                std::copy(bytes.begin(), bytes.end(), fresh.bytes + 1);
                ASSERT_EQ(send_command(fresh), 512);
            };
            send_bytes(select);
            // Control 0 keeps ROM in every slot, and banks 0, 1 and 2 lay the first 48 KB out in
            // order.
            for (const auto& write :
                 {write_byte(0xFFFC, 0), write_byte(0xFFFD, 0), write_byte(0xFFFE, 1), write_byte(0xFFFF, 2)})
                send_bytes(write);
            // At least 48 KB, so the three-slot reads fit even for 8 KB and 32 KB images; the
            // resize below drops whatever was read past the ROM's end before comparing.
            std::vector<uint8_t> dump(std::max<size_t>(size, 3 * kBank));
            if (size <= 3 * kBank) {
                for (uint32_t at = 0; at < 3 * kBank; at += kBank)
                    ASSERT_EQ(read_dump(static_cast<int>(at), dump.data() + at, kBank),
                              static_cast<int>(kBank));
            } else {
                // Pages each bank into slot 2 in turn and reads it at 0x8000; 800 KB takes 50
                // reads.
                for (uint32_t bank = 0; bank < size / kBank; ++bank) {
                    send_bytes(write_byte(0xFFFF, static_cast<uint8_t>(bank)));
                    ASSERT_EQ(read_dump(0x8000, dump.data() + bank * kBank, kBank), static_cast<int>(kBank));
                }
            }
            dump.resize(size);
            EXPECT_TRUE(dump == rom) << size << (select == kMd ? " in md mode" : "");
        }
    }
}

TEST(SmsCartridge, BanksPastTheRomReadAsNothing) {
    // 800 KB: 50 banks in a span of 64; an 8 KB image fills half of bank 0.
    const std::vector<uint8_t> big = pattern_rom(800u << 10);
    SmsCartridge cartridge(big);
    cartridge.command(sector_of(kSms).data());
    // Bank 50 is past banks 0 to 49 but inside the 64-bank span, so the read delivers nothing.
    cartridge.command(sector_of(write_byte(0xFFFF, 50)).data());
    uint8_t byte = 0xFF;  // a read's bytes arrive as 0xFF
    cartridge.read(0x8000, &byte, 1);
    EXPECT_EQ(byte, 0xFF);
    // 113 wraps by the 64-bank span to 49.
    cartridge.command(sector_of(write_byte(0xFFFF, 64 + 49)).data());
    byte = 0xFF;
    cartridge.read(0x8000, &byte, 1);
    EXPECT_EQ(byte, big[49 * kBank]);

    const std::vector<uint8_t> small = pattern_rom(8u << 10);
    SmsCartridge tiny(small);
    tiny.command(sector_of(kSms).data());
    uint8_t ends[2] = {0xFF, 0xFF};
    // A two-byte read across the end of an 8 KB image: the first byte is ROM, and the second is
    // left as it was.
    tiny.read(0x1FFF, ends, 2);
    EXPECT_EQ(ends[0], small[0x1FFF]);
    EXPECT_EQ(ends[1], 0xFF);
}

TEST(SmsCartridge, TheSampleHasAWellFormedHeader) {
    const std::vector<uint8_t> image = SmsCartridge::sample();
    ASSERT_EQ(image.size(), 128u << 10);
    EXPECT_EQ(std::string(image.begin() + 0x7FF0, image.begin() + 0x7FF8), "TMR SEGA");
    EXPECT_EQ(image[0x7FFF], 0x4F) << "SMS export, 128 KB";
    // The checksum sums every byte outside the 16 header bytes at 0x7FF0, wrapping at 16 bits, and
    // is stored little-endian at 0x7FFA and 0x7FFB.
    uint16_t sum = 0;
    for (size_t at = 0; at < image.size(); ++at) {
        if (at < 0x7FF0 || at >= 0x8000)
            sum = static_cast<uint16_t>(sum + image[at]);
    }
    EXPECT_EQ(sum, image[0x7FFA] | image[0x7FFB] << 8);
    EXPECT_EQ(SmsCartridge::sample(), image) << "the same bytes every time";
}

TEST(SmsCartridge, TheFactoryMakesItByConsoleAndMapper) {
    struct Case {
        const char* mapper;
        bool made;
        const char* error;
    };
    // An empty mapper and "sega" both give the cartridge; "codemasters" gives nothing and an error
    // naming it.
    for (const Case& c : {Case{"", true, ""}, Case{"sega", true, ""},
                          Case{"codemasters", false, "the sms console has no mapper codemasters"}}) {
        std::string error;
        EXPECT_EQ(make_cartridge("sms", c.mapper, pattern_rom(1024), error) != nullptr, c.made) << c.mapper;
        EXPECT_EQ(error, c.error) << c.mapper;
        // Cleared so the next check sees only sample_rom's error.
        error.clear();
        // sample_rom follows the same mapper rule and, when it succeeds, gives SmsCartridge's own
        // sample.
        EXPECT_EQ(sample_rom("sms", c.mapper, error) == SmsCartridge::sample(), c.made) << c.mapper;
        EXPECT_EQ(error, c.error) << c.mapper;
    }
}

}  // namespace
}  // namespace emu
