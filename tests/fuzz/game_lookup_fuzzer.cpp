// The game-table lookups, by a key block from the fuzzer or by a key it gives directly, and the GBA table's
// text fields read as the fuzzer writes them.
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    check_lookup(find_by_key<mdGameEntry>, mdGameTable, mdGameTableSize, key, "MD");
    check_lookup(find_by_key<msxGameEntry>, msxGameTable, msxGameTableSize, key, "MSX");
    check_lookup(find_by_key<smsGameEntry>, smsGameTable, smsGameTableSize, key, "SMS");
    check_lookup(find_by_key<sfcGameEntry>, sfcGameTable, sfcGameTableSize, key, "SFC");
}

// The input as a NUL-terminated UTF-16 text, two bytes a character.
std::u16string utf16(const uint8_t* data, size_t size) {
    std::u16string text;
    for (size_t at = 0; at + 1 < size; at += 2)
        text.push_back(static_cast<char16_t>(data[at] | data[at + 1] << 8));
    return text;
}

void gba_fields(const std::u16string& text) {
    (void)gba_rom_size(text.c_str());
    const QString saveType = QString::fromUtf16(text.c_str());
    const GbaSaveRule& rule = gba_save_rule(saveType);
    const QString token = QString::fromUtf16(rule.token);
    if (!saveType.contains(token) || (token.isEmpty() && (rule.ramType != 0 || rule.ramSize != 0))) {
        std::fprintf(stderr, "GBA save rule \"%s\" for \"%s\"\n", token.toUtf8().constData(),
                     saveType.toUtf8().constData());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t key = 0;
    std::memcpy(&key, data, size < sizeof key ? size : sizeof key);
    look_up(key);
    look_up(crc32_calc(data, static_cast<unsigned>(size)));
    gba_fields(utf16(data, size));
    return 0;
}
