#pragma once
// Interim settings box until the option tables land.
#include <QGroupBox>

class Settings : public QGroupBox {
    Q_OBJECT

public:
    explicit Settings(QWidget* parent = nullptr) : QGroupBox(parent) {}
    void select_rom_size(int value) { romSize = value; }
    void select_mmc_type(int value) { mmcType = value; }
    void select_ram_size(int value) { ramSize = value; }
    void select_ram_type(int value) { ramType = value; }
    int romSize = 0, mmcType = 0, ramSize = 0, ramType = 0;
};
