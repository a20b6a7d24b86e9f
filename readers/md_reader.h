#pragma once

#include <cstddef>
#include <cstdint>

#include "readers/game_table.h"
#include "readers/reader_thread.h"

// One row of the MD game table. Texts are GBK bytes.
struct mdGameEntry {
    const char* title;
    const char* year;
    const char* publisher;
    const char* altTitle;
    uint32_t romSize;
    uint32_t headerCrc;  // CRC-32 of the ROM's first 8192 bytes
};

extern const mdGameEntry mdGameTable[];
extern const size_t mdGameTableSize;

class mdThreadInfo : public InfoReader {
    Q_OBJECT

public:
    mdThreadInfo() : InfoReader(ConsoleCode::Md) {}

protected:
    void identify() override;
};

class mdThreadDump : public DumpReader {
    Q_OBJECT

protected:
    void dump() override;
};
