/*
 * Maps a Game Boy ROM onto two 16 KB windows through a table of bank controllers. In GB mode,
 * command turns console write commands into calls to write. write stores the masked value in the
 * first matching register and calls remap, which rebuilds both windows from the three registers.
 * banks_ is fixed at construction and every bank number is reduced modulo it. sample builds a
 * standalone ROM image with a complete header.
 */
#include "emulator/gb_cartridge.h"

#include <cstring>

namespace emu {

namespace {

constexpr uint32_t kBank = 0x4000;
constexpr uint8_t kConsole = 0x02;
constexpr uint8_t kWrite = 0x0D;

// A register that writes to [first, last] reach when the address also has every bit of needs set; value is
// kept through mask.
struct RegisterWrite {
    uint16_t first;
    uint16_t last;
    uint16_t needs;
    int target;
    uint8_t mask;
};

// One row per chip: which writes reach which register, and how remap combines the registers into
// bank numbers.
struct Controller {
    GbCartridge::Mbc mbc;
    const char* name;
    uint8_t cartridge_type;  // the header's type byte for a sample
    RegisterWrite writes[3];
    int write_count;
    bool zero_reads_as_one;  // the low bank register
    int high_shift;          // where the high register's bits go in the bank number
    bool mode_maps_bank0;    // MBC1 mode 1: bank (high << 5) at 0x0000-0x3FFF
};

// The ROM bank registers of the published chips (RAM enable, RAM banks and clock latches have no effect
// on the ROM and are not kept).
constexpr int kLow = 0, kHigh = 1, kMode = 2;
// controller() falls back to the first row for an unlisted Mbc, and mapper_names follows this row
// order.
const Controller kControllers[] = {
    {GbCartridge::Mbc::none, "none", 0x00, {}, 0, false, 0, false},
    {GbCartridge::Mbc::mbc1,
     "mbc1",
     0x01,
     {{0x2000, 0x3FFF, 0, kLow, 0x1F}, {0x4000, 0x5FFF, 0, kHigh, 0x03}, {0x6000, 0x7FFF, 0, kMode, 0x01}},
     3,
     true,
     5,
     true},
    // Below 0x4000 address bit 8 picks the register: 1 the ROM bank, 0 RAM enable.
    {GbCartridge::Mbc::mbc2, "mbc2", 0x05, {{0x0000, 0x3FFF, 0x0100, kLow, 0x0F}}, 1, true, 0, false},
    {GbCartridge::Mbc::mbc3, "mbc3", 0x11, {{0x2000, 0x3FFF, 0, kLow, 0x7F}}, 1, true, 0, false},
    {GbCartridge::Mbc::mbc5,
     "mbc5",
     0x19,
     {{0x2000, 0x2FFF, 0, kLow, 0xFF}, {0x3000, 0x3FFF, 0, kHigh, 0x01}},
     2,
     false,
     8,
     false},
};

const Controller& controller(GbCartridge::Mbc mbc) {
    for (const Controller& row : kControllers) {
        if (row.mbc == mbc)
            return row;
    }
    return kControllers[0];
}

// Finds the smallest power-of-two bank count whose 16 KB banks cover rom_size; the 64-bit product
// keeps the test from wrapping. A 48 KB ROM steps 1, 2, then stops at 4; an empty ROM gives 1.
uint32_t wired_banks(size_t rom_size) {
    uint32_t banks = 1;
    while (static_cast<uint64_t>(banks) * kBank < rom_size)
        banks <<= 1;
    return banks;
}

const uint8_t kLogo[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E,
};

}  // namespace

// bus_ is declared before banks_, so wired_banks sees the moved-in ROM. remap then shows the
// power-on registers: bank 0 and bank 1.
GbCartridge::GbCartridge(std::vector<uint8_t> rom, Mbc mbc)
    : bus_(std::move(rom)), mbc_(mbc), banks_(wired_banks(bus_.rom().size())) {
    remap();
}

// An unknown name returns false and leaves mbc as it was.
bool GbCartridge::mbc_of(const std::string& name, Mbc& mbc) {
    if (name.empty()) {
        mbc = Mbc::none;
        return true;
    }
    for (const Controller& row : kControllers) {
        if (name == row.name) {
            mbc = row.mbc;
            return true;
        }
    }
    return false;
}

std::vector<std::string> GbCartridge::mapper_names() {
    std::vector<std::string> names;
    for (const Controller& row : kControllers)
        names.emplace_back(row.name);
    return names;
}

// Mode selections and every sector outside GB mode stop here. Only a console write, with its
// address in bytes 3-4 and its value in byte 5, reaches the controller.
void GbCartridge::command(const uint8_t* sector) {
    if (modes_.feed(sector) || modes_.mode() != Mode::gb)
        return;
    if (sector[1] == kConsole && sector[2] == kWrite)
        write(static_cast<uint16_t>(le16(sector + 3)), sector[5]);
}

void GbCartridge::read(uint32_t offset, uint8_t* out, size_t len) {
    if (modes_.mode() == Mode::gb)
        bus_.read(offset, out, len);
}

// The first entry whose range and required bits both match wins; unmatched addresses change
// nothing. On MBC2, 0x2100 has bit 8 set and sets the low register, while 0x2000 is ignored.
void GbCartridge::write(uint16_t address, uint8_t value) {
    const Controller& chip = controller(mbc_);
    for (int i = 0; i < chip.write_count; ++i) {
        const RegisterWrite& reg = chip.writes[i];
        if (address >= reg.first && address <= reg.last && (address & reg.needs) == reg.needs) {
            registers_[reg.target] = value & reg.mask;
            remap();
            return;
        }
    }
}

void GbCartridge::remap() {
    const Controller& chip = controller(mbc_);
    if (chip.mbc == Mbc::none) {
        bus_.map(0, 2 * kBank, 0);
        return;
    }
    // Example: MBC1 with low 0, high 2, mode 0 and 128 banks. Low reads as 1 and high becomes 2 <<
    // 5 = 64, so the switched window shows bank 65 at ROM offset 0x104000.
    uint32_t low = registers_[kLow];
    if (chip.zero_reads_as_one && low == 0)
        low = 1;
    const uint32_t high = static_cast<uint32_t>(registers_[kHigh]) << chip.high_shift;
    const uint32_t bank0 = chip.mode_maps_bank0 && registers_[kMode] ? high : 0;
    bus_.map(0, kBank, static_cast<uint64_t>(bank0 % banks_) * kBank);
    bus_.map(kBank, kBank, static_cast<uint64_t>((high | low) % banks_) * kBank);
}

std::vector<uint8_t> GbCartridge::sample(Mbc mbc, size_t size) {
    size = std::max<size_t>(size, 2 * kBank);
    std::vector<uint8_t> image = random_image(size, 0x4742);

    // Entry: nop, jp 0x0150, where the program loops.
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};
    std::memcpy(image.data() + 0x100, entry, sizeof entry);
    const uint8_t loop[] = {0x18, 0xFE};
    std::memcpy(image.data() + 0x150, loop, sizeof loop);
    std::memcpy(image.data() + 0x104, kLogo, sizeof kLogo);
    std::memset(image.data() + 0x134, 0, 16);
    const char title[] = "ORVANE SAMPLE";
    std::memcpy(image.data() + 0x134, title, sizeof title - 1);

    uint8_t rom_code = 0;
    // Finds the smallest n for which 32 KB << n is at least size; 256 KB gives 3.
    while ((static_cast<size_t>(2 * kBank) << rom_code) < size)
        ++rom_code;
    image[0x144] = image[0x145] = '0';
    image[0x146] = 0x00;
    image[0x147] = controller(mbc).cartridge_type;
    image[0x148] = rom_code;
    image[0x149] = 0x00;
    image[0x14A] = 0x01;
    image[0x14B] = 0x33;
    image[0x14C] = 0x00;

    // Subtracts each byte from 0x134 to 0x14C, plus 1, in 8-bit arithmetic.
    uint8_t header_sum = 0;
    for (size_t at = 0x134; at <= 0x14C; ++at)
        header_sum = static_cast<uint8_t>(header_sum - image[at] - 1);
    image[0x14D] = header_sum;
    // Takes the 16-bit sum of every byte except the two it is stored in, and writes it high byte
    // first.
    uint16_t global_sum = 0;
    for (size_t at = 0; at < size; ++at) {
        if (at != 0x14E && at != 0x14F)
            global_sum = static_cast<uint16_t>(global_sum + image[at]);
    }
    image[0x14E] = static_cast<uint8_t>(global_sum >> 8);
    image[0x14F] = static_cast<uint8_t>(global_sum);
    return image;
}

}  // namespace emu
