#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

#include "readers/game_table.h"
#include "readers/reader_thread.h"

// One row of the SMS game table.
struct smsGameEntry {
    const char* name;    // UTF-8
    uint32_t romSize;    // bytes; 0 for a row without a size
    uint32_t headerCrc;  // CRC-32 of the bus's first 8192 bytes with bank 0 at bus 0
    uint32_t romCrc;     // CRC-32 of the whole image
};

extern const smsGameEntry* const smsGameTable;
extern const size_t smsGameTableSize;

// What the device's identity says about SMS support.
struct SmsIdentity {
    QString text;       // the identity up to its first zero byte, at most kIdentityLength bytes
    bool supported;     // it begins "GEN_PCB02_"
    uint32_t firmware;  // compared unsigned: a negative number counts as new
};

// The identity's signed decimal number from its firmware position (12): blanks skipped, an optional sign,
// digits up to the first other character; 0 without digits. Reads at most length bytes of id.
int32_t firmware_number(const char* id, size_t length);
// Decodes the identity bytes (g_device_id); reads at most kIdentityLength of them.
SmsIdentity sms_identity(const uint8_t* id);

// The SMS command set. Each returns false when its command or read did not deliver.
using SmsWrite = bool (*)(int address, int value);
using SmsSelect = bool (*)();

bool sms_read(int offset, void* dst, int len);
// One write-byte sector: the bus address and the value's low 8 bits.
bool sms_write_byte(int address, int value);
bool sms_select_mode();
// Older firmware reaches the SMS cartridge in MD mode.
bool sms_select_md_mode();

// Filled by each SMS run, under the device lock, before its first command.
extern ChunkReader g_sms_read;
extern SmsWrite g_sms_write;
extern SmsSelect g_sms_select;

class smsThreadInfo : public InfoReader {
    Q_OBJECT

public:
    smsThreadInfo() : InfoReader(ConsoleCode::Sms) {}
    // The table the cartridge is looked up in.
    const smsGameEntry* games = smsGameTable;
    size_t gameRows = smsGameTableSize;

protected:
    void identify() override;
};

class smsThreadDump : public DumpReader {
    Q_OBJECT

protected:
    void dump() override;
};
