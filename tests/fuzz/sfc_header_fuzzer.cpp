// The SFC header rules over a key block from the fuzzer: the map mode and chip rules, the sizes and the
// title, and the decoding that joins them.
//
// Input: the end of the 8 KB key block (the header lies in its last 64 bytes); the bytes before it are zero.
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "readers/sfc_info.h"

namespace {

constexpr int kTitle = 0x1FC0;
constexpr int kTitleLength = 21;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "SFC header: %s\n", what);
        std::abort();
    }
}

bool power_of_two(uint32_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

void rules(uint8_t map, uint8_t chipType, uint8_t digit) {
    const SfcMapModeRule& mode = sfc_map_mode_rule(map);
    check((map & mode.mask) == mode.value, "the map mode rule matches its byte");
    check(!mode.modeOne || mode.hiRom, "a mode-one map is HiROM");

    const SfcChipRule& chip = sfc_chip_rule(chipType, mode.modeOne, digit);
    if (chip.chip != chipType)
        check(chip.generic && !chip.hiRom && !chip.superFx && chip.romSize == 0, "another chip's rule");
    check(chip.applies != SfcApplies::ModeOne || mode.modeOne, "a mode-one rule on a mode-one map only");
    check(chip.applies != SfcApplies::TitleDigit || chip.digit == digit, "a digit rule for its digit only");
    check(!chip.generic || chip.romSize == 0, "a generic rule names no size");
}

void sizes(uint8_t exponent, uint8_t ram) {
    const uint32_t rom = sfc_generic_rom_size(exponent);
    check(rom == 0 || (power_of_two(rom) && rom >= 0x20000), "the ROM size is 0 or 1 KB << 7 and more");
    check((rom != 0) == (exponent >= 7 && exponent < 22), "the ROM size where the exponent fits");
    const uint32_t bytes = sfc_ram_size(ram);
    check(bytes == 0 || (power_of_two(bytes) && bytes >= 2048), "the RAM size is 0 or 1 KB << 1 and more");
    check((bytes != 0) == (ram >= 1 && ram < 22), "the RAM size where the byte fits");
}

bool same(const SfcHeader& a, const SfcHeader& b) {
    return a.title == b.title && a.romSize == b.romSize && a.hiRom == b.hiRom && a.superFx == b.superFx &&
           a.superFxRamByte == b.superFxRamByte;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly the block, so that a read past it shows.
    std::vector<uint8_t> block(kSfcKeyBlockSize, 0);
    const size_t take = size < block.size() ? size : block.size();
    std::memcpy(block.data() + block.size() - take, data + size - take, take);

    rules(block[0x1FD5], block[0x1FD6], block[0x1FC9] & 0x0F);
    sizes(block[0x1FD7], block[0x1FD8]);

    const SfcHeader header = sfc_decode_header(block.data());
    check(header.romSize == 0 || header.romSize % 0x20000 == 0, "the ROM size is whole 128 KB");
    check(header.superFxRamByte == 5 || header.superFxRamByte == 6, "the SuperFX RAM byte");
    check(header.title.size() <= kTitleLength, "the title fits its field");

    // The title ends at its first zero byte: what follows it there changes nothing.
    const void* zero = std::memchr(block.data() + kTitle, 0, kTitleLength);
    if (zero) {
        const size_t cut = static_cast<const uint8_t*>(zero) - block.data();
        std::vector<uint8_t> changed = block;
        for (size_t at = cut + 1; at < kTitle + kTitleLength; ++at) {
            if (at != 0x1FC9)  // the digit byte picks a chip rule
                changed[at] ^= 0x5A;
        }
        check(same(sfc_decode_header(changed.data()), header), "bytes after the title's end change nothing");
    }
    // Only the header counts, not the code before it.
    std::vector<uint8_t> code = block;
    for (int at = 0; at < kTitle; ++at)
        code[at] ^= 0xFF;
    check(same(sfc_decode_header(code.data()), header), "bytes before the header change nothing");
    return 0;
}
