/*
 * Tests the Settings box, whose set_console points the global option tables at a console family
 * and refills its four combo boxes at row zero, and whose select_ methods pick a row by value.
 * choose stands in for the user, so member values move as for a real choice. The case tables give,
 * per family, the labels, enabled states, row-zero items and member values expected. A last test
 * checks that each option table numbers its rows from zero and ends with an END row.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

#include <array>
#include <string>

#include "app/option_tables.h"
#include "app/settings.h"
#include "device/console_code.h"
#include "tests/app/qt_print.h"

namespace {

// A choice made by the user: the item becomes current and the combo box reports it as activated.
void choose(QComboBox* combo, int index) {
    // setCurrentIndex alone does not emit activated, which Qt sends only for a user's pick;
    // emitting it by hand makes whatever Settings connected to it run as for a real choice.
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

// The order mmc, ROM size, RAM type, RAM size is shared with Shown's arrays and with Op, so one
// index names the same row everywhere.
std::array<QComboBox*, 4> combos(const Settings& s) {
    return {s.mmcCombo, s.romSizeCombo, s.ramTypeCombo, s.ramSizeCombo};
}

// What the box shows and keeps for one console family, rows top to bottom.
struct Shown {
    int code;
    std::array<const char*, 4> labels;
    std::array<bool, 4> enabled;
    std::array<const char*, 4> items;  // the current item of each combo box
    // Member values as Settings holds them, in the same order as the combo boxes.
    std::array<int, 4> values;         // mmcType, romSize, ramType, ramSize
};

// Every combo box must be back at row zero; both file-size check boxes stay disabled, checked, and
// labelled with trailing spaces.
void expect_shows(const Settings& s, const Shown& want) {
    const std::array<QLabel*, 4> labels = {s.mmcLabel, s.romSizeLabel, s.ramTypeLabel, s.ramSizeLabel};
    const std::array<int, 4> values = {s.mmcType, s.romSize, s.ramType, s.ramSize};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(labels[i]->text(), want.labels[i]);
        EXPECT_EQ(combos(s)[i]->isEnabled(), want.enabled[i]);
        EXPECT_EQ(combos(s)[i]->currentIndex(), 0);
        EXPECT_EQ(combos(s)[i]->currentText(), want.items[i]);
        EXPECT_EQ(values[i], want.values[i]);
    }
    EXPECT_EQ(s.consoleCode, want.code);
    for (QCheckBox* check : {s.fileSizeCheck1, s.fileSizeCheck2}) {
        EXPECT_FALSE(check->isEnabled());
        EXPECT_EQ(check->checkState(), Qt::Checked);
        EXPECT_EQ(check->text(), "Not Used       ");
    }
}

// MD's row zero: 131072 bytes for "128 Kbytes" and 16384 for "16 K".
const Shown kMd = {19,
                   {"MMC TYPE:", "ROM SIZE:", "RAM TYPE:", "RAM SIZE:"},
                   {true, true, true, true},
                   {"Normal", "128 Kbytes", "SRAM", "16 K"},
                   {0, 131072, 0, 16384}};

// One entry per family; a "Not Used:" label goes with a disabled box showing "NOT USED" and a
// member of 0.
const Shown kFamilies[] = {
    kMd,
    {18,
     {"Not Used:", "ROM SIZE:", "Not Used:", "Not Used:"},
     {false, true, false, false},
     {"NOT USED", "256 Kbytes", "NOT USED", "NOT USED"},
     {0, 262144, 0, 0}},
    {21,
     {"MMC TYPE:", "ROM SIZE:", "Not Used:", "Not Used:"},
     {true, true, false, false},
     {"standard (no mapper)", "8 Kbytes", "NOT USED", "NOT USED"},
     {0, 8192, 0, 0}},
    {15,
     {"MMC TYPE:", "ROM SIZE:", "Not Used:", "RAM SIZE:"},
     {true, true, false, true},
     {"LOROM", "1 Mbit", "NOT USED", "NONE"},
     {1, 131072, 0, 0}},
    {2,
     {"MBC TYPE:", "ROM SIZE:", "Not Used:", "RAM SIZE:"},
     {true, true, false, true},
     {"NONE", "32KB", "NOT USED", "NONE"},
     {0, 32768, 0, 0}},
    {3,
     {"Not Used:", "ROM SIZE:", "RAM TYPE:", "RAM SIZE:"},
     {false, true, true, true},
     {"NOT USED", "8Mbit", "NONE", "NONE"},
     {0, 1048576, 0, 0}},
};

TEST(Settings, ShowsTheMdOptionsFromConstruction) {
    Settings s;
    expect_shows(s, kMd);
    EXPECT_EQ(s.title(), "Settings");
    // 14 rows, the same count the table test below gives mdRomSize.
    EXPECT_EQ(s.romSizeCombo->count(), 14);
    EXPECT_EQ(g_mmc_options, mdMmc);
    EXPECT_EQ(g_rom_size_options, mdRomSize);
    EXPECT_EQ(g_ram_type_options, mdRamType);
    EXPECT_EQ(g_ram_size_options, mdRamSize);
}

TEST(Settings, EachConsoleShowsItsFamilysRowZero) {
    for (const Shown& family : kFamilies) {
        SCOPED_TRACE("console " + std::to_string(family.code));
        Settings s;
        // Leave MD first, so that the switch back to MD is a real switch too.
        s.set_console(family.code == code_value(ConsoleCode::Md) ? code_value(ConsoleCode::Sms)
                                                                 : code_value(ConsoleCode::Md));
        choose(s.romSizeCombo, 1);
        s.set_console(family.code);
        expect_shows(s, family);
    }
}

TEST(Settings, TheCurrentCodeChangesNothing) {
    Settings s;
    s.set_console(code_value(ConsoleCode::Md));
    expect_shows(s, kMd);

    // Row 12 holds 4194304 bytes; setting MD again while MD is current keeps the choice.
    choose(s.romSizeCombo, 12);
    ASSERT_EQ(s.romSizeCombo->currentText(), "4096 Kbytes");
    ASSERT_EQ(s.romSize, 4194304);
    s.set_console(code_value(ConsoleCode::Md));
    EXPECT_EQ(s.romSizeCombo->currentText(), "4096 Kbytes");
    EXPECT_EQ(s.romSize, 4194304);
}

TEST(Settings, ChoicesAreForgottenOnASwitch) {
    Settings s;
    choose(s.mmcCombo, 1);
    ASSERT_EQ(s.mmcCombo->currentText(), "Supter Street Fighter");
    EXPECT_EQ(s.mmcType, 1);
    // A switch away and back resets the MMC choice, "Supter Street Fighter", to row zero,
    // "Normal", with mmcType 0.
    s.set_console(code_value(ConsoleCode::Sfc));
    s.set_console(code_value(ConsoleCode::Md));
    EXPECT_EQ(s.mmcCombo->currentText(), "Normal");
    EXPECT_EQ(s.mmcType, 0);
}

TEST(Settings, AnUnknownCodeRefillsTheCurrentTables) {
    Settings s;
    s.set_console(code_value(ConsoleCode::Gba));
    choose(s.romSizeCombo, 2);
    // 99 names no family: the code is stored, but the GBA tables stay in place and are refilled,
    // so the row 2 choice falls back to row zero, "8Mbit", 1048576.
    s.set_console(99);
    EXPECT_EQ(s.consoleCode, 99);
    EXPECT_EQ(g_rom_size_options, gbaRomSize);
    EXPECT_EQ(s.romSizeCombo->currentText(), "8Mbit");
    EXPECT_EQ(s.romSize, 1048576);
    EXPECT_EQ(s.ramTypeLabel->text(), "RAM TYPE:");
    EXPECT_FALSE(s.mmcCombo->isEnabled());
}

// Values double as indexes into combos, so the order must match it.
enum class Op { kMmc, kRomSize, kRamType, kRamSize };

void run(Settings& s, Op op, int value) {
    switch (op) {
        case Op::kMmc:
            return s.select_mmc_type(value);
        case Op::kRomSize:
            return s.select_rom_size(value);
        case Op::kRamType:
            return s.select_ram_type(value);
        case Op::kRamSize:
            return s.select_ram_size(value);
    }
}

// Reads the combo box and member that the same Op selects.
QComboBox* combo_of(const Settings& s, Op op) {
    return combos(s)[static_cast<int>(op)];
}

int member_of(const Settings& s, Op op) {
    const std::array<int, 4> values = {s.mmcType, s.romSize, s.ramType, s.ramSize};
    return values[static_cast<int>(op)];
}

// The first row holding the value wins, e.g. SFC MMC value 0 lands on row 4 whether row 0 or 5 was
// chosen before. Where no row holds the value, the expected row is the one chosen before.
TEST(Settings, SelectsTheFirstRowHoldingTheValue) {
    struct Case {
        int console;
        int chosen_before;  // row chosen by the user before the selection
        Op op;
        int value;
        int row;  // expected current row afterwards
        const char* item;
        int member;
    };
    const Case cases[] = {
        {code_value(ConsoleCode::Sfc), 0, Op::kMmc, 0, 4, "HomebrewSimple", 0},
        {code_value(ConsoleCode::Sfc), 5, Op::kMmc, 0, 4, "HomebrewSimple", 0},
        {code_value(ConsoleCode::Msx), 3, Op::kRomSize, 49152, 3, "64 Kbytes",
         65536},  // no MSX row holds 48 KB
        {code_value(ConsoleCode::Sms), 0, Op::kRomSize, 49152, 7, "48 Kbytes", 49152},
        {code_value(ConsoleCode::Gb), 0, Op::kRamSize, 512, 1, "512 Bytes", 512},
        {code_value(ConsoleCode::Gba), 0, Op::kRamSize, 512, 1, "512 bytes", 512},
        {code_value(ConsoleCode::Msx), 0, Op::kMmc, 128, 18, "MicroCabin Harry Fox", 128},
        {code_value(ConsoleCode::Gba), 0, Op::kRamType, 2, 2, "FLASH", 2},
        {code_value(ConsoleCode::Gba), 0, Op::kMmc, 0, 0, "NOT USED",
         0},  // a disabled box still takes a selection
        {code_value(ConsoleCode::Md), 0, Op::kRomSize, 393216, 2, "384 Kbytes", 393216},
        {code_value(ConsoleCode::Md), 3, Op::kRamSize, 99, 3, "128 K", 131072},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("console " + std::to_string(c.console) + " value " + std::to_string(c.value));
        Settings s;
        s.set_console(c.console);
        QComboBox* combo = combo_of(s, c.op);
        choose(combo, c.chosen_before);
        run(s, c.op, c.value);
        EXPECT_EQ(combo->currentIndex(), c.row);
        EXPECT_EQ(combo->currentText(), c.item);
        EXPECT_EQ(member_of(s, c.op), c.member);
    }
}

// The earlier MD choice must not leak: after the switch, 393216 bytes matches no SFC row, so row
// 3, "8 Mbit", 1048576, stays, while 131072 finds "1 Mbit".
TEST(Settings, ASelectionAfterASwitchUsesTheNewFamilysTables) {
    Settings s;
    choose(s.romSizeCombo, 3);
    s.set_console(code_value(ConsoleCode::Sfc));
    choose(s.romSizeCombo, 3);

    s.select_rom_size(393216);  // an MD size that no SFC row holds
    EXPECT_EQ(s.romSizeCombo->currentText(), "8 Mbit");
    EXPECT_EQ(s.romSize, 1048576);

    s.select_rom_size(131072);
    EXPECT_EQ(s.romSizeCombo->currentText(), "1 Mbit");
    EXPECT_EQ(s.romSize, 131072);
}

// count is the number of real rows; rows[count] reads the terminator, which must be there, with
// comboIndex -1, value 0 and name "END".
TEST(OptionTables, RowsAreNumberedAndEnd) {
    struct Table {
        const char* name;
        const OptionEntry* rows;
        int count;
    };
    const Table tables[] = {
        {"notUsed", notUsed, 1},
        {"sfcMmc", sfcMmc, 6},
        {"sfcRomSize", sfcRomSize, 12},
        {"sfcRamSize", sfcRamSize, 8},
        {"gbMbc", gbMbc, 5},
        {"gbRomSize", gbRomSize, 9},
        {"gbRamSize", gbRamSize, 6},
        {"gbaRomSize", gbaRomSize, 7},
        {"gbaRamType", gbaRamType, 4},
        {"gbaRamSize", gbaRamSize, 6},
        {"smsRomSize", smsRomSize, 11},
        {"msxRomSize", msxRomSize, 10},
        {"msxMmc", msxMmc, 19},
        {"mdMmc", mdMmc, 3},
        {"mdRomSize", mdRomSize, 14},
        {"mdRamType", mdRamType, 2},
        {"mdRamSize", mdRamSize, 4},
    };
    for (const Table& t : tables) {
        SCOPED_TRACE(t.name);
        for (int row = 0; row < t.count; ++row)
            EXPECT_EQ(t.rows[row].comboIndex, row);
        EXPECT_EQ(t.rows[t.count].comboIndex, -1);
        EXPECT_EQ(t.rows[t.count].value, 0);
        EXPECT_STREQ(t.rows[t.count].name, "END");
    }
}

}  // namespace
