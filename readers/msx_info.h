#pragma once

#include <QStringList>

#include <cstddef>
#include <cstdint>

#include "device/console_code.h"
#include "readers/game_table.h"
#include "readers/reader_thread.h"

// The mode byte that the last MSX Info chose: 20 on a device whose identity begins "MSX", else 21; 0 until
// an MSX Info found the device. The MSX Dump's write commands carry its low byte. Both sides touch it only
// while holding the device lock.
extern int g_msx_mode;

// The MSX select command for the device found last: chooses the mode byte from its identity and records it
// in g_msx_mode.
CommandSector msx_select_sector();
// The MSX mode byte; kMsxDeviceMode on a device whose identity begins "MSX".
constexpr uint8_t kMsxMode = mode_byte(ConsoleCode::Msx);
// The MSX commands after the mode byte.
enum class MsxOperation : uint8_t { Select = 0x01, WriteByte = 0x03 };

// CRC-32 of an 8 KB window in which no ROM answers (all bytes 0xFF).
constexpr uint32_t kMsxBlankCrc = 0xB4293435;

// One row of the MSX game table.
struct msxGameEntry {
    int32_t romSize;
    uint32_t romCrc;     // CRC-32 of the whole image; read by nothing
    uint32_t headerCrc;  // the key: CRC-32 of the 8 KB key block
    uint32_t aux16;      // read by nothing
    // Shown after their labels as stored: in many rows company holds the year and year the company.
    const char16_t* name;
    const char16_t* company;
    const char16_t* year;
    int32_t mapper;  // a value of the settings box's mapper table
};

extern const msxGameEntry msxGameTable[];
extern const size_t msxGameTableSize;
// The record that a cartridge with blank windows at 0x4000 and 0x8000 and this CRC at 0x6000 gets; it is
// not part of the table.
constexpr uint32_t kMsxBuiltInKey = 0xE2738B0A;
extern const msxGameEntry msxBuiltInGame;

class msxThreadInfo : public InfoReader {
    Q_OBJECT

public:
    msxThreadInfo() : InfoReader(ConsoleCode::Msx) {}
    // The four lines of a hit: name, company, year and mapper after their labels.
    static QStringList game_lines(const msxGameEntry& game);

protected:
    void identify() override;
};
