#pragma once
// A cartridge model: what the data file shows as the accepted command sectors change its mapping.
//
// The device hands a model every accepted command in order (mode selections included) and asks it for the
// data file's bytes; it serialises both, so a model needs no lock of its own. A family model is mostly a
// ModeTracker, a BusMap over its ROM image and a table of register writes that move the BusMap's windows.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace emu {

constexpr uint32_t kDataFileSize = 8u << 20;

class Cartridge {
public:
    virtual ~Cartridge() = default;
    // One accepted 512-byte command sector (byte 0 'Z', valid seal).
    virtual void command(const uint8_t* sector) = 0;
    // The data file's bytes [offset, offset + len) as now mapped; offset + len never exceeds kDataFileSize.
    // out arrives filled with 0xFF, the value of bus bytes that nothing answers: a model writes only the
    // bytes that something on the bus answers.
    virtual void read(uint32_t offset, uint8_t* out, size_t len) = 0;
};

// The device's modes, as the mode-selection commands leave them.
enum class Mode { none, md, sms, msx, sfc, gb, gba };

// Follows the mode-selection commands of all families: 13 01 MD, 12 01 SMS, 14 01 or 15 01 MSX, 0F 01 SFC,
// F0 02 directly followed by 02 01 GB, F0 03 directly followed by 03 01 GBA. Between an F0 sector and its
// second sector, and after a second sector without its F0 just before, no mode is in force.
class ModeTracker {
public:
    // Feeds one accepted command; true when it was a mode selection (or the F0 sector of one).
    bool feed(const uint8_t* sector);
    Mode mode() const { return mode_; }
    // Byte 1 of the selection in force (0x14 or 0x15 for MSX); 0 while no mode is in force.
    uint8_t mode_byte() const { return mode_ == Mode::none ? 0 : mode_byte_; }

private:
    Mode mode_ = Mode::none;
    uint8_t mode_byte_ = 0;
    uint8_t prepared_ = 0;  // console code of an F0 sector that came just before, else 0
};

// A bus on which windows of a ROM image appear. Window bytes past the end of the ROM, and bus bytes outside
// every window, are left as they are (0xFF in a model's read).
class BusMap {
public:
    explicit BusMap(std::vector<uint8_t> rom = {}) : rom_(std::move(rom)) {}
    const std::vector<uint8_t>& rom() const { return rom_; }

    // Shows ROM bytes [rom_offset, rom_offset + size) at bus [bus, bus + size); replaces the window that
    // starts at the same bus address. Windows that overlap: the one starting higher wins where they do.
    void map(uint32_t bus, uint32_t size, uint64_t rom_offset);
    void unmap(uint32_t bus);
    void clear() { windows_.clear(); }
    // Copies the mapped bytes of bus [bus, bus + len) into out.
    void read(uint32_t bus, uint8_t* out, size_t len) const;

private:
    struct Window {
        uint32_t size;
        uint64_t rom_offset;
    };
    std::vector<uint8_t> rom_;
    std::map<uint32_t, Window> windows_;
};

// Little-endian fields of a command sector.
inline uint32_t le16(const uint8_t* p) {
    return p[0] | (p[1] << 8);
}
inline uint32_t le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace emu
