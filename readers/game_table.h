#pragma once

#include <cstddef>
#include <cstdint>

// The first row whose headerCrc is key, searched in table order (only the first row of a repeated key is
// ever reported), or null.
template <typename Entry>
const Entry* find_by_key(const Entry* table, size_t rows, uint32_t key) {
    for (size_t i = 0; i < rows; ++i) {
        if (table[i].headerCrc == key)
            return &table[i];
    }
    return nullptr;
}
