/*
 * Identifies and dumps SMS cartridges. The device identity decides support: it must start with
 * "GEN_PCB02_", and the number from its 13th character on is the firmware. fill_slots sets the
 * three global function pointers that the bank helpers and both readers call, so it must run
 * before any of them. The Info needs firmware 310 or newer, maps banks 0-2 into the three slots,
 * reads 8 KB at bus 0 and looks its CRC-32 up in the game table. The Dump puts older firmware in
 * MD mode, then reads either the three fixed slots or every bank through the slot at 0x8000.
 */
#include "readers/sms_reader.h"

#include <array>
#include <cstring>
#include <iterator>

#include "readers/command.h"

ChunkReader g_sms_read = nullptr;
SmsWrite g_sms_write = nullptr;
SmsSelect g_sms_select = nullptr;

namespace {

constexpr int kKeyBlock = 8192;
constexpr int kBank = 16384;
// 48 KB; ROM sizes up to this are read without bank switching.
constexpr int kFixedSlots = 3 * kBank;  // the slots at 0, 0x4000 and 0x8000
constexpr int kBankSlot = 0x8000;
// Writing a bank number here shows that bank in the slot at 0x8000.
constexpr int kBankRegister = 0xFFFF;
constexpr uint32_t kNewestFirmware = 310;
constexpr char kPrefix[] = "GEN_PCB02_";
// Two characters follow the prefix: in "GEN_PCB02_FW310" the number starts at index 12, giving
// 310.
constexpr size_t kFirmwareAt = 12;

struct RegisterWrite {
    int address;
    int value;
};

// Banks 0, 1 and 2 in the three slots. The Info leaves the control register as it finds it.
constexpr RegisterWrite kInfoRegisters[] = {{0xFFFD, 0}, {0xFFFE, 1}, {0xFFFF, 2}};
// The Dump also writes 0 to 0xFFFC before the three slots.
constexpr RegisterWrite kDumpRegisters[] = {{0xFFFC, 0}, {0xFFFD, 0}, {0xFFFE, 1}, {0xFFFF, 2}};

bool is_blank(char character) {
    // Space and '\t' through '\r', the set isspace takes in the C locale.
    return character == ' ' || (character >= '\t' && character <= '\r');
}

constexpr uint8_t kSmsMode = mode_byte(ConsoleCode::Sms);
// Older firmware reaches the SMS cartridge in MD mode.
constexpr uint8_t kSmsOnMdMode = mode_byte(ConsoleCode::Md);
enum class SmsOperation : uint8_t { Select = 0x01, WriteByte = 0x03 };
// The write-byte sector's arguments: the 32-bit bus address, the byte count, the value.
constexpr size_t kWriteAddressAt = 4;
constexpr size_t kWriteCountAt = 8;
constexpr size_t kWriteValueAt = 12;

bool send_select(uint8_t mode) {
    CommandSector sector = command_sector(mode, SmsOperation::Select);
    return command_ok(sector);
}

// Only the last slot is switched, so every bank, 0 and 1 included, is read at 0x8000.
bool switch_bank(int offset) {
    // Offset 0x14000 shows bank 5. This runs as the chunk's prepare, before read_bank_slot.
    return g_sms_write(kBankRegister, offset / kBank);
}
// The offset is ignored because the bank switched just before sits at 0x8000.
bool read_bank_slot(int, void* dst, int len) {
    return g_sms_read(kBankSlot, dst, len);
}

// All three slots are read whatever the size; only romSize bytes are saved.
constexpr ChunkPlan kFixedChunks = {kBank, ChunkProgress::End, true};
// Progress is each bank's start offset, and a last part shorter than 16 KB is not read.
constexpr ChunkPlan kBankedChunks = {kBank, ChunkProgress::Start, false, switch_bank};

void fill_slots(SmsSelect select) {
    // Read and write are always the SMS-mode ones; only the select command differs by firmware.
    g_sms_read = sms_read;
    g_sms_write = sms_write_byte;
    g_sms_select = select;
}

bool write_registers(const RegisterWrite* writes, size_t count) {
    // The loop stops at the first write that fails, leaving the later registers unwritten.
    for (size_t i = 0; i < count; ++i) {
        if (!g_sms_write(writes[i].address, writes[i].value))
            return false;
    }
    return true;
}

}  // namespace

// Counted unsigned so that a longer run of digits than an identity holds wraps instead of overflowing.
int32_t firmware_number(const char* id, size_t length) {
    size_t i = kFirmwareAt;
    // Blanks from index 12 on are skipped and one sign is taken; an identity of 12 characters or
    // fewer gives 0.
    while (i < length && is_blank(id[i]))
        ++i;
    bool negative = false;
    if (i < length && (id[i] == '+' || id[i] == '-'))
        negative = id[i++] == '-';
    uint32_t number = 0;
    for (; i < length && id[i] >= '0' && id[i] <= '9'; ++i)
        number = number * 10 + static_cast<uint32_t>(id[i] - '0');
    return static_cast<int32_t>(negative ? 0u - number : number);
}

SmsIdentity sms_identity(const uint8_t* identity) {
    const char* id = reinterpret_cast<const char*>(identity);
    // strnlen bounds the text even when the identity holds no zero byte.
    const size_t length = strnlen(id, kIdentityLength);
    const size_t prefix = sizeof kPrefix - 1;
    return {QString::fromUtf8(id, static_cast<int>(length)),
            length >= prefix && std::memcmp(id, kPrefix, prefix) == 0,
            static_cast<uint32_t>(firmware_number(id, length))};
}

bool sms_read(int offset, void* dst, int len) {
    return len >= 0 && read_ok(offset, dst, static_cast<unsigned>(len));
}

bool sms_write_byte(int address, int value) {
    CommandSector sector = command_sector(kSmsMode, SmsOperation::WriteByte,
                                          {{kWriteAddressAt, static_cast<uint32_t>(address), 4},
                                           {kWriteCountAt, 1},
                                           {kWriteValueAt, static_cast<uint32_t>(value & 0xFF)}});
    return command_ok(sector);
}

bool sms_select_mode() {
    return send_select(kSmsMode);
}

bool sms_select_md_mode() {
    return send_select(kSmsOnMdMode);
}

void smsThreadInfo::identify() {
    const SmsIdentity id = sms_identity(g_device_id);
    // An unsupported device ends the Info without the not-recognised ending.
    if (!id.supported) {
        log_literal(tr("Device not support:") + id.text);
        return;
    }
    if (id.firmware < kNewestFirmware) {
        emit log(tr("Device only support:GEN_PCB02_FW310 or newer"));
        return;
    }
    fill_slots(sms_select_mode);
    std::array<uint8_t, kKeyBlock> block{};
    // Every command prepares the key block's read at bus 0.
    if (!g_sms_select() || !write_registers(kInfoRegisters, std::size(kInfoRegisters)) ||
        !g_sms_read(0, block.data(), kKeyBlock)) {
        log_device_error(0);
        return;
    }
    const smsGameEntry* game = find_by_key(games, gameRows, crc32_calc(block.data(), kKeyBlock));
    // A row with ROM size 0 counts as no match.
    if (!game || game->romSize == 0) {
        not_recognised();
        return;
    }
    // romSize >> 10 gives Kbytes: 0x40000 shows as 256.
    log_literal(tr("Find game: ") + QString::fromUtf8(game->name));
    emit log(tr("Please set ROM SIZE to ") + QString::number(game->romSize >> 10) +
             tr(" Kbytes to dump ROM."));
    select_rom_size(static_cast<int>(game->romSize));
}

void smsThreadDump::dump() {
    const SmsIdentity id = sms_identity(g_device_id);
    if (!id.supported) {
        log_literal(tr("Device not support:") + id.text);
        fail();
        return;
    }
    // Older firmware is still dumped, in MD mode, although the Info refuses it.
    fill_slots(id.firmware >= kNewestFirmware ? sms_select_mode : sms_select_md_mode);
    // A failed select or register write ends the run as failed, logged at offset 0.
    if (!delivered(g_sms_select() && write_registers(kDumpRegisters, std::size(kDumpRegisters)), 0))
        return;

    // romSize 0x8000 reads all 48 KB and saves 32 KB. romSize 0x40000 reads 16 banks, each
    // prepared by a switch to bank offset / 16 KB.
    const bool fixed = romSize <= kFixedSlots;
    DumpBuffer buffer(fixed ? kFixedSlots : static_cast<size_t>(romSize) + 65536, kBank);
    if (fixed)
        dump_chunks(kFixedChunks, g_sms_read, buffer, kFixedSlots);
    else
        dump_chunks(kBankedChunks, read_bank_slot, buffer, romSize);
}
