/*
 * Checks the CRC-32 and CRC-16 routines against known check values for the nine ASCII digits, an
 * empty input and 8 KB of 0xFF, and spot-checks the CRC-16 lookup table.
 */
#include "device/crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

const uint8_t* digits() {
    return reinterpret_cast<const uint8_t*>("123456789");
}

// Check values: the catalogue of parametrised CRC algorithms (CRC-32/ISO-HDLC, CRC-16/XMODEM).
TEST(Crc, CheckValues) {
    EXPECT_EQ(crc32_calc(digits(), 9), 0xCBF43926u);
    EXPECT_EQ(crc16_calc(digits(), 9), 0x31C3);
    EXPECT_EQ(crc32_calc(nullptr, 0), 0u);
    const std::vector<uint8_t> ones(8192, 0xFF);
    EXPECT_EQ(crc32_calc(ones.data(), 8192), 0xB4293435u);
}

// Entry 0 stays zero and entry 1 is the polynomial itself; entry 255 checks a value built from
// several shifts.
TEST(Crc, Crc16TableFollowsThePolynomial) {
    EXPECT_EQ(crc16Table[0], 0x0000);
    EXPECT_EQ(crc16Table[1], 0x1021);
    EXPECT_EQ(crc16Table[255], 0x1EF0);
}

}  // namespace
