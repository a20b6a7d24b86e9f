/*
 * Checks the emulated Device over an MdCartridge holding a 256 KiB pattern ROM. With a Rig in
 * place, the real device-link calls (open_dump_device, read_dump, send_command) reach the device
 * as drive G. The device serves an identity file and a data file, takes 512-byte sealed command
 * sectors, and can record its traffic as trace lines, reads, commands and rejections. Faults such
 * as failing or short reads, failing command writes, unplugging and a cut identity file are
 * planned by call number, and each must affect only the calls it is planned for.
 */
#include "emulator/device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "device/device_link.h"
#include "emulator/md_cartridge.h"
#include "emulator/rig.h"
#include "tests/support/emulator_commands.h"

namespace emu {
namespace {

using ::testing::ElementsAre;

// A 256 KiB ROM, 256 << 10 bytes, filled with a pattern.
const std::vector<uint8_t> kRom = pattern_rom(256u << 10);

// The buffer is prefilled with 0xEE so that bytes a read did not fill stay visible. The return
// value is ignored.
std::vector<uint8_t> data_at(uint32_t offset, unsigned len) {
    std::vector<uint8_t> out(len, 0xEE);
    read_dump(static_cast<int>(offset), out.data(), len);
    return out;
}

// offset + len must stay within the 256 KiB of kRom.
std::vector<uint8_t> rom_at(uint32_t offset, unsigned len) {
    return std::vector<uint8_t>(kRom.begin() + offset, kRom.begin() + offset + len);
}

struct MdRig : ::testing::Test {
    Rig rig{std::make_unique<MdCartridge>(kRom)};
};

TEST_F(MdRig, TheDeviceLinkFindsTheDeviceAndReadsItsFiles) {
    ASSERT_EQ(open_dump_device(0, nullptr), 1);
    EXPECT_EQ(g_drive_letter, 'G');
    EXPECT_STREQ(reinterpret_cast<const char*>(g_device_id), "GEN_PCB02_FW310");
    EXPECT_STREQ(g_volume_label, "ORVANE");

    // The identity file: 64 KiB of zeros but the identity at 0x8000.
    std::vector<uint8_t> identity(kIdentityFileSize + 16, 0xEE);
    // The buffer is 16 bytes longer than the file, so the return value shows the read stops at the
    // file's size.
    EXPECT_EQ(rig.device().read_file(kIdentityFile, 0, identity.data(), identity.size()), kIdentityFileSize);
    const std::string text = "GEN_PCB02_FW310";
    for (size_t at = 0; at < kIdentityFileSize; ++at) {
        // For positions before kIdentityAt this difference wraps around, but the at >= kIdentityAt
        // test comes first, so the wrapped value is never used.
        const size_t in_text = at - kIdentityAt;
        const uint8_t expected = at >= kIdentityAt && in_text < text.size() ? text[in_text] : 0;
        ASSERT_EQ(identity[at], expected) << "identity file byte " << at;
    }

    // The data file ends at 8 MiB.
    std::vector<uint8_t> tail(2048);
    // A read that straddles the 8 MiB end returns the 1024 bytes before it. A read at the end
    // returns 0, and a file the device lacks returns -1.
    EXPECT_EQ(rig.device().read_file(kDataFile, kDataFileSize - 1024, tail.data(), tail.size()), 1024);
    EXPECT_EQ(rig.device().read_file(kDataFile, kDataFileSize, tail.data(), tail.size()), 0);
    EXPECT_EQ(rig.device().file_size(kDataFile), kDataFileSize);
    EXPECT_EQ(rig.device().read_file("OTHER.TXT", 0, tail.data(), tail.size()), -1);
}

TEST_F(MdRig, TheIdentityIsCutToSixteenCharacters) {
    // A 20-character identity is cut to its first 16 characters when read back through the link.
    rig.device().set_identity("MSX_0123456789ABCDEF");
    ASSERT_EQ(open_dump_device(0, nullptr), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_device_id)), "MSX_0123456789AB");
}

TEST_F(MdRig, TheRecordHoldsTheTrafficInOrder) {
    ASSERT_EQ(open_dump_device(0, nullptr), 1);
    send({0x13, 0x01});
    data_at(0, 8192);
    data_at(0x1005, 3);
    send({0x0F, 0x03, 0x52, 0x7F, 0x00, 0x00, 0x01});
    // The 8192-byte read reaches the device as a single read. The 3 bytes at 0x1005 arrive as 2048
    // bytes from the 1 KB boundary at 0x1000. The identity read at open is traced too.
    EXPECT_THAT(rig.device().trace(),
                ElementsAre("read O-DRIVER.DMP 0x8000 2048", "command 13 01", "read DUMP.ROM 0x0 8192",
                            "read DUMP.ROM 0x1000 2048", "command 0F 03 52 7F 00 00 01"));
    // reads() lists only the data-file reads; the identity read is excluded.
    EXPECT_THAT(rig.device().reads(), ElementsAre(Read{0, 8192}, Read{0x1000, 2048}));
    ASSERT_EQ(rig.device().commands().size(), 2u);
    EXPECT_EQ(rig.device().commands()[0], sealed({0x13, 0x01}));
}

// What a test does to a sealed 13 01 sector before it is written.
struct RejectCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
    Rejection why;
};

// A device left running (orvane-emu) keeps no record, or its memory grows with every read; whoever watches
// still sees each event as it happens.
TEST(Device, KeepsTheRecordOnlyWhenAsked) {
    // This device is built without a Rig. Its observer receives each event whether or not the
    // record is being kept.
    Device device(std::make_unique<MdCartridge>(kRom));
    std::vector<std::string> seen;
    device.set_observer([&](const Event& event) { seen.push_back(describe(event)); });
    std::vector<uint8_t> chunk(4096);
    const std::vector<uint8_t> md = sealed({0x13, 0x01});
    EXPECT_EQ(device.write_command(md.data(), md.size()), 512);
    EXPECT_EQ(device.read_file(kDataFile, 0, chunk.data(), chunk.size()), 4096);
    EXPECT_THAT(seen, ElementsAre("command 13 01", "read DUMP.ROM 0x0 4096"));
    EXPECT_TRUE(device.traffic().empty());

    device.keep_traffic(true);
    EXPECT_EQ(device.read_file(kDataFile, 4096, chunk.data(), chunk.size()), 4096);
    EXPECT_THAT(device.trace(), ElementsAre("read DUMP.ROM 0x1000 4096"));
    device.keep_traffic(false);
    // Switching recording off also drops what was recorded.
    EXPECT_TRUE(device.traffic().empty()) << "a record no one asks for is dropped";
}

// For every spoiled sector, the write still reports its full length. No mode is selected, so data
// reads 0xFF, and no command is recorded. Exactly one rejection holds the reason and the bytes as
// written.
TEST_F(MdRig, RejectedSectorsChangeNothingAndAreRecorded) {
    const RejectCase cases[] = {
        {"wrong letter", [](std::vector<uint8_t>& s) { s[0] = 'z'; }, Rejection::wrong_letter},
        {"wrong seal", [](std::vector<uint8_t>& s) { s[511] ^= 1; }, Rejection::wrong_seal},
        {"changed after sealing", [](std::vector<uint8_t>& s) { s[3] = 1; }, Rejection::wrong_seal},
        {"seal at the wrong end", [](std::vector<uint8_t>& s) { std::swap(s[510], s[511]); },
         Rejection::wrong_seal},
        {"incomplete", [](std::vector<uint8_t>& s) { s.resize(511); }, Rejection::incomplete},
    };
    ASSERT_EQ(open_dump_device(0, nullptr), 1);
    for (const RejectCase& c : cases) {
        rig.device().clear_traffic();
        std::vector<uint8_t> sector = sealed({0x13, 0x01});
        c.spoil(sector);
        EXPECT_EQ(rig.device().write_command(sector.data(), sector.size()), static_cast<long>(sector.size()))
            << c.name;
        EXPECT_EQ(data_at(0, 16), std::vector<uint8_t>(16, 0xFF)) << c.name;
        EXPECT_TRUE(rig.device().commands().empty()) << c.name;
        const auto rejected = rig.device().rejected();
        ASSERT_EQ(rejected.size(), 1u) << c.name;
        EXPECT_EQ(rejected[0].why, c.why) << c.name;
        EXPECT_EQ(rejected[0].bytes, sector) << c.name;
    }
}

// A write is split into 512-byte sectors. The trailing 100 bytes (0x5A and 99 zeros) form an
// incomplete sector, traced with bytes 1–2 as 00 00.
TEST_F(MdRig, AWriteOfSeveralSectorsIsSeveralCommands) {
    ASSERT_EQ(open_dump_device(0, nullptr), 1);
    std::vector<uint8_t> write = sealed({0x13, 0x01});
    std::vector<uint8_t> spoiled = sealed({0x12, 0x01});
    spoiled[510] ^= 0xFF;
    write.insert(write.end(), spoiled.begin(), spoiled.end());
    write.push_back(0x5A);
    write.insert(write.end(), 99, 0);
    EXPECT_EQ(rig.device().write_command(write.data(), write.size()), static_cast<long>(write.size()));
    EXPECT_THAT(rig.device().trace(), ElementsAre("read O-DRIVER.DMP 0x8000 2048", "command 13 01",
                                                  "rejected wrong-seal 12 01", "rejected incomplete 00 00"));
    EXPECT_EQ(data_at(0, 64), rom_at(0, 64)) << "the good sector took effect, the spoiled one did not";

    // Two good sectors in one write: the second wins.
    const std::vector<uint8_t> first = sealed({0x13, 0x01});
    std::vector<uint8_t> both = sealed({0x12, 0x01});
    both.insert(both.begin(), first.begin(), first.end());
    rig.device().write_command(both.data(), both.size());
    EXPECT_EQ(data_at(0, 64), std::vector<uint8_t>(64, 0xFF));

    // send_command with no sector truncates the file and sends nothing.
    rig.device().clear_traffic();
    // A null, zero-length send reaches the device as nothing at all.
    EXPECT_EQ(send_command(nullptr, 0), 0);
    EXPECT_TRUE(rig.device().traffic().empty());
}

// Overrides show even before a mode is chosen: byte 5 reads 0x42 while its neighbour reads 0xFF.
// After 13 01, ROM bytes and overrides sit side by side, and clearing the overrides restores the
// ROM.
TEST_F(MdRig, OverriddenBytesShowInEveryMode) {
    rig.device().override_byte(5, 0x42);
    rig.device().override_byte(0x1000, 0x43);
    ASSERT_EQ(open_dump_device(0, nullptr), 1);
    EXPECT_EQ(data_at(4, 2), (std::vector<uint8_t>{0xFF, 0x42}));
    send({0x13, 0x01});
    EXPECT_EQ(data_at(4, 2), (std::vector<uint8_t>{kRom[4], 0x42}));
    EXPECT_EQ(data_at(0x1000, 2), (std::vector<uint8_t>{0x43, kRom[0x1001]}));
    rig.device().clear_overrides();
    EXPECT_EQ(data_at(4, 2), rom_at(4, 2));
}

// Four 1 KB reads of the data file after MD mode, with one fault set.
struct ReadFaultCase {
    const char* name;
    std::function<void(Device&)> inject;
    std::vector<int> results;
};

// The pair is {n, only}: the fault starts at the n-th read of the file and hits only that read
// when the flag is true, or every read from then on when it is false. A short read returns the
// given count. Faults planned for the identity file leave data reads alone.
TEST_F(MdRig, ReadFaultsHitThePlannedReads) {
    const ReadFaultCase cases[] = {
        {"none", [](Device&) {}, {1024, 1024, 1024, 1024}},
        {"failing from the 2nd",
         [](Device& d) {
             d.fail_reads({2, false});
         },
         {1024, 0, 0, 0}},
        {"failing only the 2nd",
         [](Device& d) {
             d.fail_reads({2, true});
         },
         {1024, 0, 1024, 1024}},
        {"short from the 3rd",
         [](Device& d) {
             d.short_reads({3, false}, 100);
         },
         {1024, 1024, 100, 100}},
        {"short only the 1st",
         [](Device& d) {
             d.short_reads({1, true}, 0);
         },
         {0, 1024, 1024, 1024}},
        {"failing identity reads",
         [](Device& d) {
             d.fail_reads({1, false}, kIdentityFile);
         },
         {1024, 1024, 1024, 1024}},
    };
    ASSERT_EQ(open_dump_device(0, nullptr), 1);
    send({0x13, 0x01});
    for (const ReadFaultCase& c : cases) {
        rig.device().clear_faults();
        c.inject(rig.device());
        std::vector<int> results;
        for (int i = 0; i < 4; ++i) {
            std::vector<uint8_t> chunk(1024, 0xEE);
            results.push_back(read_dump(i * 1024, chunk.data(), 1024));
            const size_t got = results.back();
            EXPECT_TRUE(std::equal(chunk.begin(), chunk.begin() + got, kRom.begin() + i * 1024)) << c.name;
            EXPECT_EQ(std::count(chunk.begin() + got, chunk.end(), 0xEE), 1024 - static_cast<long>(got))
                << c.name;
        }
        EXPECT_EQ(results, c.results) << c.name;
    }
    rig.device().clear_traffic();
    // Both faults are planned for the first read. That read fails, and the short fault does not
    // move on to the next read, which comes back whole.
    rig.device().fail_reads({1, true});
    rig.device().short_reads({1, true}, 10);
    data_at(0, 1024);
    data_at(0, 1024);
    EXPECT_THAT(rig.device().trace(), ElementsAre("read DUMP.ROM 0x0 1024 failed", "read DUMP.ROM 0x0 1024"));
}

TEST_F(MdRig, AFailedCommandWriteHasNoEffect) {
    ASSERT_EQ(open_dump_device(0, nullptr), 1);
    rig.device().clear_traffic();
    // The first command write fails and returns 0, and the mode stays unset. The next write
    // succeeds. fail_command_writes({2, false}) lets one more write through, 12 01, and fails
    // every write after it.
    rig.device().fail_command_writes({1, true});
    EXPECT_EQ(send({0x13, 0x01}), 0);
    EXPECT_EQ(data_at(0, 16), std::vector<uint8_t>(16, 0xFF));
    EXPECT_EQ(send({0x13, 0x01}), 512);
    EXPECT_EQ(data_at(0, 16), rom_at(0, 16));
    rig.device().fail_command_writes({2, false});
    EXPECT_EQ(send({0x12, 0x01}), 512);
    EXPECT_EQ(send({0x13, 0x01}), 0);
    EXPECT_EQ(send({0x12, 0x01}), 0);
    EXPECT_EQ(data_at(0, 16), std::vector<uint8_t>(16, 0xFF));
    EXPECT_THAT(
        rig.device().trace(),
        ElementsAre("failed-write 13 01", "read DUMP.ROM 0x0 2048", "command 13 01", "read DUMP.ROM 0x0 2048",
                    "command 12 01", "failed-write 13 01", "failed-write 12 01", "read DUMP.ROM 0x0 2048"));
}

TEST_F(MdRig, AnUnpluggedDeviceLosesItsLetter) {
    ASSERT_EQ(open_dump_device(0, nullptr), 1);
    // The command and one read still get through. After that the drive is gone: no letters are
    // reported, reads leave the buffer untouched, sends return 0, and the failed search resets
    // g_drive_letter to 0.
    rig.device().unplug_after(2);
    EXPECT_EQ(send({0x13, 0x01}), 512);
    EXPECT_EQ(data_at(0, 16), rom_at(0, 16));
    EXPECT_EQ(platform::current().logical_drives(), 0u);
    EXPECT_EQ(data_at(0, 16), std::vector<uint8_t>(16, 0xEE));
    EXPECT_EQ(send({0x13, 0x01}), 0);
    EXPECT_EQ(open_dump_device(g_drive_letter, nullptr), 0);
    EXPECT_EQ(open_dump_device(0, nullptr), 0);
    EXPECT_EQ(g_drive_letter, 0);

    // After plug_in, G is back and the MD mode has held. The identity file was read only by the
    // two successful opens.
    rig.device().plug_in();
    EXPECT_EQ(platform::current().logical_drives(), 1u << ('G' - 'A'));
    ASSERT_EQ(open_dump_device(0, nullptr), 1);
    EXPECT_EQ(data_at(0, 16), rom_at(0, 16)) << "the cartridge keeps its mode over the unplugging";
    EXPECT_EQ(rig.device().reads(kIdentityFile).size(), 2u) << "an unplugged device sees no traffic";
}

struct IdentityCase {
    const char* name;
    std::function<void(Device&)> change;
    int found;
    const char* identity;
};

TEST_F(MdRig, AMissingOrShortIdentityFile) {
    // The cases run in order on the same device. Cutting the file inside the identity yields the
    // partial "GEN_", and the last case restores the full size.
    const IdentityCase cases[] = {
        {"missing", [](Device& d) { d.remove_identity_file(); }, 0, ""},
        {"ends inside the identity", [](Device& d) { d.set_identity_file_size(kIdentityAt + 4); }, 1, "GEN_"},
        {"ends before the identity", [](Device& d) { d.set_identity_file_size(0x4000); }, 0, ""},
        {"back in full", [](Device& d) { d.set_identity_file_size(kIdentityFileSize); }, 1,
         "GEN_PCB02_FW310"},
    };
    for (const IdentityCase& c : cases) {
        rig.device().clear_faults();
        c.change(rig.device());
        // Cleared before each case, so an identity from the previous case cannot satisfy the
        // check.
        std::memset(g_device_id, 0, sizeof g_device_id);
        EXPECT_EQ(open_dump_device(0, nullptr), c.found) << c.name;
        EXPECT_STREQ(reinterpret_cast<const char*>(g_device_id), c.identity) << c.name;
    }
}

TEST_F(MdRig, ReadersOnSeveralThreadsAreAllRecorded) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this] {
            std::vector<uint8_t> chunk(1024);
            for (int i = 0; i < 50; ++i) {
                rig.device().write_command(sealed({0x13, 0x01}).data(), kSector);
                rig.device().read_file(kDataFile, 0, chunk.data(), chunk.size());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // 4 threads × 50 loops × (one command + one read) gives 400 traffic entries and 200 commands,
    // none lost while the threads run together.
    EXPECT_EQ(rig.device().traffic().size(), 400u);
    EXPECT_EQ(rig.device().commands().size(), 200u);
}

}  // namespace
}  // namespace emu
