#pragma once
// A Game Boy cartridge behind its memory bank controller. In GB mode (F0 02 then 02 01) the data file is the
// cartridge bus: bank 0 at 0x0000-0x3FFF, the switched bank at 0x4000-0x7FFF, nothing above 0x7FFF. 02 0D
// writes reach the controller's registers as on the chips. In no other mode does anything answer.

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/cartridge.h"

namespace emu {

class GbCartridge : public Cartridge {
public:
    enum class Mbc { none, mbc1, mbc2, mbc3, mbc5 };

    GbCartridge(std::vector<uint8_t> rom, Mbc mbc);
    void command(const uint8_t* sector) override;
    void read(uint32_t offset, uint8_t* out, size_t len) override;

    // The controller a mapper name stands for: "none" (or "") for ROM only, "mbc1", "mbc2", "mbc3", "mbc5".
    static bool mbc_of(const std::string& name, Mbc& mbc);
    static std::vector<std::string> mapper_names();
    // A generated image of size bytes (a power of two from 32 KB) with a well-formed header for mbc: logo,
    // title, cartridge type, size codes and both checksums.
    static std::vector<uint8_t> sample(Mbc mbc, size_t size);

private:
    void write(uint16_t address, uint8_t value);
    void remap();

    ModeTracker modes_;
    BusMap bus_;
    Mbc mbc_;
    uint32_t banks_;  // a power of two: bank numbers wrap as the unused address lines are not wired
    // Low bank, high bank, mode. MBC5 starts at bank 1 like the others, which read their 0 as 1.
    uint8_t registers_[3] = {1, 0, 0};
};

}  // namespace emu
