#pragma once
// Game Boy and Game Boy Color: the header Info, the banked Dump and the five bank readers.

#include <QString>

#include <array>
#include <cstdint>

#include "readers/reader_thread.h"

// The logo every standard cartridge holds at 0x104-0x133 of its header.
extern const std::array<uint8_t, 48> gbLogo;

// The Info reads the first 8 KB of the bus; the header lies in it.
constexpr int kGbHeaderSize = 8192;

// What a cartridge header says.
struct GbHeader {
    bool logo;      // the standard logo is in place
    QString title;  // the 16-byte title field up to its first zero byte
    int mmcType;    // 0 none, 1 MBC1, 2 MBC2, 3 MBC3, 4 MBC5
    int romSize;    // bytes
    int ramSize;    // bytes
};
GbHeader gb_decode_header(const std::array<uint8_t, kGbHeaderSize>& header);

// Bank readers, one per memory bank controller: they read one 16 KB bank at ROM offset into dst.
bool gb_read_rom_only(int offset, void* dst, int len);
bool gb_read_mbc1(int offset, void* dst, int len);
bool gb_read_mbc2(int offset, void* dst, int len);
bool gb_read_mbc3(int offset, void* dst, int len);
bool gb_read_mbc5(int offset, void* dst, int len);

// The bank reader the last Dump chose. Written and called on the GB Dump's thread only.
extern ChunkReader g_gbc_reader;

class gbcThreadInfo : public InfoReader {
    Q_OBJECT

public:
    gbcThreadInfo() : InfoReader(ConsoleCode::Gb) {}

protected:
    void identify() override;
};

class gbcThreadDump : public MappedDumpReader {
    Q_OBJECT

protected:
    void dump() override;
};
