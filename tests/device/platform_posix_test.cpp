// The POSIX backend on real folders, given to it as drives through ORVANE_DRIVES.
#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "device/device_link.h"
#include "device/platform.h"
#include "device/platform_posix.h"
#include "tests/device/byte_pattern.h"
#include "tests/support/temp_folder.h"

namespace {

// Builds an identity file image: zeros up to kIdentityOffset, then the id, then zeros for the rest
// of the 512 bytes past that offset. The id must fit in those 512 bytes, because memcpy does not
// check the length.
std::vector<uint8_t> identity_file(const std::string& id) {
    std::vector<uint8_t> bytes(kIdentityOffset + 512, 0);
    std::memcpy(bytes.data() + kIdentityOffset, id.data(), id.size());
    return bytes;
}

// The 64 KiB size of DUMP.ROM in the read tests. The end cases below, 0xFFF8, 0xF800 and 0x10000,
// are placed against this size.
constexpr size_t kDumpSize = 0x10000;

// Saves ORVANE_DRIVES before each test and restores or removes it afterwards. It also clears the
// device-link globals, so a letter, identity or label from one test cannot satisfy the checks of
// the next.
class PosixDrives : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("ORVANE_DRIVES");
        // Records whether the variable existed as well as its value, so TearDown can tell an unset
        // variable from an empty one.
        had_old_ = old != nullptr;
        if (old)
            old_ = old;
        // A g_drive_letter of zero means no device has been chosen. The read and command calls
        // below act on whatever letter is set here.
        g_drive_letter = 0;
        std::memset(g_device_id, 0, sizeof g_device_id);
        std::memset(g_volume_label, 0, sizeof g_volume_label);
    }
    void TearDown() override {
        if (had_old_)
            ::setenv("ORVANE_DRIVES", old_.c_str(), 1);
        else
            ::unsetenv("ORVANE_DRIVES");
        g_drive_letter = 0;
    }
    // The backend rereads this list on each query, as the last checks of
    // ListedFoldersAreRemovableDrives show. Setting it therefore takes effect at once.
    void drives(const std::string& list) { ::setenv("ORVANE_DRIVES", list.c_str(), 1); }

    platform::Backend& os() { return platform::native(); }

    TempFolder dir_;

private:
    bool had_old_ = false;
    std::string old_;
};

// Letters are not case-sensitive: h lists as H. A trailing slash is accepted. A folder that does
// not exist (J) gives no drive.
TEST_F(PosixDrives, ListedFoldersAreRemovableDrives) {
    std::filesystem::create_directories(dir_ / "READER");
    std::filesystem::create_directories(dir_ / "other");
    drives("G=" + dir_.path() + "/READER/,h=" + (dir_ / "other") + ",J=" + (dir_ / "missing"));
    // Bit n of the mask is letter 'A'+n. For example, G is bit 6, which is 0x40.
    const uint32_t bit_g = 1u << ('G' - 'A'), bit_h = 1u << ('H' - 'A'), bit_j = 1u << ('J' - 'A');

    const uint32_t bits = os().logical_drives();
    // Only the G, H and J bits are compared, so any real drives the host reports do not matter.
    EXPECT_EQ(bits & (bit_g | bit_h | bit_j), bit_g | bit_h);
    EXPECT_TRUE(os().is_removable('G'));
    EXPECT_FALSE(os().is_removable('J'));
    // The buffer starts as "stale" to prove the call overwrites it. The label is the folder's base
    // name, with the trailing slash of G's path dropped.
    char label[256] = "stale";
    ASSERT_TRUE(os().volume_label('G', label, sizeof label));
    EXPECT_STREQ(label, "READER");
    // A 4-byte buffer gets three characters and the terminator: the label is truncated and the
    // call still succeeds.
    char small[4];
    ASSERT_TRUE(os().volume_label('G', small, sizeof small));
    EXPECT_STREQ(small, "REA");
    EXPECT_FALSE(os().volume_label('J', label, sizeof label));

    ::unsetenv("ORVANE_DRIVES");
    // Once the variable is gone the listed letters disappear, because nothing is kept from the
    // earlier queries.
    EXPECT_EQ(os().logical_drives() & (bit_g | bit_h), 0u);
    EXPECT_FALSE(os().is_removable('G'));
}

// With letter 0, open_dump_device searches the drives. E holds no identity file and is passed
// over. G's O-DRIVER.DMP supplies the device id from kIdentityOffset, and the folder name supplies
// the label.
TEST_F(PosixDrives, SearchFindsTheDeviceFolder) {
    dir_.write("STICK/notes.txt", "not the device");
    dir_.write("READER/O-DRIVER.DMP", identity_file("GEN_PCB02_FW310"));
    drives("E=" + (dir_ / "STICK") + ",G=" + (dir_ / "READER"));

    ASSERT_EQ(open_dump_device(0, nullptr), 1);
    EXPECT_EQ(g_drive_letter, 'G');
    EXPECT_STREQ(g_volume_label, "READER");
    EXPECT_STREQ(reinterpret_cast<const char*>(g_device_id), "GEN_PCB02_FW310");
}

TEST_F(PosixDrives, PositionedReadsOfTheDataFile) {
    dir_.write("READER/DUMP.ROM", pattern(kDumpSize));
    drives("G=" + (dir_ / "READER"));
    g_drive_letter = 'G';

    // Each case gives the requested length, the offset, the expected return value, the file
    // position that buf[0] must hold, and how many bytes of buf come from the file.
    const struct {
        unsigned len;
        int offset;
        int result;
        size_t first;      // file position of buf[0]
        unsigned present;  // bytes of buf that lie inside the file; the rest must be zero
    } cases[] = {
        {16, 0x8000, 16, 0x8000, 16},
        {1, 0xFFD8, 1, 0xFFD8, 1},
        {1023, 0x4000 + 1023, 1023, 0x4000 + 1023, 1023},
        {1024, 0, 1024, 0, 1024},
        {4096, 0x2400, 4096, 0x2400, 4096},
        {2048, 0x2401, 2048, 0x2400, 2048},  // a large read starts at the 1 KB boundary below
        {16, 0xFFF8, 8, 0xFFF8, 8},          // the 2 KB block runs past the end of the file: a short read
        {3072, 0xF800, 2048, 0xF800, 2048},  // a short large read returns what it got
        {1024, 0x10000, 0, 0x10000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.len << " bytes at 0x" << std::hex << c.offset);
        std::vector<uint8_t> buf(c.len, 0xEE);
        EXPECT_EQ(read_dump(c.offset, buf.data(), c.len), c.result);
        // A full read is checked over all len bytes. A short read is checked only over the count
        // it returned, so the 0xEE fill beyond that count is not examined.
        const unsigned filled = c.result == static_cast<int>(c.len) ? c.len : static_cast<unsigned>(c.result);
        for (unsigned i = 0; i < filled; ++i) {
            ASSERT_EQ(buf[i], i < c.present ? byte_at(c.first + i) : 0) << "byte " << i;
        }
    }
    uint8_t buf[16];
    // A file that does not exist on the drive reads as 0 bytes rather than as an error.
    EXPECT_EQ(read_device_file("G:\\NONE.ROM", buf, sizeof buf, 0), 0);
    g_drive_letter = 'Q';
    // Q is not in the drive list, so the read returns 0.
    EXPECT_EQ(read_dump(0, buf, sizeof buf), 0);
}

// Direct reads through buffers that are and are not aligned, at offsets and lengths off the block size,
// and the cache-dropping read that stands in where direct I/O is refused.
TEST_F(PosixDrives, DirectAndCacheDroppingReads) {
    // The file lies outside any listed drive. Both readers take a directory descriptor plus a
    // path, and AT_FDCWD makes the path relative to the working directory.
    const std::string file = dir_.write("DUMP.ROM", pattern(kDumpSize));
    // The buffer is aligned to 4096 and sized for the largest read (0x4000), plus room for a
    // 512-byte misalignment and the guard byte at buf[c.result]. It is static so it does not sit
    // on the stack.
    alignas(4096) static uint8_t storage[0x4000 + 4096];
    const struct {
        uint64_t offset;
        size_t len;
        long result;
    } cases[] = {
        {0, 4096, 4096},
        {0x1000, 0x4000, 0x4000},
        {1, 100, 100},
        {1024, 1024, 1024},
        {0x3000 - 5, 10, 10},        // across a block boundary
        {kDumpSize - 10, 4096, 10},  // past the end
        {kDumpSize, 512, 0},
        {kDumpSize + 4096, 512, 0},
        {0x800, 0, 0},
    };
    using Reader = long (*)(int, const char*, uint64_t, void*, size_t);
    const struct {
        const char* name;
        Reader read;
    } readers[] = {{"direct", platform::posix::read_direct},
                   {"dropping cache", platform::posix::read_dropping_cache}};

    // This probes once with an aligned buffer. If the file system reports kDirectRefused, the
    // whole test is skipped rather than failed.
    if (platform::posix::read_direct(AT_FDCWD, file.c_str(), 0, storage, 4096) ==
        platform::posix::kDirectRefused) {
        GTEST_SKIP() << "the file system under " << dir_.path() << " refuses direct I/O";
    }
    for (const auto& reader : readers) {
        // Offsets 1 and 512 from the 4096 alignment check that both readers return the same bytes
        // whatever the alignment of the caller's buffer.
        for (size_t misalign : {size_t{0}, size_t{1}, size_t{512}}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(testing::Message() << reader.name << ", buffer +" << misalign << ", " << c.len
                                                << " bytes at " << c.offset);
                uint8_t* buf = storage + misalign;
                std::memset(storage, 0xEE, sizeof storage);
                ASSERT_EQ(reader.read(AT_FDCWD, file.c_str(), c.offset, buf, c.len), c.result);
                for (long i = 0; i < c.result; ++i)
                    ASSERT_EQ(buf[i], byte_at(c.offset + i)) << "byte " << i;
                // The byte just after the returned count must still be 0xEE: a reader writes
                // nothing beyond what it reports.
                ASSERT_EQ(buf[c.result], 0xEE) << "written past the count";
                if (misalign) {
                    ASSERT_EQ(storage[misalign - 1], 0xEE) << "written before the buffer";
                }
            }
        }
        // A missing file gives -1 from both readers, unlike read_dump, which reports failure as 0.
        EXPECT_EQ(reader.read(AT_FDCWD, (dir_ / "missing").c_str(), 0, storage, 512), -1) << reader.name;
    }
}

// CMD.CMD starts at 4096 bytes. After each send it is exactly as long as the request, so nothing
// of an earlier, longer write is left behind.
TEST_F(PosixDrives, CommandFileIsTruncatedToEachRequest) {
    const std::string command = dir_.write("READER/CMD.CMD", std::vector<uint8_t>(4096, 0xAB));
    drives("G=" + (dir_ / "READER"));
    g_drive_letter = 'G';

    uint8_t sectors[2 * kSectorSize] = {};
    sectors[1] = 0x13;
    sectors[2] = 0x01;
    // send_command returns the number of bytes written: both sectors, 1024.
    EXPECT_EQ(send_command(sectors, sizeof sectors), 1024);
    EXPECT_EQ(read_file(command).size(), 1024u);

    // The CommandSector overload seals the sector before writing it. Byte 0 becomes 0x5A, and the
    // last two bytes become 0x1A and 0xB6 for this content.
    CommandSector sector;
    sector[1] = 0x13;
    sector[2] = 0x01;
    EXPECT_EQ(send_command(sector), 512);
    const std::vector<uint8_t> sent = read_file(command);
    ASSERT_EQ(sent.size(), 512u);
    EXPECT_EQ(sent[0], 0x5A);
    EXPECT_EQ(sent[510], 0x1A);
    EXPECT_EQ(sent[511], 0xB6);

    // A zero-length send still truncates the file to 0 bytes and returns 0. The file itself is
    // kept.
    EXPECT_EQ(send_command(sectors, 0), 0);
    EXPECT_TRUE(std::filesystem::exists(command));
    EXPECT_EQ(read_file(command).size(), 0u);

    g_drive_letter = 'Q';
    // With an unlisted letter the command cannot be written, and 0 is returned.
    EXPECT_EQ(send_command(sector), 0);
}

// Writing 100000 bytes over a 200000-byte file leaves only the new bytes. Afterwards the folder
// holds game.bin alone, so no temporary file is left over.
TEST_F(PosixDrives, LocalSaves) {
    const std::vector<uint8_t> dump = pattern(100000);
    const std::string target = dir_ / "game.bin";
    dir_.write("game.bin", std::vector<uint8_t>(200000, 0xAB));
    EXPECT_EQ(write_local_file(target.c_str(), dump.data(), static_cast<unsigned>(dump.size())), 100000);
    EXPECT_EQ(read_file(target), dump);
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"game.bin"});

    // A save over a link replaces the file it points at; an existing file keeps its mode.
    ::chmod(target.c_str(), 0600);
    const std::string link = dir_ / "link.bin";
    ASSERT_EQ(::symlink("game.bin", link.c_str()), 0);
    const std::vector<uint8_t> second = pattern(5000);
    // The write goes through the link to game.bin. The link stays a link, and the target keeps the
    // 0600 mode set above.
    EXPECT_EQ(write_local_file(link.c_str(), second.data(), static_cast<unsigned>(second.size())), 5000);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(target), second);
    struct stat info;
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ::unlink(link.c_str());

    // When the parent folder is missing, the save returns 0 and creates no folder.
    const std::string nowhere = dir_ / "missing/game.bin";
    EXPECT_EQ(write_local_file(nowhere.c_str(), dump.data(), static_cast<unsigned>(dump.size())), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

// A file size limit makes the save stop part-way, as a full disk would; root is not stopped by permissions.
TEST_F(PosixDrives, SaveThatFailsPartWayLeavesTheFolderAsItWas) {
    // A 256 KiB dump against a 64 KiB file-size limit, so the write must fail part-way through.
    const std::vector<uint8_t> dump = pattern(256 * 1024);
    const std::string older = "an older dump, kept whole";
    const std::string target = dir_ / "game.bin";
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an older file" : "a new file");
        if (existing)
            dir_.write("game.bin", older);
        // The limit is set in a forked child so that the test process itself is not limited.
        // Ignoring SIGXFSZ makes the over-limit write fail with an error instead of ending the
        // child. The child exits 0 if the save reported failure, 1 if it claimed success, and 2 if
        // the limit could not be set.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{64 * 1024, 64 * 1024};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(2);
            const int written =
                write_local_file(target.c_str(), dump.data(), static_cast<unsigned>(dump.size()));
            ::_exit(written == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not report the failure";
        // After the failure, the older file must be intact and the only name in the folder. In the
        // new-file pass, which runs first, the folder must stay empty.
        if (existing) {
            EXPECT_EQ(read_file(target), std::vector<uint8_t>(older.begin(), older.end()));
            EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"game.bin"});
        } else {
            EXPECT_TRUE(names_in(dir_.path()).empty());
        }
    }
}

}  // namespace

#endif  // _WIN32
