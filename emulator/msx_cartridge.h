#pragma once
// An MSX cartridge: in MSX mode (14 01 or 15 01) the data file is the cartridge's 64 KB bus as its mapper
// maps it; bytes that nothing answers read 0xFF. The write command (mode byte, 03, address in bytes 4-5,
// value in byte 12) reaches the mapper only when its mode byte is that of the selection in force. Every
// MSX mode selection puts the mapper back in its power-on state, as plugging the cartridge in would.
// Outside MSX mode nothing answers.

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/cartridge.h"

namespace emu {

enum class MsxMapper {
    plain,  // 8, 16 or 32 KB at 0x4000
    plain_8000,
    ascii8,
    ascii16,
    konami,
    konami_scc,
    game_master2,
    rtype,
    fmpac,
    super_load_runner,
    cross_blaim,
    korean80,
    korean126,
    harry_fox,
    synthesizer,
    disk_rom,
};

struct MsxMapperModel;

class MsxCartridge : public Cartridge {
public:
    MsxCartridge(std::vector<uint8_t> rom, MsxMapper mapper);
    void command(const uint8_t* sector) override;
    void read(uint32_t offset, uint8_t* out, size_t len) override;

    // The name orvane-emu's --mapper takes ("" is the plain cartridge), and back; false for an unknown name.
    static std::string name(MsxMapper mapper);
    static bool from_name(const std::string& name, MsxMapper& mapper);
    static std::vector<std::string> mapper_names();
    // A generated image at the mapper's usual size, with a cartridge header ("AB" and an entry point) at its
    // start.
    static std::vector<uint8_t> sample(MsxMapper mapper);

private:
    void power_on();
    void write(uint32_t address, uint8_t value);
    void show(unsigned page);

    const MsxMapperModel& model_;
    ModeTracker modes_;
    BusMap bus_;
    std::vector<int> banks_;  // per page of the bus; -1: nothing answers there
};

}  // namespace emu
