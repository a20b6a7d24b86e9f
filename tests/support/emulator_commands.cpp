/*
 * Builds command sectors for emulator tests, with every command starting at byte 1, and makes ROM
 * images of pseudo-random bytes.
 */
#include "tests/support/emulator_commands.h"

#include <random>

#include "device/device_link.h"

namespace emu {

namespace {

CommandSector fill(std::initializer_list<uint8_t> from_byte_1) {
    CommandSector sector;
    // Byte 0 is left as the sector holds it; the list must fit within the sector.
    size_t at = 1;
    for (uint8_t byte : from_byte_1)
        sector[at++] = byte;
    return sector;
}

}  // namespace

std::vector<uint8_t> sealed(std::initializer_list<uint8_t> from_byte_1) {
    CommandSector sector = fill(from_byte_1);
    seal_sectors(sector.bytes, kSectorSize);
    return std::vector<uint8_t>(sector.bytes, sector.bytes + kSectorSize);
}

int send(std::initializer_list<uint8_t> from_byte_1) {
    CommandSector sector = fill(from_byte_1);
    return send_command(sector);
}

std::vector<uint8_t> pattern_rom(size_t size, uint32_t seed) {
    std::vector<uint8_t> rom(size);
    // A fixed seed gives the same image on every run; each byte keeps only the low 8 bits of a
    // 32-bit draw.
    std::mt19937 random(seed);
    for (uint8_t& byte : rom)
        byte = static_cast<uint8_t>(random());
    return rom;
}

}  // namespace emu
