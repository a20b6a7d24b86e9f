#pragma once
// The SFC/SNES Info reader, its game table and the SFC commands that the Dump shares.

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

// The first row whose key is key, or null.
inline const sfcGameEntry* find_sfc_game(const sfcGameEntry* table, size_t rows, uint32_t key) {
    return find_by_key(table, rows, key);
}

// The SFC commands. Each returns false when its command or read did not deliver.
// The sector that puts the device into SFC mode.
CommandSector sfc_mode_sector();
// Sets (h = 1) or clears (h = 0) bit 23 of the bus address for the data-file reads that follow.
bool sfc_select_a23(int h);
// Reads len bytes at a 24-bit bus address; sends the bit-23 command on every call.
bool sfc_read_a23(int address, void* dst, int len);
// Writes one byte at a 24-bit bus address.
bool sfc_write_byte(int address, int value);

class sfcThreadInfo : public InfoReader {
    Q_OBJECT

protected:
    void identify() override;

private:
    void report_game(const sfcGameEntry& game);
    void apply_header_rules(const uint8_t* block);
    bool ram_size_byte(bool superFx, const uint8_t* block, uint8_t& value);
    bool bus_byte(int address, uint8_t& value);
    void log_sizes(uint32_t romSize, uint32_t ramSize);
};
