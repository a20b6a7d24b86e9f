#pragma once

#include <cstddef>
#include <cstdint>

namespace emu {

// Sets the four bytes at position so that the CRC-32 of the whole buffer is target; false (and nothing
// changed) when those bytes do not lie inside the buffer.
bool forge_crc32(uint8_t* buffer, size_t length, size_t position, uint32_t target);

}  // namespace emu
