/*
 * Sector commands pass through the mode tracker first. Write-byte sectors then reach write, which
 * either stores a mapper register and rebuilds the ROM map through map_slots, or stores into
 * cartridge RAM. bus_ maps ROM only; read copies enabled RAM over the part of the range that falls
 * in the third slot, choosing the bank from control_ at read time. sample builds a test image and
 * uses no instance state.
 */
#include "emulator/sms_cartridge.h"

#include <algorithm>
#include <cstring>

namespace emu {

namespace {

constexpr uint8_t kSmsMode = 0x12;
constexpr uint8_t kWriteByte = 0x03;
constexpr uint32_t kSlot = 0x4000;
constexpr uint32_t kSlotCount = 3;
constexpr uint32_t kCartridgeEnd = kSlotCount * kSlot;  // above: the console's own RAM and the registers
constexpr uint32_t kRamSlot = 2 * kSlot;
constexpr uint32_t kFixed = 0x400;
constexpr uint32_t kControl = 0xFFFC;
constexpr uint32_t kBusEnd = 0x10000;
constexpr uint8_t kRamEnable = 0x08;
constexpr uint8_t kRamBankBit = 0x04;
constexpr size_t kRamSize = 2 * kSlot;
constexpr size_t kHeader = 0x7FF0;

// Counts 16 KB banks rounded up to a power of two, minus one. A 48 KB ROM needs 3 banks, which
// rounds to 4, giving mask 3. An empty ROM gives mask 0, so every bank number selects bank 0.
uint32_t bank_mask(size_t rom_size) {
    uint32_t banks = 1;
    while (static_cast<size_t>(banks) * kSlot < rom_size)
        banks <<= 1;
    return banks - 1;
}

// The header's size codes and the images they cover.
struct SizeCode {
    size_t size;
    uint8_t code;
};
constexpr SizeCode kSizeCodes[] = {{32u << 10, 0xC},  {64u << 10, 0xE},  {128u << 10, 0xF},
                                   {256u << 10, 0x0}, {512u << 10, 0x1}, {1024u << 10, 0x2}};

}  // namespace

SmsCartridge::SmsCartridge(std::vector<uint8_t> rom)
    : bus_(std::move(rom)), bank_mask_(bank_mask(bus_.rom().size())), ram_(kRamSize, 0) {
    map_slots();
}

bool SmsCartridge::answers() const {
    return modes_.mode() == Mode::sms || modes_.mode() == Mode::md;
}

void SmsCartridge::command(const uint8_t* sector) {
    if (modes_.feed(sector))
        return;
    if (answers() && sector[1] == kSmsMode && sector[2] == kWriteByte)
        write(le32(sector + 4), sector[12]);
}

void SmsCartridge::write(uint32_t address, uint8_t value) {
    // 0xFFFD-0xFFFF land in banks_[0]-banks_[2]. Every register write remaps, the control register
    // included, because its RAM bit changes what slot 2 shows.
    if (address >= kControl && address < kBusEnd) {
        if (address == kControl)
            control_ = value;
        else
            banks_[address - kControl - 1] = value;
        map_slots();
    } else if (address >= kRamSlot && address < kCartridgeEnd && (control_ & kRamEnable)) {
        ram_[ram_bank() + address - kRamSlot] = value;
    }
}

uint32_t SmsCartridge::ram_bank() const {
    return control_ & kRamBankBit ? kSlot : 0;
}

void SmsCartridge::map_slots() {
    bus_.clear();
    bus_.map(0, kFixed, 0);
    for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
        // Slot 0 starts after the fixed first 1 KB and keeps the same offset within its bank, so
        // bank 3 in slot 0 fills bus 0x0400-0x3FFF from ROM 0xC400.
        const uint32_t skip = slot == 0 ? kFixed : 0;
        bus_.map(slot * kSlot + skip, kSlot - skip,
                 static_cast<uint64_t>(banks_[slot] & bank_mask_) * kSlot + skip);
    }
    if (control_ & kRamEnable)
        bus_.unmap(kRamSlot);
}

void SmsCartridge::read(uint32_t offset, uint8_t* out, size_t len) {
    if (!answers())
        return;
    bus_.read(offset, out, len);
    if (!(control_ & kRamEnable))
        return;
    // Copies the overlap of the range with 0x8000-0xBFFF from the chosen RAM bank. The 64-bit
    // bounds keep offset+len from wrapping. For offset 0x7FF0 and len 0x20, 16 bytes go to
    // out+0x10.
    const uint64_t from = std::max<uint64_t>(offset, kRamSlot);
    const uint64_t to = std::min<uint64_t>(static_cast<uint64_t>(offset) + len, kCartridgeEnd);
    if (from < to)
        std::memcpy(out + (from - offset), ram_.data() + ram_bank() + (from - kRamSlot), to - from);
}

std::vector<uint8_t> SmsCartridge::sample(size_t size) {
    // The 32 KB floor keeps the header at 0x7FF0-0x7FFF inside the image.
    size = std::max<size_t>(size, 32u << 10);
    std::vector<uint8_t> image = random_image(size, 0x534D53);

    // Z80 entry at 0: di, then a loop on itself.
    const uint8_t entry[] = {0xF3, 0x18, 0xFE};
    std::copy(std::begin(entry), std::end(entry), image.begin());

    // The checksum covers the image below the header and everything from 0x8000 up to the coded size.
    uint8_t code = 0xC;
    size_t covered = 32u << 10;
    // The rows rise in size, so the last fitting row wins: a 100 KB image gets code 0xE and a 64
    // KB checksum span.
    for (const SizeCode& row : kSizeCodes) {
        if (row.size <= size) {
            code = row.code;
            covered = row.size;
        }
    }
    uint16_t checksum = 0;
    for (size_t at = 0; at < covered; ++at) {
        if (at < kHeader || at >= 0x8000)
            checksum = static_cast<uint16_t>(checksum + image[at]);
    }
    const char signature[] = "TMR SEGA";
    // Copies the eight signature characters without the string's terminating zero. The checksum
    // follows, little-endian, at header bytes 10-11.
    std::memcpy(image.data() + kHeader, signature, 8);
    image[kHeader + 8] = 0x00;
    image[kHeader + 9] = 0x00;
    image[kHeader + 10] = static_cast<uint8_t>(checksum);
    image[kHeader + 11] = static_cast<uint8_t>(checksum >> 8);
    // Product code 12345 in BCD (low digits first, the fifth in the high nibble), version 0.
    image[kHeader + 12] = 0x45;
    image[kHeader + 13] = 0x23;
    image[kHeader + 14] = 0x10;
    image[kHeader + 15] = static_cast<uint8_t>(0x40 | code);  // SMS export
    return image;
}

}  // namespace emu
