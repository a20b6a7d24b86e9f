#pragma once
// Command sectors for emulator tests, given from byte 1 on ({0x13, 0x01} is the MD select command).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace emu {

// A sealed 512-byte sector.
std::vector<uint8_t> sealed(std::initializer_list<uint8_t> from_byte_1);
// Sends one sector through the device link (send_command), to the drive it knows.
int send(std::initializer_list<uint8_t> from_byte_1);
// A ROM image of size bytes that differ from bank to bank and from byte to byte.
std::vector<uint8_t> pattern_rom(size_t size, uint32_t seed = 1);

}  // namespace emu
