/*
 * Tests forge_crc32, which rewrites four bytes at a given position so that crc32_calc over the
 * whole buffer gives a chosen target. Each success is checked twice: once against the target CRC,
 * and once to confirm that every byte outside the four-byte slot is unchanged. Positions whose
 * four bytes would not fit in the buffer must be refused, and a refused call must leave the buffer
 * as it was.
 */
#include "emulator/forge_crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "device/crc.h"

namespace emu {
namespace {

TEST(ForgeCrc32, HitsRandomTargetsAtSeveralPositions) {
    // The fixed seed makes every run forge the same buffers and targets, so a failure can be
    // reproduced.
    std::mt19937 random(2024);
    for (size_t length : {4u, 5u, 8192u, 65536u + 3}) {
        std::vector<uint8_t> buffer(length);
        for (uint8_t& byte : buffer)
            byte = static_cast<uint8_t>(random());
        // Covers the start, a middle point and the last slot; the middle is length/2 - 2 +
        // length%2, e.g. 0 for length 4, 1 for 5, 4094 for 8192 and 32768 for 65539.
        for (size_t position : {size_t{0}, length / 2 - 2 + length % 2, length - 4}) {
            const uint32_t target = static_cast<uint32_t>(random());
            std::vector<uint8_t> forged = buffer;
            ASSERT_TRUE(forge_crc32(forged.data(), length, position, target));
            EXPECT_EQ(crc32_calc(forged.data(), static_cast<unsigned>(length)), target)
                << "length " << length << " position " << position;
            // Removing the same four bytes from the forged and the original buffer lets one
            // comparison prove nothing else was touched.
            forged.erase(forged.begin() + position, forged.begin() + position + 4);
            std::vector<uint8_t> rest = buffer;
            rest.erase(rest.begin() + position, rest.begin() + position + 4);
            EXPECT_EQ(forged, rest) << "only the four bytes change";
        }
    }
}

TEST(ForgeCrc32, RefusesBytesOutsideTheBuffer) {
    std::vector<uint8_t> buffer(16, 0x11);
    // With 16 bytes the last four-byte slot starts at 12, so 13 (bytes 13 to 16) already runs one
    // byte past the end.
    for (size_t position : {13u, 16u, 1000u}) {
        EXPECT_FALSE(forge_crc32(buffer.data(), buffer.size(), position, 0x12345678u));
    }
    // A length of 3 cannot hold the four bytes even at position 0.
    EXPECT_FALSE(forge_crc32(buffer.data(), 3, 0, 0));
    EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0x11));
}

}  // namespace
}  // namespace emu
