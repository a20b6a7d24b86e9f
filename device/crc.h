#pragma once

#include <array>
#include <cstdint>

// CRC-16/XMODEM: polynomial 0x1021, MSB first, initial value 0, no final XOR.
extern const std::array<uint16_t, 256> crc16Table;
uint16_t crc16_calc(const uint8_t* data, unsigned len);

// The standard CRC-32 of IEEE 802.3; 0 for no data.
uint32_t crc32_calc(const uint8_t* data, unsigned len);
