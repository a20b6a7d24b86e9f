#pragma once
// The settings box of the dump page: mapper, ROM size and save-memory choices of the selected console family.
//
// Threads: GUI thread only. The Info readers' selections are posted to the GUI thread by the reader frame.

#include <QGroupBox>

#include "app/option_tables.h"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

// The tables that the four combo boxes show; null until the settings box is built.
extern const OptionEntry* g_mmc_options;
extern const OptionEntry* g_rom_size_options;
extern const OptionEntry* g_ram_type_options;
extern const OptionEntry* g_ram_size_options;

class Settings : public QGroupBox {
    Q_OBJECT

public:
    explicit Settings(QWidget* parent = nullptr);

    // Switches the box to the option rows of the console family with that code; nothing when the code is
    // the current one.
    void set_console(int code);

    // Each chooses the first row of its current table that holds value; a value no row holds changes nothing.
    void select_rom_size(int value);
    void select_mmc_type(int value);
    void select_ram_size(int value);
    void select_ram_type(int value);

    QComboBox* mmcCombo;
    QComboBox* romSizeCombo;
    QComboBox* ramTypeCombo;
    QComboBox* ramSizeCombo;
    QLabel* mmcLabel;
    QLabel* romSizeLabel;
    QLabel* ramTypeLabel;
    QLabel* ramSizeLabel;
    QCheckBox* fileSizeCheck1;
    QCheckBox* fileSizeCheck2;
    QVBoxLayout* labelColumn;
    QVBoxLayout* comboColumn;
    QHBoxLayout* topRow;
    QHBoxLayout* checkRow;
    QVBoxLayout* mainLayout;
    int consoleCode = 0;
    int mmcType = 0;
    int romSize = 0;
    int ramType = 0;
    int ramSize = 0;

public slots:
    // A choice of the user: index is the row of the current table.
    void setMMCType(int index);
    void setRomSize(int index);
    void setRamType(int index);
    void setRamSize(int index);

private:
    void apply(int code);
    static void select(const OptionEntry* table, QComboBox* combo, int& member, int value);
};
