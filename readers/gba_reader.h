#pragma once
// Game Boy Advance: the Info that looks the header's game code up in the game table, and the Dump that
// names the cartridge address of every chunk before reading it.

#include <array>
#include <cstddef>
#include <cstdint>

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

// Names the cartridge address with a 03 06 command, then reads len bytes at offset 0 of the data file.
bool gba_read_at(uint32_t address, void* dst, unsigned len);
// The chunk reader: the ROM offset is the cartridge address.
bool gba_read(int offset, void* dst, int len);

// The chunk reader of the last Dump. Written and called on the GBA Dump's thread only.
extern ChunkReader g_gba_reader;

class gbaThreadInfo : public InfoReader {
    Q_OBJECT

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
