// The GBA Info through the emulated device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/tab_gui.h"
#include "emulator/gba_cartridge.h"
#include "emulator/rig.h"
#include "readers/gba_reader.h"
#include "tests/support/emulator_commands.h"
#include "tests/support/reader_harness.h"

namespace {

using ::testing::ElementsAre;

// The settings box's GBA values.
struct Choice {
    int romSize, ramSize, ramType;
    // Lets EXPECT_EQ compare the three selections at once; operator<< prints them on failure.
    bool operator==(const Choice& o) const {
        return romSize == o.romSize && ramSize == o.ramSize && ramType == o.ramType;
    }
};

std::ostream& operator<<(std::ostream& out, const Choice& c) {
    return out << "{" << c.romSize << ", " << c.ramSize << ", " << c.ramType << "}";
}

// A choice that no record of the table leads to.
constexpr Choice kBefore = {33554432, 512, 3};

// Builds a 64 KB image with the logo at 0x04 and a four-byte game code at 0xAC. The code bytes are
// zeroed first, so a shorter code ends in zeros.
std::vector<uint8_t> gba_rom(const std::string& code) {
    std::vector<uint8_t> rom = emu::pattern_rom(64 << 10);
    std::copy(gbaLogo.begin(), gbaLogo.end(), rom.begin() + 0x04);
    std::fill(rom.begin() + 0xAC, rom.begin() + 0xB0, 0);
    std::copy(code.begin(), code.end(), rom.begin() + 0xAC);
    return rom;
}

struct InfoRun {
    QStringList lines;  // after the prologue
    std::vector<std::string> trace;
    Choice choice;  // after the run
};

// Runs one GBA Info with the box preset to kBefore and checked, so a selection made by a matched
// record shows as a change.
InfoRun run_info(const std::vector<uint8_t>& rom, const std::function<void(emu::Device&)>& arrange = {}) {
    emu::Rig rig(std::make_unique<emu::GbaCartridge>(rom));
    if (arrange)
        arrange(rig.device());
    TabGui page;
    Settings& settings = *page.settings;
    settings.set_console(3);
    settings.select_rom_size(kBefore.romSize);
    settings.select_ram_size(kBefore.ramSize);
    settings.select_ram_type(kBefore.ramType);
    EXPECT_EQ((Choice{settings.romSize, settings.ramSize, settings.ramType}), kBefore) << "rows of the box";
    gbaThreadInfo info;
    info.gui = &page;
    const QStringList lines = test::after_prologue(test::run_reader(info).lines());
    return {lines, rig.device().trace(), {settings.romSize, settings.ramSize, settings.ramType}};
}

// The report of one matched record; each match adds its own block, closed by a rule.
QStringList block(const QString& title, const QString& company, const QString& year, const QString& rom,
                  const QString& ram) {
    return {"--GBA Cartridge information--",
            "Title: " + title,
            "Company: " + company,
            "Year: " + year,
            "ROM SIZE: " + rom,
            "RAM SIZE: " + ram,
            "<hr><br>"};
}

// Each constant is one record's expected block, reused in the cases where several records match
// one code.
const QStringList kAdvanceWars = block("Advance Wars (Euro)", "Nintendo", "2001", "64Mbit", "64Kbytes");
const QStringList kGamePack =
    block("2 Game Pack!: Hot Wheels - Stunt Track Challenge + Hot Wheels - World Race (Euro, USA)",
          "DSI Games", "200?", "128Mbit", "0Bytes");
const QStringList kAnimalSnap =
    block("Animal Snap - Rescue Them 2 by 2 (Euro)", "Ignition Entertainment", "2002", "32Mbit", "0Bytes");
const QStringList kAstroBoy = block("Astro Boy - Omega Factor (Euro)", "Sega", "2003", "64Mbit", "8Kbytes");
const QStringList kAtv = block("ATV - Thunder Ridge Riders (Euro)", "DSI Games", "2006", "32Mbit", "0Bytes");
const QStringList kPlayYan = block("Play-Yan Micro (Jpn)", "Nintendo", "2005", "32Mbit", "32Kbytes");
const QStringList kNotRecognised = {"Can not auto detect cartridge information",
                                    "Please set ROM SIZE by yourself to dump the ROM", "\r\n"};

// The code is compared up to its first zero as a case-sensitive prefix, and each record that
// begins with it reports in table order. So "A" matches six records and "AAQ" three, while a
// leading zero matches none. The last match's selections remain: for "A", 32 Mbit, 32 KB and RAM
// type 1. A record can hold more than one code, as "BQJP" shows.
TEST(GbaInfo, EveryRecordThatHoldsTheCodeReports) {
    struct CodeCase {
        const char* name;
        std::string code;
        QStringList lines;
        Choice choice;
    };
    const CodeCase cases[] = {
        {"one record", "AWRP", kAdvanceWars, {8388608, 65536, 2}},
        {"the second code of a record", "BQJP", kGamePack, {16777216, 0, 0}},
        {"three records, the last one's selections stay",
         "AAQP",
         kAnimalSnap + kAstroBoy + kAtv,
         {4194304, 0, 0}},
        {"an empty code matches nothing", std::string("\0AWR", 4), kNotRecognised, kBefore},
        {"one character",
         std::string("A\0RP", 4),
         kAdvanceWars + kGamePack + kAnimalSnap + kAstroBoy + kAtv + kPlayYan,
         {4194304, 32768, 1}},
        {"two characters", std::string("AW\0P", 4), kAdvanceWars, {8388608, 65536, 2}},
        {"three characters", std::string("AAQ\0", 4), kAnimalSnap + kAstroBoy + kAtv, {4194304, 0, 0}},
        {"three characters of a code without a game code",
         std::string("006\0", 4),
         kPlayYan,
         {4194304, 32768, 1}},
        {"lower case matches nothing", "awrp", kNotRecognised, kBefore},
        {"bytes of 0x80 and above match nothing", "\xC1\x80\xFF\xFE", kNotRecognised, kBefore},
        {"a code of no record", "ZZZZ", kNotRecognised, kBefore},
        {"markup in the code is only compared", "<b>", kNotRecognised, kBefore},
    };
    // Blocks give ROM size in megabits, while selections are in bytes: 64Mbit selects 8388608 and
    // 64Kbytes selects 65536.
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const InfoRun run = run_info(gba_rom(c.code));
        EXPECT_EQ(run.lines, c.lines);
        EXPECT_EQ(run.choice, c.choice);
    }
}

// The header costs the mode commands, a 03 06 command and one 1 KB read at 0x0. Flipping the top
// bit of the first or last logo byte only adds the warning; the record is still found and
// selected.
TEST(GbaInfo, ReadsTheHeaderOnceAndWarnsOfAStrangeLogo) {
    const InfoRun standard = run_info(gba_rom("AWRP"));
    EXPECT_THAT(standard.trace, ElementsAre("read O-DRIVER.DMP 0x8000 2048", "command F0 03", "command 03 01",
                                            "command 03 06", "read DUMP.ROM 0x0 1024"));
    for (int at : {0x04, 0x9F}) {
        std::vector<uint8_t> rom = gba_rom("AWRP");
        rom[static_cast<size_t>(at)] ^= 0x80;
        const InfoRun run = run_info(rom);
        EXPECT_EQ(run.lines, QStringList({"Can not detect gameboy advance logo.",
                                          "Maybe it's not a standard cartridge.", "\r\n"}) +
                                 kAdvanceWars)
            << "logo byte 0x" << std::hex << at;
        EXPECT_EQ(run.choice, (Choice{8388608, 65536, 2}));
    }
}

// A failed first mode command, a failed 03 06 command, a failed header read or a short header read
// each ends with the error at 0x0 before any record search. The box keeps kBefore.
TEST(GbaInfo, AFailedCommandOrReadEndsWithoutASearch) {
    const std::function<void(emu::Device&)> failures[] = {
        [](emu::Device& d) {
            d.fail_command_writes({1, true});
        },
        [](emu::Device& d) {
            d.fail_command_writes({3, true});
        },
        [](emu::Device& d) {
            d.fail_reads({1, true});
        },
        [](emu::Device& d) {
            d.short_reads({1, true}, 512);
        },
    };
    for (const auto& arrange : failures) {
        const InfoRun run = run_info(gba_rom("AWRP"), arrange);
        EXPECT_EQ(run.lines, QStringList{"Device read error at 0x0"});
        EXPECT_EQ(run.choice, kBefore);
    }
}

// gba_save_rule looks for save-type tokens inside the text, case-sensitively, and prefers the
// longest one present. gba_eeprom_64k gives 8192 rather than gba_eeprom's 512, and
// x_gba_flash_1m_y still finds gba_flash_1m. Text with no token, such as an empty string or upper
// case, gives type 0 and size 0.
TEST(GbaSaveRules, TheLongerTokenWins) {
    struct RuleCase {
        const char16_t* saveType;
        int ramType;
        int ramSize;
    };
    const RuleCase cases[] = {
        {u"gba_sram", 1, 32768},      {u"gba_eeprom_4k", 3, 512},
        {u"gba_eeprom_64k", 3, 8192}, {u"gba_eeprom", 3, 512},
        {u"gba_flash_512", 2, 65536}, {u"gba_flash_1m", 2, 131072},
        {u"gba_flash", 2, 65536},     {u"", 0, 0},
        {u"GBA_SRAM", 0, 0},          {u"x_gba_flash_1m_y", 2, 131072},
    };
    for (const RuleCase& c : cases) {
        const GbaSaveRule& rule = gba_save_rule(QString::fromUtf16(c.saveType));
        EXPECT_EQ(rule.ramType, c.ramType) << QString::fromUtf16(c.saveType).toStdString();
        EXPECT_EQ(rule.ramSize, c.ramSize) << QString::fromUtf16(c.saveType).toStdString();
    }
}

// As with strtol, leading blanks and a sign are accepted and parsing stops at the first non-digit.
// No digits give 0, and a value past the int range gives 2147483647.
TEST(GbaRomSize, ReadsADecimalNumberAsTheCLibraryDoes) {
    struct SizeCase {
        const char16_t* text;
        int size;
    };
    const SizeCase cases[] = {
        {u"8388608", 8388608},        {u" \t4194304", 4194304},  {u"+16", 16}, {u"-131072", -131072},
        {u"1048576 bytes", 1048576},  {u"33554432x1", 33554432}, {u"Mbit", 0}, {u"", 0},
        {u"99999999999", 2147483647},
    };
    for (const SizeCase& c : cases)
        EXPECT_EQ(gba_rom_size(c.text), c.size) << QString::fromUtf16(c.text).toStdString();
}

}  // namespace
