// The SFC Info: the game table, the header rules and the failed reads, through the emulated device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTextDocument>

#include <string>
#include <vector>

#include "app/tab_gui.h"
#include "emulator/forge_crc32.h"
#include "emulator/rig.h"
#include "emulator/sfc_cartridge.h"
#include "readers/sfc_info.h"
#include "tests/support/emulator_commands.h"
#include "tests/support/reader_harness.h"

namespace {

using ::testing::ElementsAreArray;

// Seeded into all three selections before each run, so a field that still holds it afterwards
// shows the reader picked nothing for it, as in the Game Genie row and in every failure case.
constexpr int kUntouched = -7;
// Every run's traffic starts with this identity read of 2048 bytes from O-DRIVER.DMP at 0x8000.
const char* const kIdentityRead = "read O-DRIVER.DMP 0x8000 2048";
// The traffic of a run that stops at the key block: the identity read, the commands 0F 01 and 0F
// 04, then the 8 KB read at 0xE000. A table hit ends here, and the header cases append their RAM
// size reads to it.
const std::vector<std::string> kKeyBlockTraffic = {kIdentityRead, "command 0F 01", "command 0F 04",
                                                   "read DUMP.ROM 0xE000 8192"};

// The ROM size, RAM size and MMC type that the settings hold after a run, compared field by field
// in expect_selected.
struct Selected {
    int romSize;
    int ramSize;
    int mmcType;
};

struct InfoRun {
    QStringList lines;  // after the prologue
    std::vector<std::string> trace;
    Selected selected;
};

// Runs the Info on a fresh page set to console 15 and returns the report lines after the prologue,
// the device trace and the three selections. The rig must exist before the call so the reader
// talks to its device, and the trace holds everything that device saw since the rig was made.
InfoRun run_info(emu::Rig& rig) {
    TabGui page;
    page.settings->set_console(15);
    // A value that no option row holds leaves the choice as it was.
    page.settings->romSize = page.settings->ramSize = page.settings->mmcType = kUntouched;
    sfcThreadInfo reader;
    reader.gui = &page;
    const test::ReaderRecord record = test::run_reader(reader);
    return {test::after_prologue(record.lines()),
            rig.device().trace(),
            {page.settings->romSize, page.settings->ramSize, page.settings->mmcType}};
}

// Uses three separate expectations, so one wrong field does not hide the others; name labels the
// case.
void expect_selected(const Selected& got, const Selected& want, const std::string& name) {
    EXPECT_EQ(got.romSize, want.romSize) << name;
    EXPECT_EQ(got.ramSize, want.ramSize) << name;
    EXPECT_EQ(got.mmcType, want.mmcType) << name;
}

// A LoROM cartridge whose 8 KB at $00:E000 (ROM 0x6000) have the CRC-32 key.
std::unique_ptr<emu::SfcCartridge> keyed_cartridge(uint32_t key, emu::SfcMap map = emu::SfcMap::lorom,
                                                   size_t size = 0x100000) {
    // The fill is seeded by the key, so each case starts from different bytes. With the defaults
    // the image is 1 MB (0x100000).
    std::vector<uint8_t> rom = emu::pattern_rom(size, key);
    // The 0x2000 bytes forged here are the same 8192 bytes as the key block read at 0xE000, so the
    // CRC-32 the Info takes of them equals key.
    emu::forge_crc32(rom.data() + 0x6000, 0x2000, 0x100, key);
    return std::make_unique<emu::SfcCartridge>(std::move(rom), map);
}

// One table row: the key to forge, the full expected report and the selections it should leave.
struct FoundCase {
    uint32_t key;
    QStringList lines;
    Selected selected;
};

TEST(SfcInfo, ATableKeyGivesTheFoundReport) {
    const FoundCase cases[] = {
        {0xD8D5D4B3,
         {"--SFC/SNES Cartridge information--", "Title: 2020 Super Baseball (Jpn)", "Company: KAC",
          "Year: 1993", "Alt name: 2020年 スーパーベースボール", "ROM SIZE: 12Mbit", "RAM SIZE: 0Kbytes",
          "<hr><br>"},
         {0x180000, 0, 2}},
        {0x74D8DFAB,
         {"--SFC/SNES Cartridge information--", "Title: Star Ocean (Jpn)", "Company: Enix", "Year: 1996",
          "Alt name: スターオーシャン", "ROM SIZE: 48Mbit", "RAM SIZE: 8Kbytes", "<hr><br>"},
         {0x600000, 8192, 1}},
        // 32 KB shows as 0 Mbit and is no ROM SIZE row; no not-recognised ending follows. The empty
        // alternative name leaves the bare label.
        {0x3EE1660F,
         {"--SFC/SNES Cartridge information--", "Title: Game Genie (USA)", "Company: >", "Year: 199?",
          "Alt name: ", "ROM SIZE: 0Mbit", "RAM SIZE: 0Kbytes", "<hr><br>"},
         {kUntouched, 0, 1}},
        // The key of two rows: the first one.
        {0xC13FD83D,
         {"--SFC/SNES Cartridge information--", "Title: Super 4WD - The Baja (Jpn)", "Company: Nichibutsu",
          "Year: 1994", "Alt name: スーパー4WD ザ?バハ", "ROM SIZE: 8Mbit", "RAM SIZE: 0Kbytes", "<hr><br>"},
         {0x100000, 0, 1}},
    };
    for (const FoundCase& c : cases) {
        emu::Rig rig(keyed_cartridge(c.key));
        const InfoRun run = run_info(rig);
        // The key in hex labels each failure, for example d8d5d4b3.
        const std::string name = QString::number(c.key, 16).toStdString();
        // Joining with '|' compares the whole report as one string, so a mismatch prints both
        // reports in full.
        EXPECT_EQ(run.lines.join('|').toStdString(), c.lines.join('|').toStdString()) << name;
        // A table hit needs no header byte, so the trace must stop after the key block read.
        EXPECT_THAT(run.trace, ElementsAreArray(kKeyBlockTraffic)) << name;
        // For example, 12Mbit is selected as 0x180000 bytes (12 × 131072), and 48Mbit as 0x600000.
        expect_selected(run.selected, c.selected, name);
    }
}

// The value indexes kRamTraffic in the header test, so the order of these enumerators must match
// that array's entries.
enum class RamFrom { header, superFxMark, superFxByte };

constexpr int kBlank = -1;  // the byte is left as the bus shows it: 0xFF

// The header bytes a case sets; kBlank leaves the bus's 0xFF.
struct HeaderBytes {
    // Written by put to $00:FFD5, FFD6 and FFD7, in that order.
    int mapMode, chipType, exponent;
    int ramByte, superFxMark, superFxRam;  // $00:FFD8, 0x7FDA, 0x7FBD
};

struct Shown {
    // The numbers in the ROM SIZE and RAM SIZE lines. In the rows, exponent 0x0A gives 8 Mbit,
    // 0x0C gives 32 Mbit and RAM byte 3 gives 8 Kbytes, while chip 0x45 with map 0x20, or chip
    // 0xF9 with map 0x3A, gives 48 or 40 Mbit from the same exponent 0x0A.
    int mbit, kbytes;
    // A ROM size that no option row holds, such as 64 Mbit from exponent 0x0D, leaves kUntouched.
    Selected selected;
    RamFrom ramFrom;  // which reads fetched the RAM size byte
};

struct HeaderCase {
    const char* name;
    HeaderBytes bytes;
    const char* title;  // nullptr: left blank; else followed by a zero byte when shorter than the field
    const char* shown;  // the title line's text; nullptr: the title as it stands
    Shown expected;
};

// 21 bytes 0xFF: none is a Shift_JIS character.
const std::string kReplaced21 = [] {
    std::string text;
    // Each of the 21 title bytes becomes one U+FFFD, so the expected line holds 21 replacement
    // characters.
    for (int i = 0; i < 21; ++i)
        text += "\uFFFD";
    return text;
}();

// clang-format off
const HeaderCase kHeaderCases[] = {
    // name                               map     chip    exp  $FFD8  0x7FDA  0x7FBD   title, shown
    //                                      Mbit, KB, selections (ROM, RAM, MMC), reads of the RAM size byte
    {"map mode 0x35 is HiROM",         {  0x35,   0x00,   0x0A,      3, kBlank, kBlank}, "SAMPLE", nullptr,
                                       {8, 8, {0x100000, 8192, 2}, RamFrom::header}},
    {"map mode 0x3A",                  {  0x3A,   0x00,   0x0C,      0, kBlank, kBlank}, "SAMPLE", nullptr,
                                       {32, 0, {0x400000, 0, 2}, RamFrom::header}},
    {"odd map mode outside 0x20-0x3F", {  0x41,   0xF5,   0x09,      0, kBlank, kBlank}, "SAMPLE", nullptr,
                                       {4, 0, {0x80000, 0, 1}, RamFrom::header}},
    {"chip 0x45 with map mode 0x20",   {  0x20,   0x45,   0x0A,      5, kBlank, kBlank}, "SAMPLE", nullptr,
                                       {48, 32, {0x600000, 32768, 2}, RamFrom::header}},
    {"chip 0xF9 with map mode 0x3A",   {  0x3A,   0xF9,   0x0A,      0, kBlank, kBlank}, "SAMPLE", nullptr,
                                       {40, 0, {0x500000, 0, 2}, RamFrom::header}},
    {"chip 0xF9 with map mode 0x20",   {  0x20,   0xF9,   0x0B,      0, kBlank, kBlank}, "SAMPLE", nullptr,
                                       {16, 0, {0x200000, 0, 1}, RamFrom::header}},
    {"chip 0xF5 with map mode 0x31",   {  0x31,   0xF5,   0x0A,      0, kBlank, kBlank}, "SAMPLE", nullptr,
                                       {24, 0, {0x300000, 0, 2}, RamFrom::header}},
    {"chip 0xF5 with map mode 0x35",   {  0x35,   0xF5,   0x0A,      0, kBlank, kBlank}, "SAMPLE", nullptr,
                                       {8, 0, {0x100000, 0, 2}, RamFrom::header}},
    {"chip 0xF3 with digit 2",         {  0x20,   0xF3,   0x0C,      1, kBlank, kBlank}, "ABCDEFGHI2", nullptr,
                                       {12, 2, {0x180000, 2048, 1}, RamFrom::header}},
    {"chip 0xF3 with S (low bits 3)",  {  0x20,   0xF3,   0x0C,      0, kBlank, kBlank}, "ABCDEFGHIS", nullptr,
                                       {16, 0, {0x200000, 0, 1}, RamFrom::header}},
    {"chip 0xF3 with digit 7",         {  0x20,   0xF3,   0x0C,      3, kBlank, kBlank}, "ABCDEFGHI7", nullptr,
                                       {0, 8, {kUntouched, 8192, 1}, RamFrom::header}},
    {"SuperFX without 0x33, STARFOX2", {  0x20,   0x13,   0x0A,      3,   0x00,      7}, "STARFOX2", nullptr,
                                       {8, 64, {0x100000, 65536, 1}, RamFrom::superFxMark}},
    {"SuperFX without 0x33",           {  0x20,   0x1A,   0x0A,      3, kBlank,      7}, "STARFOX", nullptr,
                                       {8, 32, {0x100000, 32768, 1}, RamFrom::superFxMark}},
    {"SuperFX with 0x33",              {  0x20,   0x14,   0x0A,      6,   0x33,      3}, "STARFOX2", nullptr,
                                       {8, 8, {0x100000, 8192, 1}, RamFrom::superFxByte}},
    {"SuperFX with 0x33 and 0xFF",     {  0x20,   0x15,   0x0A,      6,   0x33, kBlank}, "SAMPLE", nullptr,
                                       {8, 0, {0x100000, 0, 1}, RamFrom::superFxByte}},
    {"exponent 0x0D",                  {  0x20,   0x00,   0x0D,      0, kBlank, kBlank}, "SAMPLE", nullptr,
                                       {64, 0, {kUntouched, 0, 1}, RamFrom::header}},
    {"exponent 6",                     {  0x20,   0x00,      6,      0, kBlank, kBlank}, "SAMPLE", nullptr,
                                       {0, 0, {kUntouched, 0, 1}, RamFrom::header}},
    {"exponent 0x16",                  {  0x21,   0x00,   0x16,      0, kBlank, kBlank}, "SAMPLE", nullptr,
                                       {0, 0, {kUntouched, 0, 2}, RamFrom::header}},
    {"exponent 21, RAM byte 21",       {  0x20,   0x00,     21,     21, kBlank, kBlank}, "SAMPLE", nullptr,
                                       {16384, 2097152, {kUntouched, kUntouched, 1}, RamFrom::header}},
    {"exponent 0xFF, RAM byte 0xFE",   {  0x20,   0x00,   0xFF,   0xFE, kBlank, kBlank}, "SAMPLE", nullptr,
                                       {0, 0, {kUntouched, 0, 1}, RamFrom::header}},
    {"RAM byte 22",                    {  0x20,   0x00,   0x08,     22, kBlank, kBlank}, "SAMPLE", nullptr,
                                       {2, 0, {0x40000, 0, 1}, RamFrom::header}},
    {"an all-0xFF bus",                {kBlank, kBlank, kBlank, kBlank, kBlank, kBlank}, nullptr, kReplaced21.c_str(),
                                       {0, 0, {kUntouched, 0, 1}, RamFrom::header}},
    {"a title without a zero byte",    {  0x20,   0x00,   0x0A,      0, kBlank, kBlank}, "ABCDEFGHIJKLMNOPQRSTU", nullptr,
                                       {8, 0, {0x100000, 0, 1}, RamFrom::header}},
    {"a katakana title",               {  0x20,   0x00,   0x0A,      0, kBlank, kBlank}, "\xB6\xB0\xC4\xD8\xAF\xBC\xDE GAME", "ｶｰﾄﾘｯｼﾞ GAME",
                                       {8, 0, {0x100000, 0, 1}, RamFrom::header}},
};
// clang-format on

void put(emu::Device& device, uint32_t offset, int value) {
    // kBlank skips the write, so the byte keeps the bus's 0xFF.
    if (value != kBlank)
        device.override_byte(offset, static_cast<uint8_t>(value));
}

TEST(SfcInfo, WithoutATableKeyTheHeaderRulesDecide) {
    // Indexed by RamFrom. The header RAM byte comes from a 2048-byte read at 0xFC00 and the
    // SuperFX mark from one read at 0x7C00. A mark of 0x33 adds a second 0F 04 and a second 0x7C00
    // read.
    const std::vector<std::string> kRamTraffic[] = {
        {"command 0F 04", "read DUMP.ROM 0xFC00 2048"},
        {"command 0F 04", "read DUMP.ROM 0x7C00 2048"},
        {"command 0F 04", "read DUMP.ROM 0x7C00 2048", "command 0F 04", "read DUMP.ROM 0x7C00 2048"},
    };
    for (const HeaderCase& c : kHeaderCases) {
        // No cartridge: the bus reads 0xFF but where the case puts a byte.
        emu::Rig rig;
        emu::Device& device = rig.device();
        // The title fills $00:FFC0 onward. A 21-byte title fills the whole field, with no zero
        // byte after it.
        if (c.title) {
            const std::string title(c.title);
            for (size_t i = 0; i < title.size(); ++i)
                device.override_byte(0xFFC0 + static_cast<uint32_t>(i), static_cast<uint8_t>(title[i]));
            // The zero byte ends a shorter title. The all-0xFF row shows that, without one, the
            // following 0xFF bytes are taken into the title.
            if (title.size() < 21)
                device.override_byte(0xFFC0 + static_cast<uint32_t>(title.size()), 0);
        }
        put(device, 0xFFD5, c.bytes.mapMode);
        put(device, 0xFFD6, c.bytes.chipType);
        put(device, 0xFFD7, c.bytes.exponent);
        put(device, 0xFFD8, c.bytes.ramByte);
        put(device, 0x7FDA, c.bytes.superFxMark);
        put(device, 0x7FBD, c.bytes.superFxRam);

        const InfoRun run = run_info(rig);
        // Unlike a table hit, a header report has no Company, Year or Alt name lines.
        QStringList lines = {"--SFC/SNES Cartridge information--",
                             QString("Title: ") + (c.shown ? c.shown : c.title),
                             QString("ROM SIZE: %1Mbit").arg(c.expected.mbit),
                             QString("RAM SIZE: %1Kbytes").arg(c.expected.kbytes), "<hr><br>"};
        // Zero Mbit, whether from exponent 6, 0x16, 0xFF or an all-0xFF bus, adds the
        // not-recognised ending. The table's 0 Mbit Game Genie row does not add it.
        if (c.expected.mbit == 0) {
            lines << "Can not auto detect cartridge information"
                  << "Please set ROM SIZE by yourself to dump the ROM"
                  << "\r\n";
        }
        EXPECT_EQ(run.lines.join('|').toStdString(), lines.join('|').toStdString()) << c.name;

        // The header rules run after the same key block traffic as a table hit; the RAM size reads
        // follow.
        std::vector<std::string> traffic = kKeyBlockTraffic;
        // For example, RamFrom::superFxByte is 2, the entry with two pairs of 0F 04 and a 0x7C00
        // read.
        const std::vector<std::string>& ram = kRamTraffic[static_cast<int>(c.expected.ramFrom)];
        traffic.insert(traffic.end(), ram.begin(), ram.end());
        EXPECT_THAT(run.trace, ElementsAreArray(traffic)) << c.name;
        expect_selected(run.selected, c.expected.selected, c.name);
    }
}

// Markup in the title shows as it stands.
TEST(SfcInfo, TheHeaderTitleIsShownLiterally) {
    emu::Rig rig;
    const std::string title = "<b>BOLD</b>";
    // The step where i equals the size writes the zero byte that ends the title.
    for (size_t i = 0; i <= title.size(); ++i)
        rig.device().override_byte(0xFFC0 + static_cast<uint32_t>(i), i < title.size() ? title[i] : 0);
    const InfoRun run = run_info(rig);
    // Guards the index below, so a run with fewer lines fails here instead of reading past the
    // list.
    ASSERT_GE(run.lines.size(), 2);
    QTextDocument shown;
    // Parsing the line as HTML and taking its plain text shows whether the tags were escaped:
    // unescaped, <b> would be taken as markup and leave "Title: BOLD".
    shown.setHtml(run.lines[1]);
    EXPECT_EQ(shown.toPlainText(), QString("Title: <b>BOLD</b>"));
}

enum class Fault { read, shortRead, command };

struct FaultCase {
    const char* name;
    int chipType, superFxMark;  // kBlank or the byte at $00:FFD6 and 0x7FDA
    Fault fault;
    unsigned nth;  // of the data-file reads or the command writes
    const char* line;
};

TEST(SfcInfo, AFailedCommandOrReadEndsTheRunWithoutSelections) {
    const FaultCase cases[] = {
        {"0F 01", kBlank, kBlank, Fault::command, 1, "Device read error at 0xe000"},
        {"0F 04 before the key block", kBlank, kBlank, Fault::command, 2, "Device read error at 0xe000"},
        {"key block", kBlank, kBlank, Fault::read, 1, "Device read error at 0xe000"},
        {"short key block", kBlank, kBlank, Fault::shortRead, 1, "Device read error at 0xe000"},
        {"0F 04 before the RAM size byte", kBlank, kBlank, Fault::command, 3, "Device read error at 0xffd8"},
        {"RAM size byte", kBlank, kBlank, Fault::read, 2, "Device read error at 0xffd8"},
        {"0F 04 before the SuperFX mark", 0x13, kBlank, Fault::command, 3, "Device read error at 0x7fda"},
        {"SuperFX mark", 0x13, kBlank, Fault::read, 2, "Device read error at 0x7fda"},
        {"0F 04 before the SuperFX RAM byte", 0x13, 0x33, Fault::command, 4, "Device read error at 0x7fbd"},
        {"SuperFX RAM byte", 0x13, 0x33, Fault::read, 3, "Device read error at 0x7fbd"},
    };
    for (const FaultCase& c : cases) {
        emu::Rig rig;
        // Chip 0x13 sends the second read, and the third command, to the SuperFX mark at 0x7FDA
        // instead of the RAM size byte at 0xFFD8. A mark of 0x33 adds a third read, for 0x7FBD.
        put(rig.device(), 0xFFD6, c.chipType);
        put(rig.device(), 0x7FDA, c.superFxMark);
        // The plan targets the case's nth operation of the kind picked below. The key block is
        // read 1, so the identity read does not count.
        const emu::FaultPlan only{c.nth, true};
        switch (c.fault) {
            case Fault::read:
                rig.device().fail_reads(only);
                break;
            case Fault::shortRead:
                // The key block read delivers 4096 of its 8192 bytes, which ends the run just as a
                // refused read does.
                rig.device().short_reads(only, 4096);
                break;
            case Fault::command:
                rig.device().fail_command_writes(only);
                break;
        }
        const InfoRun run = run_info(rig);
        // Each failure leaves exactly one line, naming the address being read: 0xe000 for the key
        // block and the commands before it.
        EXPECT_EQ(run.lines.join('|').toStdString(), c.line) << c.name;
        // No selection is made once a read fails, not even one the header bytes already read would
        // give.
        expect_selected(run.selected, {kUntouched, kUntouched, kUntouched}, c.name);
    }
}

}  // namespace
