#pragma once
// A Game Boy Advance cartridge. In GBA mode (F0 03 then 03 01) a 03 06 command names a cartridge address,
// and the data file shows the ROM from that address on: offset X is ROM byte address + X, 0xFF past the
// ROM. In no other mode does anything answer.

#include <cstdint>
#include <vector>

#include "emulator/cartridge.h"

namespace emu {

class GbaCartridge : public Cartridge {
public:
    explicit GbaCartridge(std::vector<uint8_t> rom);
    void command(const uint8_t* sector) override;
    void read(uint32_t offset, uint8_t* out, size_t len) override;

    // A generated image of size bytes with a well-formed header: entry branch, logo, title, the four-letter
    // game code (by default one of no known game), the fixed byte and the header complement.
    static std::vector<uint8_t> sample(size_t size = 1u << 20, const char* code = "ZORV");

private:
    ModeTracker modes_;
    BusMap bus_;
};

}  // namespace emu
