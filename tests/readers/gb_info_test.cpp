// The GB/GBC Info through the emulated device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "app/tab_gui.h"
#include "emulator/gb_cartridge.h"
#include "emulator/rig.h"
#include "readers/gb_reader.h"
#include "tests/support/emulator_commands.h"
#include "tests/support/reader_harness.h"

namespace {

using ::testing::ElementsAre;

// The settings box's GB values (MBC value, ROM size, RAM size).
struct Choice {
    int mmcType, romSize, ramSize;
    // Lets EXPECT_EQ compare the box's three values at once; operator<< below prints them when it
    // fails.
    bool operator==(const Choice& o) const {
        return mmcType == o.mmcType && romSize == o.romSize && ramSize == o.ramSize;
    }
};

std::ostream& operator<<(std::ostream& out, const Choice& c) {
    return out << "{" << c.mmcType << ", " << c.romSize << ", " << c.ramSize << "}";
}

// A choice that no header of these tests leads to.
constexpr Choice kBefore = {2, 4194304, 131072};

// The header bytes the Info reads. The defaults, type 0 and codes 0, report a 32 KB ROM with 0
// bytes of RAM.
struct Header {
    uint8_t type = 0x00;
    uint8_t rom_code = 0x00;
    uint8_t ram_code = 0x00;
    std::string title = "ABC";  // bytes from 0x134 on, up to 17 (the 17th lands at 0x144)
};

// Builds a 32 KB image with the logo at 0x104, a title at 0x134, and the type, ROM and RAM codes
// at 0x147 to 0x149, where the standard GB header puts them.
std::vector<uint8_t> gb_rom(const Header& header) {
    std::vector<uint8_t> rom = emu::pattern_rom(32 << 10);
    std::copy(gbLogo.begin(), gbLogo.end(), rom.begin() + 0x104);
    // Zeroing the 16 title bytes first ends a short title with a zero, while a 17-byte title still
    // writes its last byte at 0x144.
    std::memset(rom.data() + 0x134, 0, 16);
    std::copy(header.title.begin(), header.title.end(), rom.begin() + 0x134);
    rom[0x147] = header.type;
    rom[0x148] = header.rom_code;
    rom[0x149] = header.ram_code;
    return rom;
}

struct InfoRun {
    QStringList lines;  // after the prologue
    std::vector<std::string> trace;
    Choice choice;  // after the run
};

// Runs one Info on a ROM-only cartridge, since the header lies in bank 0. The box is set to before
// and checked, so any value the Info then selects shows as a change.
InfoRun run_info(const std::vector<uint8_t>& rom, Choice before = kBefore,
                 const std::function<void(emu::Device&)>& arrange = {}) {
    emu::Rig rig(std::make_unique<emu::GbCartridge>(rom, emu::GbCartridge::Mbc::none));
    if (arrange)
        arrange(rig.device());
    TabGui page;
    Settings& settings = *page.settings;
    settings.set_console(2);
    settings.select_mmc_type(before.mmcType);
    settings.select_rom_size(before.romSize);
    settings.select_ram_size(before.ramSize);
    EXPECT_EQ((Choice{settings.mmcType, settings.romSize, settings.ramSize}), before) << "rows of the box";
    gbcThreadInfo info;
    info.gui = &page;
    const QStringList lines = test::after_prologue(test::run_reader(info).lines());
    return {lines, rig.device().trace(), {settings.mmcType, settings.romSize, settings.ramSize}};
}

TEST(GbInfo, ReadsTheHeaderAndWarnsOfAStrangeLogo) {
    const QStringList report = {"--GB/GBC Cartridge information--", "Title: ABC", "ROM SIZE: 32 KB",
                                "RAM SIZE: 0 Bytes"};
    // A standard header costs one 8 KB read at 0x0 after the mode commands, and selects MBC 0, 32
    // KB and no RAM.
    const InfoRun standard = run_info(gb_rom({}));
    EXPECT_EQ(standard.lines, report);
    EXPECT_THAT(standard.trace, ElementsAre("read O-DRIVER.DMP 0x8000 2048", "command F0 02", "command 02 01",
                                            "read DUMP.ROM 0x0 8192"));
    EXPECT_EQ(standard.choice, (Choice{0, 32768, 0}));

    // Flipping the first or the last logo byte adds the three warning lines, yet the full report
    // still follows.
    for (int at : {0x104, 0x133}) {
        std::vector<uint8_t> rom = gb_rom({});
        rom[static_cast<size_t>(at)] ^= 0x01;
        EXPECT_EQ(run_info(rom).lines, QStringList({"Can not detect gameboy logo.",
                                                    "Maybe it's not a standard cartridge.", "\r\n"}) +
                                           report)
            << "logo byte 0x" << std::hex << at;
    }
}

// The title ends at the first zero or after 16 bytes, so the 17th byte at 0x144 is dropped and a
// leading zero gives an empty title. It is read as UTF-8 with an invalid byte replaced, and markup
// is escaped inside a pre-wrap span.
TEST(GbInfo, TheTitleEndsAtTheFirstZeroOrAfterSixteenBytes) {
    struct TitleCase {
        std::string bytes;
        QString line;
    };
    const TitleCase cases[] = {
        {"ABC", "Title: ABC"},
        {"ABCDEFGHIJKLMNOPQ", "Title: ABCDEFGHIJKLMNOP"},
        {std::string("\0XYZ", 4), "Title: "},
        {"POK\xC3\xA9MON\xFF!", QString::fromUtf8("Title: POK\xC3\xA9MON\xEF\xBF\xBD!")},
        {"<b>HI</b>", "<span style=\"white-space:pre-wrap\">Title: &lt;b&gt;HI&lt;/b&gt;</span>"},
    };
    for (const TitleCase& c : cases) {
        Header header;
        header.title = c.bytes;
        const QStringList lines = run_info(gb_rom(header)).lines;
        ASSERT_EQ(lines.size(), 4) << c.bytes;
        EXPECT_EQ(lines[1], c.line) << c.bytes;
    }
}

TEST(GbInfo, HeaderCodesGiveTheLinesAndSelections) {
    constexpr int kStays = -1;  // a RAM size that no row holds leaves the choice as it was
    struct CodeCase {
        Header header;
        int mmcType;
        QString romLine;
        int romSize;
        QString ramLine;
        int ramSize;
    };
    // ROM code 0x05 gives 32 KB << 5 = 1024 KB, while codes 0x09, 0x55 and 0xFF fall back to 32 KB
    // and codes 0x52 to 0x54 give 2048 KB. RAM sizes of 2, 256, 1024 and 2048 KB leave the RAM
    // value as it was before the run.
    const CodeCase cases[] = {
        {{0x0D, 0x53, 0x07}, 3, "ROM SIZE: 2048 KB", 2097152, "RAM SIZE: 512 Bytes", 512},
        {{0x0B, 0x09, 0x01}, 1, "ROM SIZE: 32 KB", 32768, "RAM SIZE: 2 KBytes", kStays},
        {{0x0C, 0x08, 0x0A}, 1, "ROM SIZE: 8192 KB", 8388608, "RAM SIZE: 0 Bytes", 0},
        {{0xFF, 0x05, 0x04}, 1, "ROM SIZE: 1024 KB", 1048576, "RAM SIZE: 128 KBytes", 131072},
        {{0xFE, 0x00, 0x05}, 3, "ROM SIZE: 32 KB", 32768, "RAM SIZE: 64 KBytes", 65536},
        {{0x19, 0x01, 0x02}, 4, "ROM SIZE: 64 KB", 65536, "RAM SIZE: 8 KBytes", 8192},
        {{0xFD, 0x52, 0x03}, 4, "ROM SIZE: 2048 KB", 2097152, "RAM SIZE: 32 KBytes", 32768},
        {{0x05, 0x03, 0x00}, 2, "ROM SIZE: 256 KB", 262144, "RAM SIZE: 0 Bytes", 0},
        {{0x00, 0x54, 0x06}, 0, "ROM SIZE: 2048 KB", 2097152, "RAM SIZE: 256 KBytes", kStays},
        {{0x04, 0x55, 0x09}, 4, "ROM SIZE: 32 KB", 32768, "RAM SIZE: 2048 KBytes", kStays},
        {{0x09, 0xFF, 0xFF}, 0, "ROM SIZE: 32 KB", 32768, "RAM SIZE: 0 Bytes", 0},
        {{0x11, 0x02, 0x08}, 3, "ROM SIZE: 128 KB", 131072, "RAM SIZE: 1024 KBytes", kStays},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << "type 0x" << int(c.header.type) << ", ROM code 0x"
                     << int(c.header.rom_code) << ", RAM code 0x" << int(c.header.ram_code));
        // Choices other than the expected ones, so that each selection shows.
        const Choice before = {c.mmcType == 2 ? 1 : 2, 4194304, c.ramSize == 131072 ? 512 : 131072};
        // The ROM value 4194304 is none of the expected sizes, and the MBC and RAM picks swap
        // whenever they would equal the expected value.
        const InfoRun run = run_info(gb_rom(c.header), before);
        EXPECT_EQ(run.lines,
                  QStringList({"--GB/GBC Cartridge information--", "Title: ABC", c.romLine, c.ramLine}));
        EXPECT_EQ(run.choice,
                  (Choice{c.mmcType, c.romSize, c.ramSize == kStays ? before.ramSize : c.ramSize}));
    }
}

// A fault in either mode command, a failed header read or a short header read each ends with the
// error at 0x0, and all three selections stay at kBefore.
TEST(GbInfo, AFailedCommandOrReadEndsWithoutASelection) {
    const std::function<void(emu::Device&)> failures[] = {
        [](emu::Device& d) {
            d.fail_command_writes({1, true});
        },
        [](emu::Device& d) {
            d.fail_command_writes({2, true});
        },
        [](emu::Device& d) {
            d.fail_reads({1, true});
        },
        [](emu::Device& d) {
            d.short_reads({1, true}, 4096);
        },
    };
    for (const auto& arrange : failures) {
        const InfoRun run = run_info(gb_rom({}), kBefore, arrange);
        EXPECT_EQ(run.lines, QStringList{"Device read error at 0x0"});
        EXPECT_EQ(run.choice, kBefore);
    }
}

}  // namespace
