/*
 * Computes a table-driven CRC-16 and zlib's CRC-32. The table holds each byte value's remainder
 * after eight shift-and-XOR steps, so table[1] is 0x1021. crc16_calc then folds in a whole byte
 * per lookup, indexed by the top byte of the running value.
 */
#include "device/crc.h"

#include <zlib.h>

#include <array>

namespace {

constexpr std::array<uint16_t, 256> make_crc16_table() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        table[i] = crc;
    }
    return table;
}

}  // namespace

const std::array<uint16_t, 256> crc16Table = make_crc16_table();

uint16_t crc16_calc(const uint8_t* data, unsigned len) {
    uint16_t crc = 0;
    for (unsigned i = 0; i < len; ++i) {
        crc = static_cast<uint16_t>((crc << 8) ^ crc16Table[((crc >> 8) ^ data[i]) & 0xFF]);
    }
    return crc;
}

uint32_t crc32_calc(const uint8_t* data, unsigned len) {
    // An early 0 for no data, without calling zlib.
    if (len == 0)
        return 0;
    return static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), data, len));
}
