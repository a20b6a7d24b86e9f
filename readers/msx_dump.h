#pragma once

#include "readers/msx_info.h"
#include "readers/reader_thread.h"

// The chunk reader that the running MSX Dump chose for its mapper; written and read only on its thread.
extern ChunkReader g_msx_reader;

// One mapper register write, carrying the mode byte that the last MSX Info chose. False when the command
// did not reach the device.
bool msx_write_byte(int address, int value);

// The chunk readers of the banked mappers: each writes its bank registers when offset starts a bank, then
// reads len bytes from the window that shows offset.
bool msx_read_ascii16(int offset, void* dst, int len);
bool msx_read_ascii8(int offset, void* dst, int len);
bool msx_read_konami5(int offset, void* dst, int len);
bool msx_read_konami4(int offset, void* dst, int len);
bool msx_read_game_master2(int offset, void* dst, int len);
bool msx_read_rtype(int offset, void* dst, int len);
bool msx_read_fmpac(int offset, void* dst, int len);
bool msx_read_super_load_runner(int offset, void* dst, int len);
bool msx_read_cross_blaim(int offset, void* dst, int len);
bool msx_read_korean80(int offset, void* dst, int len);
bool msx_read_korean126(int offset, void* dst, int len);
bool msx_read_harry_fox(int offset, void* dst, int len);
bool msx_read_synthesizer(int offset, void* dst, int len);
bool msx_read_disk_rom(int offset, void* dst, int len);

class msxThreadDump : public MappedDumpReader {
    Q_OBJECT

protected:
    void dump() override;

private:
    // Selects MSX mode unless the device is in it; false (the run ended) when the command failed.
    bool in_msx_mode();
};
