#pragma once
// The SFC/SNES Info reader, its game table and the SFC commands that the Dump shares.

#include <QString>

#include <cstddef>
#include <cstdint>

#include "readers/game_table.h"
#include "readers/reader_thread.h"

// One row of the SFC game table.
struct sfcGameEntry {
    const char16_t* name;
    const char16_t* year;
    const char16_t* company;
    const char16_t* altName;  // empty for many rows
    uint32_t romSize;
    uint32_t ramSize;
    uint32_t mapper;  // MMC TYPE value; only the low 8 bits count
    uint32_t aux32;
    uint32_t headerCrc;  // CRC-32 of the 8 KB at bus $00:E000-$00:FFFF
};

extern const sfcGameEntry sfcGameTable[];
extern const size_t sfcGameTableSize;

// The Info reads its key block, 8 KB, at bus $00:E000; the internal header sits at its end.
constexpr int kSfcKeyBlockSize = 8192;

// The map mode byte's meaning: the first row whose (mapMode & mask) == value applies.
struct SfcMapModeRule {
    uint8_t mask;
    uint8_t value;
    bool hiRom;
    bool modeOne;
};
const SfcMapModeRule& sfc_map_mode_rule(uint8_t mapMode);

// When a chip type's row applies: always, on a mode-one map, or for one title digit.
enum class SfcApplies { Always, ModeOne, TitleDigit };

struct SfcChipRule {
    uint8_t chip;
    SfcApplies applies;
    uint8_t digit;  // low 4 bits of the 10th title byte, for SfcApplies::TitleDigit
    bool generic;   // ROM size from the header's exponent rather than romSize
    uint32_t romSize;
    bool hiRom;  // sets the HiROM flag whatever the map mode
    bool superFx;
};
// The first row of the chip type that applies; a chip type without one gets the rule of the other chips.
const SfcChipRule& sfc_chip_rule(uint8_t chip, bool modeOne, uint8_t digit);

// The header's ROM size exponent in bytes (1 KB << exponent), 0 below 7 or past 32 bits.
uint32_t sfc_generic_rom_size(uint8_t exponent);
// The RAM size byte in bytes (1 KB << value), 0 for 0, 0xFF or past 32 bits.
uint32_t sfc_ram_size(uint8_t value);
// The title field of the key block up to its first zero byte, read as Shift_JIS.
QString sfc_header_title(const uint8_t* block);

// What the internal header of a key block (kSfcKeyBlockSize bytes) says. The RAM size byte is read from
// the bus apart: at $00:FFD8, or on a SuperFX board where its mark says.
struct SfcHeader {
    QString title;
    uint32_t romSize;
    bool hiRom;
    bool superFx;
    uint8_t superFxRamByte;  // the RAM size byte of a SuperFX board without its mark
};
SfcHeader sfc_decode_header(const uint8_t* block);

// The SFC commands. Each returns false when its command or read did not deliver.
// The sector that puts the device into SFC mode.
CommandSector sfc_mode_sector();
// Sets (bit = 1) or clears (bit = 0) bit 23 of the bus address for the data-file reads that follow.
bool sfc_select_a23(int bit);
// Reads len bytes at a 24-bit bus address; sends the bit-23 command on every call.
bool sfc_read_a23(int address, void* dst, int len);
// Writes one byte at a 24-bit bus address.
bool sfc_write_byte(int address, int value);

class sfcThreadInfo : public InfoReader {
    Q_OBJECT

public:
    sfcThreadInfo() : InfoReader(ConsoleCode::Sfc) {}

protected:
    void identify() override;

private:
    void report_game(const sfcGameEntry& game);
    void apply_header_rules(const uint8_t* block);
    bool ram_size_byte(const SfcHeader& header, uint8_t& value);
    bool bus_byte(int address, uint8_t& value);
    void log_sizes(uint32_t romSize, uint32_t ramSize);
};
