// The game-table lookups, by a key block from the fuzzer or by a key it gives directly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/crc.h"
#include "readers/readers.h"

namespace {

// The row found lies in the table, holds the key, and no earlier row does.
template <typename Entry>
void check_lookup(const Entry* (*find)(const Entry*, size_t, uint32_t), const Entry* table, size_t rows,
                  uint32_t key, const char* name) {
    const Entry* found = find(table, rows, key);
    const Entry* first = nullptr;
    for (size_t i = 0; i < rows && !first; ++i) {
        if (table[i].headerCrc == key)
            first = &table[i];
    }
    if (found != first) {
        std::fprintf(stderr, "%s lookup of 0x%08x\n", name, key);
        std::abort();
    }
}

void look_up(uint32_t key) {
    check_lookup(find_md_game, mdGameTable, mdGameTableSize, key, "MD");
    check_lookup(find_msx_game, msxGameTable, msxGameTableSize, key, "MSX");
    check_lookup(find_sms_game, smsGameTable, smsGameTableSize, key, "SMS");
    check_lookup(find_sfc_game, sfcGameTable, sfcGameTableSize, key, "SFC");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t key = 0;
    std::memcpy(&key, data, size < sizeof key ? size : sizeof key);
    look_up(key);
    look_up(crc32_calc(data, static_cast<unsigned>(size)));
    return 0;
}
