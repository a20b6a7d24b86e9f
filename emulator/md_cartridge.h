#pragma once
// A Mega Drive cartridge: in MD mode (13 01) byte X of the data file is ROM byte X, and 0xFF past the ROM.
// Before any mode selection and in the other families' modes nothing answers, so the data file reads 0xFF:
// an MD Dump without an MD Info before it sees no cartridge.

#include <vector>

#include "emulator/cartridge.h"

namespace emu {

class MdCartridge : public Cartridge {
public:
    explicit MdCartridge(std::vector<uint8_t> rom);
    void command(const uint8_t* sector) override;
    void read(uint32_t offset, uint8_t* out, size_t len) override;

    // A generated image of size bytes with a well-formed header: vectors, the console text at 0x100, the
    // ROM range and the checksum of the words from 0x200 on.
    static std::vector<uint8_t> sample(size_t size = 512u << 10);

private:
    ModeTracker modes_;
    BusMap bus_;
};

}  // namespace emu
