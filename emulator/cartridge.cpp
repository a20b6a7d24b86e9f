/*
 * Implements mode tracking over the command sectors, ROM windows on a bus, and a seeded random
 * image generator. ModeTracker takes sectors in order and remembers only the one sector just
 * before for an F0 prepare. BusMap copies ROM bytes into a caller's buffer through windows kept in
 * ascending bus-address order.
 */
#include "emulator/cartridge.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "device/console_code.h"

namespace emu {

namespace {

constexpr uint8_t kPrepare = 0xF0;

struct ModeSelection {
    uint8_t mode_byte;
    Mode mode;
    bool needs_prepare;  // only right after F0 <mode byte>
};

// Scanned in order; the first row whose byte matches sector[1] decides. Two different bytes both
// select msx.
constexpr ModeSelection kSelections[] = {
    {mode_byte(ConsoleCode::Md), Mode::md, false},
    {mode_byte(ConsoleCode::Sms), Mode::sms, false},
    {kMsxDeviceMode, Mode::msx, false},
    {mode_byte(ConsoleCode::Msx), Mode::msx, false},
    {mode_byte(ConsoleCode::Sfc), Mode::sfc, false},
    {mode_byte(ConsoleCode::Gb), Mode::gb, true},
    {mode_byte(ConsoleCode::Gba), Mode::gba, true},
};

}  // namespace

bool ModeTracker::feed(const uint8_t* sector) {
    // The prepared byte lasts exactly one sector: it is taken and cleared first, so any other
    // sector between F0 and its selection cancels it.
    const uint8_t prepared = prepared_;
    prepared_ = 0;
    // An F0 sector clears the mode and records byte 2 as the code to expect; F0 02 followed by 02
    // 01 selects gb.
    if (sector[1] == kPrepare) {
        mode_ = Mode::none;
        prepared_ = sector[2];
        return true;
    }
    if (sector[2] != 0x01)
        return false;
    for (const ModeSelection& selection : kSelections) {
        if (selection.mode_byte != sector[1])
            continue;
        const bool ready = !selection.needs_prepare || prepared == selection.mode_byte;
        // A selection missing its prepare still counts as a mode command, but it leaves no mode in
        // force.
        mode_ = ready ? selection.mode : Mode::none;
        mode_byte_ = selection.mode_byte;
        return true;
    }
    return false;
}

void BusMap::map(uint32_t bus, uint32_t size, uint64_t rom_offset) {
    windows_[bus] = Window{size, rom_offset};
}

void BusMap::unmap(uint32_t bus) {
    windows_.erase(bus);
}

// Windows are visited in ascending bus order, so where they overlap the higher-starting one copies
// last and wins. The bounds are 64-bit, so bus + len is not cut off at 32 bits.
void BusMap::read(uint32_t bus, uint8_t* out, size_t len) const {
    const uint64_t begin = bus;
    const uint64_t end = begin + len;
    for (const auto& entry : windows_) {
        const uint64_t window_begin = entry.first;
        const uint64_t window_end = window_begin + entry.second.size;
        const uint64_t from = std::max(begin, window_begin);
        const uint64_t to = std::min(end, window_end);
        if (from >= to)
            continue;
        // For a window at 0x8000 of size 0x4000 with ROM offset 0x10000, a read at bus 0x9000
        // copies from ROM 0x11000 into out[0].
        const uint64_t rom_from = entry.second.rom_offset + (from - window_begin);
        if (rom_from >= rom_.size())
            continue;
        // A window running past the ROM's end copies only the bytes that exist; the rest of out is
        // left as it was.
        const uint64_t count = std::min<uint64_t>(to - from, rom_.size() - rom_from);
        std::memcpy(out + (from - begin), rom_.data() + rom_from, count);
    }
}

// The same size and seed always give the same bytes, since mt19937's sequence is fixed; each byte
// is the low 8 bits of one draw.
std::vector<uint8_t> random_image(size_t size, uint32_t seed) {
    std::vector<uint8_t> image(size);
    std::mt19937 random(seed);
    for (uint8_t& byte : image)
        byte = static_cast<uint8_t>(random());
    return image;
}

}  // namespace emu
