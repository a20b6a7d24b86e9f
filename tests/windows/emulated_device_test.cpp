// The device link through the Win32 backend to orvane-emu, which run_under_wine.sh mounts over G:'s
// folder with an MD cartridge whose image it puts at L:\cartridge.bin and whose first 8 KB it hands over
// as KARVEX_EMU_CRC32, the CRC-32 computed on Linux. KARVEX_EMU_SKIP says why the case cannot run.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/device_link.h"

namespace {

constexpr unsigned kFirst = 8192;

std::vector<uint8_t> first_bytes(const wchar_t* name, unsigned count) {
    std::vector<uint8_t> bytes(count);
    const HANDLE file =
        ::CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD got = 0;
    if (file == INVALID_HANDLE_VALUE || !::ReadFile(file, bytes.data(), count, &got, nullptr))
        got = 0;
    if (file != INVALID_HANDLE_VALUE)
        ::CloseHandle(file);
    bytes.resize(got);
    return bytes;
}

TEST(EmulatedDevice, MdSelectThenTheCartridgeFirst8KB) {
    if (const char* reason = std::getenv("KARVEX_EMU_SKIP"))
        GTEST_SKIP() << reason;
    const char* linux_crc = std::getenv("KARVEX_EMU_CRC32");
    ASSERT_NE(linux_crc, nullptr) << "run through run_under_wine.sh, which mounts the emulated device";
    const std::vector<uint8_t> rom = first_bytes(L"L:\\cartridge.bin", kFirst);
    ASSERT_EQ(rom.size(), kFirst);

    g_drive_letter = 0;
    ASSERT_EQ(open_dump_device(0, nullptr), 1);
    EXPECT_EQ(g_drive_letter, 'G');
    EXPECT_STREQ(reinterpret_cast<const char*>(g_device_id), "GEN_PCB02_FW310");

    // Before the select nothing drives the bus, so the read also shows that the command got through.
    std::vector<uint8_t> data(kFirst, 0);
    ASSERT_EQ(read_dump(0, data.data(), kFirst), static_cast<int>(kFirst));
    EXPECT_EQ(data, std::vector<uint8_t>(kFirst, 0xFF));

    CommandSector select;
    select[1] = 0x13;
    select[2] = 0x01;
    ASSERT_EQ(send_command(select), 512);
    ASSERT_EQ(read_dump(0, data.data(), kFirst), static_cast<int>(kFirst));
    EXPECT_EQ(data, rom);
    EXPECT_EQ(crc32_calc(data.data(), kFirst), std::strtoul(linux_crc, nullptr, 16));
    g_drive_letter = 0;
}

}  // namespace
