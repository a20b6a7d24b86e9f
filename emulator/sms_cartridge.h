#pragma once
// A Master System cartridge behind the Sega mapper. Its registers sit at the top of the bus: 0xFFFD, 0xFFFE
// and 0xFFFF choose the 16 KB ROM banks of the slots at 0, 0x4000 and 0x8000 (the first 1 KB of the bus
// always shows the start of the ROM), and bit 3 of the control register 0xFFFC puts the cartridge RAM in the
// slot at 0x8000 instead, bit 2 choosing which of its two 16 KB banks. A bank number wraps at the ROM's
// size rounded up to a power of two; what lies past the ROM in that span reads 0xFF.
//
// The data file shows the bus in SMS mode (12 01) and also in MD mode (13 01): older firmware reads these
// cartridges in MD mode. Write-byte sectors (12 03: bus address in bytes 4-7, value in byte 12) act in both
// modes; before any mode selection and in the other families' modes they are ignored and nothing answers.
// The registers keep their values across mode selections; at power-on they hold 0, 0, 1, 2.

#include <array>
#include <vector>

#include "emulator/cartridge.h"

namespace emu {

class SmsCartridge : public Cartridge {
public:
    explicit SmsCartridge(std::vector<uint8_t> rom);
    void command(const uint8_t* sector) override;
    void read(uint32_t offset, uint8_t* out, size_t len) override;

    // A generated image of size bytes (32 KB or more) with a well-formed header at 0x7FF0: "TMR SEGA", the
    // checksum, product code, version, region and size code.
    static std::vector<uint8_t> sample(size_t size = 128u << 10);

private:
    bool answers() const;
    void write(uint32_t address, uint8_t value);
    void map_slots();
    uint32_t ram_bank() const;

    ModeTracker modes_;
    BusMap bus_;
    uint32_t bank_mask_;
    uint8_t control_ = 0;
    std::array<uint8_t, 3> banks_{{0, 1, 2}};
    std::vector<uint8_t> ram_;
};

}  // namespace emu
