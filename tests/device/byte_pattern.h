#pragma once
// The bytes of the dumps the device tests serve: unlike any shifted copy of themselves within a dump.

#include <cstddef>
#include <cstdint>
#include <vector>

inline uint8_t byte_at(size_t position) {
    return static_cast<uint8_t>(position ^ (position >> 8) ^ (position >> 16));
}

inline std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = byte_at(i);
    return bytes;
}
