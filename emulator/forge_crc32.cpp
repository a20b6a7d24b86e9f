#include "emulator/forge_crc32.h"

#include <array>

namespace emu {

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

struct Tables {
    std::array<uint32_t, 256> forward{};
    std::array<uint8_t, 256>
        by_top_byte{};  // the index whose entry has this top byte (they are all distinct)
};

constexpr Tables make_tables() {
    Tables tables;
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ kPolynomial : crc >> 1;
        tables.forward[i] = crc;
        tables.by_top_byte[crc >> 24] = static_cast<uint8_t>(i);
    }
    return tables;
}

constexpr Tables kTables = make_tables();

uint32_t step(uint32_t reg, uint8_t byte) {
    return (reg >> 8) ^ kTables.forward[(reg ^ byte) & 0xFF];
}

// The register before a step that took byte and left reg.
uint32_t unstep(uint32_t reg, uint8_t byte) {
    const uint8_t index = kTables.by_top_byte[reg >> 24];
    return (((reg ^ kTables.forward[index]) << 8) | index) ^ byte;
}

}  // namespace

bool forge_crc32(uint8_t* buffer, size_t length, size_t position, uint32_t target) {
    if (buffer == nullptr || length < 4 || position > length - 4)
        return false;
    uint32_t before = 0xFFFFFFFFu;
    for (size_t i = 0; i < position; ++i)
        before = step(before, buffer[i]);

    uint32_t after = ~target;
    for (size_t i = length; i-- > position + 4;)
        after = unstep(after, buffer[i]);

    // Four bytes taken from register r leave what four zero bytes leave from r XOR those bytes.
    for (int i = 0; i < 4; ++i)
        after = unstep(after, 0);
    const uint32_t patch = after ^ before;
    for (int i = 0; i < 4; ++i)
        buffer[position + i] = static_cast<uint8_t>(patch >> (8 * i));
    return true;
}

}  // namespace emu
