/*
 * Builds the settings box and keeps its combos, labels and stored values in step with the selected
 * family's row. apply is where the family switches. It relabels the rows, enables or disables each
 * combo, and points the four shared tables at the family's tables. It then refills the combos and
 * resets every value to row 0. User choices then arrive through the set slots, and reader choices
 * through the select methods; both read the shared tables.
 */
#include "app/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/families.h"

// Shared through the header. They are set by apply and read by every slot and every select call.
const OptionEntry* g_mmc_options = nullptr;
const OptionEntry* g_rom_size_options = nullptr;
const OptionEntry* g_ram_type_options = nullptr;
const OptionEntry* g_ram_size_options = nullptr;

namespace {

// Lists names up to the -1 row or row 256, whichever comes first. Names are shown as Latin-1 and
// are not translated.
void fill(QComboBox* combo, const OptionEntry* table) {
    combo->clear();
    for (int row = 0; row < kMaxOptionRows && table[row].comboIndex != -1; ++row)
        combo->addItem(QString::fromLatin1(table[row].name));
    combo->setCurrentIndex(0);
}

}  // namespace

Settings::Settings(QWidget* parent) : QGroupBox(tr("Settings"), parent) {
    labelColumn = new QVBoxLayout;
    comboColumn = new QVBoxLayout;
    topRow = new QHBoxLayout;
    checkRow = new QHBoxLayout;
    mainLayout = new QVBoxLayout;

    mmcLabel = new QLabel(tr("MMC TYPE:"), this);
    romSizeLabel = new QLabel(tr("ROM SIZE:"), this);
    ramTypeLabel = new QLabel(tr("RAM TYPE:"), this);
    ramSizeLabel = new QLabel(tr("RAM SIZE:"), this);
    for (QLabel* label : {mmcLabel, romSizeLabel, ramTypeLabel, ramSizeLabel})
        labelColumn->addWidget(label);

    mmcCombo = new QComboBox(this);
    romSizeCombo = new QComboBox(this);
    ramTypeCombo = new QComboBox(this);
    ramSizeCombo = new QComboBox(this);
    for (QComboBox* combo : {mmcCombo, romSizeCombo, ramTypeCombo, ramSizeCombo})
        comboColumn->addWidget(combo);

    topRow->addLayout(labelColumn);
    topRow->addLayout(comboColumn);

    fileSizeCheck1 = new QCheckBox(tr("Check file size"), this);
    fileSizeCheck2 = new QCheckBox(tr("Check file size"), this);
    for (QCheckBox* check : {fileSizeCheck1, fileSizeCheck2}) {
        check->setCheckState(Qt::Checked);
        checkRow->addWidget(check);
    }

    mainLayout->addLayout(topRow);
    mainLayout->addLayout(checkRow);
    setLayout(mainLayout);

    // Built with the MD rows, so the shared tables are set before any slot can run.
    apply(code_value(ConsoleCode::Md));

    // activated is emitted only for a user's choice, so the refills in apply and the index changes
    // in select never reach the slots. Those paths set the members themselves.
    const auto activated = qOverload<int>(&QComboBox::activated);
    connect(mmcCombo, activated, this, &Settings::setMMCType);
    connect(romSizeCombo, activated, this, &Settings::setRomSize);
    connect(ramTypeCombo, activated, this, &Settings::setRamType);
    connect(ramSizeCombo, activated, this, &Settings::setRamSize);
}

void Settings::set_console(int code) {
    // Clicking the current family again keeps the user's choices instead of resetting them to row
    // 0.
    if (code == consoleCode)
        return;
    apply(code);
}

void Settings::apply(int code) {
    // An unknown code leaves labels, enabled states and tables as they were. The combos are still
    // refilled and reset, and consoleCode takes the code.
    if (const FamilyRow* family = find_family(code)) {
        for (QCheckBox* check : {fileSizeCheck1, fileSizeCheck2}) {
            check->setEnabled(false);
            check->setText(tr("Not Used       "));
        }
        QLabel* const labels[] = {mmcLabel, romSizeLabel, ramTypeLabel, ramSizeLabel};
        QComboBox* const combos[] = {mmcCombo, romSizeCombo, ramTypeCombo, ramSizeCombo};
        for (int i = 0; i < kSettingRows; ++i) {
            // tr finds the label in the Settings context it was marked in.
            labels[i]->setText(tr(family->labels[i]));
            combos[i]->setEnabled(family->enabled[i]);
        }
        g_mmc_options = family->tables[0];
        g_rom_size_options = family->tables[1];
        g_ram_type_options = family->tables[2];
        g_ram_size_options = family->tables[3];
    }

    fill(mmcCombo, g_mmc_options);
    fill(romSizeCombo, g_rom_size_options);
    fill(ramTypeCombo, g_ram_type_options);
    fill(ramSizeCombo, g_ram_size_options);

    mmcType = g_mmc_options[0].value;
    romSize = g_rom_size_options[0].value;
    ramType = g_ram_type_options[0].value;
    ramSize = g_ram_size_options[0].value;
    consoleCode = code;
}

void Settings::select(const OptionEntry* table, QComboBox* combo, int& member, int value) {
    // Example with sfcRomSize: value 1048576 matches row 3, so the combo moves to index 3 and
    // romSize becomes 1048576. Value 1000 matches no row and changes nothing.
    for (int row = 0; row < kMaxOptionRows && table[row].comboIndex != -1; ++row) {
        if (table[row].value == value) {
            combo->setCurrentIndex(table[row].comboIndex);
            member = value;
            return;
        }
    }
}

void Settings::select_rom_size(int value) {
    select(g_rom_size_options, romSizeCombo, romSize, value);
}

void Settings::select_mmc_type(int value) {
    select(g_mmc_options, mmcCombo, mmcType, value);
}

void Settings::select_ram_size(int value) {
    select(g_ram_size_options, ramSizeCombo, ramSize, value);
}

void Settings::select_ram_type(int value) {
    select(g_ram_type_options, ramTypeCombo, ramType, value);
}

void Settings::setMMCType(int index) {
    // index is the combo row, which equals the table row; with sfcMmc, index 3 gives mmcType 4.
    mmcType = g_mmc_options[index].value;
}

void Settings::setRomSize(int index) {
    romSize = g_rom_size_options[index].value;
}

void Settings::setRamType(int index) {
    ramType = g_ram_type_options[index].value;
}

void Settings::setRamSize(int index) {
    ramSize = g_ram_size_options[index].value;
}
