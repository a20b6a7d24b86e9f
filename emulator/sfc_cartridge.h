#pragma once
// A Super Famicom/SNES cartridge on the device's 24-bit bus. In SFC mode (0F 01) a data-file read at offset X
// shows bus address h * 0x800000 + X, h being the value of the last 0F 04 h; 0F 03 aL aM aH 00 v writes the
// byte v at bus address aH:aM aL. Outside SFC mode nothing answers.
//
// The maps are those of the published memory maps, seen from the cartridge: the console's own regions (work
// RAM at $7E-$7F, the system area in the lower halves of $00-$3F and $80-$BF) are not on the cartridge's bus,
// so the banks that the console keeps for itself show the ROM as any other bank would. ROM banks past the
// image mirror it.
//   LoROM:   the upper half of every bank shows the 32 KB ROM bank (bank & 0x7F).
//   HiROM:   banks $40-$7F and $C0-$FF show the 64 KB ROM bank (bank & 0x3F) whole, the other banks its
//            upper half.
//   ExHiROM: as HiROM, but banks $00-$7F show the ROM's second 4 MB (ROM address bit 22 is bus bit 23
//            inverted).
//   48 Mbit: the first 2 MB as LoROM in the upper halves of $00-$3F and $80-$BF, and $C0:0000-$CF:FFFF shows
//            the megabyte numbered by the last value written at $00:4804 (0 at first).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/cartridge.h"

namespace emu {

enum class SfcMap { lorom, hirom, exhirom, mbit48 };

// The factory's row: --mapper "lorom" (also ""), "hirom", "exhirom" or "48mbit". nullptr or an empty image,
// with the reason in error, for any other name.
std::unique_ptr<Cartridge> make_sfc_cartridge(const std::string& mapper, std::vector<uint8_t> rom,
                                              std::string& error);
std::vector<uint8_t> sample_sfc_cartridge(const std::string& mapper, std::string& error);
std::vector<std::string> sfc_mapper_names();

class SfcCartridge : public Cartridge {
public:
    SfcCartridge(std::vector<uint8_t> rom, SfcMap map);
    void command(const uint8_t* sector) override;
    void read(uint32_t offset, uint8_t* out, size_t len) override;

    // A generated image with a well-formed internal header where that map's cartridges carry it: LoROM
    // 1 Mbit, HiROM 4 Mbit, ExHiROM and 48 Mbit 6 MB. The same bytes every time.
    static std::vector<uint8_t> sample(SfcMap map);
    // Where the internal header ($00:FFC0) lies in the ROM of that map.
    static uint32_t header_offset(SfcMap map);

private:
    void map_rom();
    void map_megabyte();
    // A ROM offset taken into the image, which mirrors past its end.
    uint64_t mirrored(uint64_t rom_offset) const;

    SfcMap map_;
    ModeTracker modes_;
    BusMap bus_;
    uint32_t a23_ = 0;
    uint8_t megabyte_ = 0;
};

}  // namespace emu
