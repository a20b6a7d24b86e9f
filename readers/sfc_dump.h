#pragma once
// The SFC/SNES Dump reader and its address maps.

#include "readers/reader_thread.h"

// The address maps: each reads len bytes of ROM from ROM offset (a multiple of 32 KB) into dst.
bool sfc_read_lorom(int offset, void* dst, int len);
// LoROM cartridges of exactly 48 Mbit: each megabyte through the window at $C0:0000-$CF:FFFF.
bool sfc_read_lorom_6m(int offset, void* dst, int len);
bool sfc_read_hirom(int offset, void* dst, int len);
// ExHiROM: the first 4 MB as HiROM, the rest at banks $40-$7F.
bool sfc_read_exhirom(int offset, void* dst, int len);

// The map chosen by the last Dump run; written and read only by the Dump's own thread.
extern ChunkReader g_sfc_reader;

// The map for a MMC TYPE value and ROM size, or null when there is none.
ChunkReader sfc_map_for(int mmcType, int romSize);

class sfcThreadDump : public MappedDumpReader {
    Q_OBJECT

protected:
    void dump() override;
};
