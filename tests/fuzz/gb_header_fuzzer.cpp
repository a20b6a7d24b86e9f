// The GB header decoding over header bytes from the fuzzer: the logo test, the title cut and the three
// tables' lookups.
//
// Input: the start of the 8 KB the Info reads (the header lies at 0x100-0x14F); the rest is zero.
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "readers/gb_reader.h"

namespace {

constexpr size_t kTitleAt = 0x134;
constexpr size_t kTitleLength = 16;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "GB header: %s\n", what);
        std::abort();
    }
}

bool same(const GbHeader& a, const GbHeader& b) {
    return a.logo == b.logo && a.title == b.title && a.mmcType == b.mmcType && a.romSize == b.romSize &&
           a.ramSize == b.ramSize;
}

template <typename T, size_t N>
bool one_of(const T (&values)[N], T value) {
    return std::find(std::begin(values), std::end(values), value) != std::end(values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::array<uint8_t, kGbHeaderSize> bytes{};
    std::memcpy(bytes.data(), data, std::min(size, bytes.size()));
    const GbHeader header = gb_decode_header(bytes);

    check(header.logo == std::equal(gbLogo.begin(), gbLogo.end(), bytes.begin() + 0x104), "the logo test");
    check(header.mmcType >= 0 && header.mmcType <= 4, "the controller is one the Dump knows");
    static const int roms[] = {32768, 65536, 131072, 262144, 524288, 1048576, 2097152, 4194304, 8388608};
    check(one_of(roms, header.romSize), "the ROM size is one the settings offer");
    static const int rams[] = {0, 512, 2048, 8192, 32768, 65536, 131072, 262144, 1048576, 2097152};
    check(one_of(rams, header.ramSize), "the RAM size is one the settings offer");
    check(header.title.size() <= static_cast<int>(kTitleLength), "the title fits its field");

    // The title ends at its first zero byte; nothing but the header's bytes counts.
    std::array<uint8_t, kGbHeaderSize> changed = bytes;
    const size_t cut = strnlen(reinterpret_cast<const char*>(bytes.data() + kTitleAt), kTitleLength);
    for (size_t at = kTitleAt + cut + 1; at < kTitleAt + kTitleLength; ++at)
        changed[at] ^= 0x5A;
    for (size_t at = 0x150; at < changed.size(); ++at)
        changed[at] ^= 0xFF;
    check(same(gb_decode_header(changed), header), "bytes outside the decoded fields change nothing");
    return 0;
}
