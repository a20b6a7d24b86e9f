// The GBA game-code key over header bytes from the fuzzer, and the search of the game table for it.
//
// Input: the start of the 1 KB header (the game code lies at 0xAC-0xAF); the rest is zero.
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "readers/gba_reader.h"

namespace {

constexpr size_t kGameCodeAt = 0xAC;
constexpr size_t kGameCodeLength = 4;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "GBA key: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::array<uint8_t, kGbaHeaderSize> header{};
    std::memcpy(header.data(), data, std::min(size, header.size()));
    const QString key = gba_game_key(header);

    check(key.size() <= static_cast<int>(kGameCodeLength), "the key fits the game code");
    check(!key.contains(QChar(0)), "the key ends at the first zero byte");
    std::array<uint8_t, kGbaHeaderSize> changed = header;
    const size_t cut = strnlen(reinterpret_cast<const char*>(header.data() + kGameCodeAt), kGameCodeLength);
    for (size_t at = 0; at < changed.size(); ++at) {
        if (at < kGameCodeAt || at > kGameCodeAt + cut)
            changed[at] ^= 0xA5;
    }
    check(gba_game_key(changed) == key, "only the game code up to its zero byte counts");

    // Every row that holds a key that is not empty, once, in table order.
    const std::vector<const gbaGameEntry*> found = gba_find_games(gbaGameTable, gbaGameTableSize, key);
    size_t next = 0;
    for (size_t row = 0; row < gbaGameTableSize; ++row) {
        const bool holds = !key.isEmpty() && QString::fromUtf16(gbaGameTable[row].codes).contains(key);
        const bool listed = next < found.size() && found[next] == &gbaGameTable[row];
        check(holds == listed, "the rows found are the rows that hold the key");
        next += listed ? 1 : 0;
    }
    check(next == found.size(), "nothing outside the table is found");
    check(!key.isEmpty() || found.empty(), "an empty key matches nothing");
    return 0;
}
