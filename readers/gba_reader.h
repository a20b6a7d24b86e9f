#pragma once
// Game Boy Advance: the Info that looks the header's game code up in the game table, and the Dump that
// names the cartridge address of every chunk before reading it.

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "readers/reader_thread.h"

// The logo every standard cartridge holds at 0x04-0x9F of its header.
extern const std::array<uint8_t, 156> gbaLogo;

// One row of the GBA game table; every field is a text, only saveType may be empty.
struct gbaGameEntry {
    const char16_t* name;
    const char16_t* year;
    const char16_t* company;
    const char16_t* codes;     // one or two product codes, ", " between them
    const char16_t* romSize;   // bytes, in decimal digits
    const char16_t* saveType;  // a save-memory token such as "gba_flash", or empty
};

// Searched in order: every row whose codes hold the game code is reported, and the last one's sizes stay
// selected.
extern const gbaGameEntry gbaGameTable[];
extern const size_t gbaGameTableSize;

// The Info reads the first 1 KB of the cartridge; the header lies in it.
constexpr unsigned kGbaHeaderSize = 1024;

// The header's 4-byte game code up to its first zero byte: the key the table is searched for.
QString gba_game_key(const std::array<uint8_t, kGbaHeaderSize>& header);
// The rows whose codes hold key, in table order; none for an empty key.
std::vector<const gbaGameEntry*> gba_find_games(const gbaGameEntry* table, size_t rows, const QString& key);

// A row's ROM size text as a decimal number: blanks and a sign first, then digits up to the first other
// character; no digits give 0.
int gba_rom_size(const char16_t* text);

// What a row's save token stands for: the RAM type (0 none, 1 SRAM, 2 FLASH, 3 EEP) and size in bytes.
struct GbaSaveRule {
    const char16_t* token;
    int ramType;
    int ramSize;
};
// The first rule whose token saveType contains; the rule for none when no token is in it.
const GbaSaveRule& gba_save_rule(const QString& saveType);

// Names the cartridge address with a 03 06 command, then reads len bytes at offset 0 of the data file.
bool gba_read_at(uint32_t address, void* dst, unsigned len);
// The chunk reader: the ROM offset is the cartridge address.
bool gba_read(int offset, void* dst, int len);

// The chunk reader of the last Dump. Written and called on the GBA Dump's thread only.
extern ChunkReader g_gba_reader;

class gbaThreadInfo : public InfoReader {
    Q_OBJECT

public:
    gbaThreadInfo() : InfoReader(ConsoleCode::Gba) {}

protected:
    void identify() override;

private:
    // Logs one row's block and makes its selections; returns its ROM size.
    int report(const gbaGameEntry& game);
};

class gbaThreadDump : public MappedDumpReader {
    Q_OBJECT

protected:
    void dump() override;
};
