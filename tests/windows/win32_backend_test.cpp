// The Win32 backend on the drives that run_under_wine.sh lays out: C: removable, D: none, E: removable
// "EMPTY", F: fixed "FIXED", G: removable "ORVANE", L: fixed, for local saves.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "device/device_link.h"
#include "device/platform.h"
#include "tests/device/byte_pattern.h"

namespace {

// A device file as the identity probe reads it: zeros up to kIdentityOffset, then id, then zeros,
// so the id ends in a NUL inside the 512 bytes that follow.
std::vector<uint8_t> identity_file(const char* id) {
    std::vector<uint8_t> bytes(kIdentityOffset + 512, 0);
    std::memcpy(bytes.data() + kIdentityOffset, id, std::strlen(id));
    return bytes;
}

// Through the wide-character calls, apart from the code under test.
bool put_file(const std::wstring& name, const std::vector<uint8_t>& bytes) {
    // CREATE_ALWAYS truncates any existing file, so afterwards the file holds exactly bytes.
    const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD wrote = 0;
    // An empty vector skips WriteFile and leaves an empty file; otherwise a short write counts as
    // a failure.
    const bool ok = bytes.empty() ||
                    (::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) &&
                     wrote == bytes.size());
    // The handle is closed even after a failed write, and a failed close also fails the call.
    return ::CloseHandle(file) && ok;
}

bool exists(const std::wstring& name) {
    return ::GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<uint8_t> file_bytes(const std::wstring& name) {
    std::vector<uint8_t> bytes;
    const HANDLE file =
        ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    uint8_t chunk[65536];
    DWORD got = 0;
    // Reads 64 KB at a time until ReadFile reports zero bytes or fails; a file that cannot be
    // opened gives an empty vector.
    while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    ::CloseHandle(file);
    return bytes;
}

// The names in a folder ("L:\\"), sorted, without "." and "..".
std::vector<std::wstring> names_in(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    // folder must end in a backslash, because the wildcard is appended directly.
    const HANDLE search = ::FindFirstFileW((folder + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// Empties a drive's folder, so each test starts from the layout alone.
void clear(const std::wstring& folder) {
    for (const std::wstring& name : names_in(folder)) {
        // .windows-label is kept, so the drive still has it from one test to the next.
        if (name != L".windows-label")
            ::DeleteFileW((folder + name).c_str());
    }
}

uint32_t bit(char letter) {
    // Bit 0 is 'A', so 'C' gives 1 << 2 = 4.
    return 1u << (letter - 'A');
}

// Page-aligned memory from the system, so that reads into it can go straight to the file.
class PageBuffer {
public:
    // VirtualAlloc returns memory starting on a page boundary; a caller adds an offset to get()
    // when it wants a misaligned buffer.
    explicit PageBuffer(size_t size)
        : data_(static_cast<uint8_t*>(
              ::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {}
    ~PageBuffer() { ::VirtualFree(data_, 0, MEM_RELEASE); }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    uint8_t* get() const { return data_; }

private:
    uint8_t* data_;
};

class Win32Drives : public ::testing::Test {
protected:
    // C: keeps its other files and loses only the device file; the drive letter, id and label are
    // zeroed so no test inherits what an earlier one found.
    void SetUp() override {
        for (const wchar_t* folder : {L"E:\\", L"F:\\", L"G:\\", L"L:\\"})
            clear(folder);
        ::DeleteFileW(L"C:\\O-DRIVER.DMP");
        g_drive_letter = 0;
        std::memset(g_device_id, 0, sizeof g_device_id);
        std::memset(g_volume_label, 0, sizeof g_volume_label);
    }
    // The letter is reset again so a later test does not start with G: already chosen.
    void TearDown() override {
        ::DeleteFileW(L"C:\\O-DRIVER.DMP");
        g_drive_letter = 0;
    }

    platform::Backend& os() { return platform::native(); }
};

TEST_F(Win32Drives, LettersTypesAndLabels) {
    const uint32_t drives = os().logical_drives();
    // Masking to these six letters ignores other drives the host maps; D: must be absent and the
    // other five present.
    EXPECT_EQ(drives & (bit('C') | bit('D') | bit('E') | bit('F') | bit('G') | bit('L')),
              bit('C') | bit('E') | bit('F') | bit('G') | bit('L'));

    const struct {
        char letter;
        bool removable;
        const char* label;  // null: not asked
    } cases[] = {
        {'C', true, nullptr},  {'D', false, nullptr}, {'E', true, "EMPTY"},
        {'F', false, "FIXED"}, {'G', true, "ORVANE"}, {'L', false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letter);
        EXPECT_EQ(os().is_removable(c.letter), c.removable);
        if (c.label) {
            // The buffer is prefilled so that a call which reported success without writing a
            // label still fails the string check.
            char label[256] = "stale";
            EXPECT_TRUE(os().volume_label(c.letter, label, sizeof label));
            EXPECT_STREQ(label, c.label);
        }
    }
}

TEST_F(Win32Drives, SearchFromDOnTakesTheRemovableDevice) {
    ASSERT_TRUE(put_file(L"C:\\O-DRIVER.DMP", identity_file("GEN_ON_DRIVE_C")));
    ASSERT_TRUE(put_file(L"F:\\O-DRIVER.DMP", identity_file("GEN_ON_FIXED_F")));
    ASSERT_TRUE(put_file(L"G:\\O-DRIVER.DMP", identity_file("GEN_PCB02_FW310")));

    // What makes the search meaningful: C: would pass, and F: holds a readable identity.
    EXPECT_EQ(probe_drive('C', nullptr), 1);
    uint8_t id[kIdentityLength] = {};
    // The identity reads back from F:, so F:'s 0 below is not down to a missing or unreadable
    // file.
    EXPECT_EQ(read_device_file("F:\\O-DRIVER.DMP", id, sizeof id, kIdentityOffset), 16);
    EXPECT_EQ(std::memcmp(id, "GEN_ON_FIXED_F", 14), 0);
    EXPECT_EQ(probe_drive('F', nullptr), 0);
    // E: is removable but holds no device file.
    EXPECT_EQ(probe_drive('E', nullptr), 0);

    // The search passes over C: even though C: alone would pass, and settles on G:, filling in the
    // letter, the label and the id.
    ASSERT_EQ(open_dump_device(0, nullptr), 1);
    EXPECT_EQ(g_drive_letter, 'G');
    EXPECT_STREQ(g_volume_label, "ORVANE");
    EXPECT_STREQ(reinterpret_cast<const char*>(g_device_id), "GEN_PCB02_FW310");
    // Opening the known drive again with the prefix "GEN" of its id also succeeds.
    EXPECT_EQ(open_dump_device(g_drive_letter, reinterpret_cast<const uint8_t*>("GEN")), 1);

    // Unplugged: nothing from D: on passes, and the next operation searches again.
    ASSERT_TRUE(::DeleteFileW(L"G:\\O-DRIVER.DMP"));
    g_drive_letter = 0;
    // With G:'s file gone, no drive from D: on passes, so the open fails and the letter stays 0.
    EXPECT_EQ(open_dump_device(0, nullptr), 0);
    EXPECT_EQ(g_drive_letter, 0);
}

TEST_F(Win32Drives, UncachedReadsOfTheDataFile) {
    constexpr size_t kDumpSize = 0x40000;
    // byte_at gives the expected value at any file position of this pattern.
    ASSERT_TRUE(put_file(L"G:\\DUMP.ROM", pattern(kDumpSize)));
    g_drive_letter = 'G';

    // result can be less than len and first can be below offset: 3072 bytes asked 2048 before the
    // end give 2048, and an offset of 0x2401 gives data from 0x2400.
    const struct {
        unsigned len;
        int offset;
        int result;
        size_t first;      // file position of buf[0]
        unsigned present;  // bytes of buf inside the file; the rest of a small read is zero
    } cases[] = {
        {16, 0x8000, 16, 0x8000, 16},  // through the 2 KB block
        {1, 0xFFD8, 1, 0xFFD8, 1},
        {1023, 0x4000 + 1023, 1023, 0x4000 + 1023, 1023},
        {1024, 0, 1024, 0, 1024},
        {0x20000, 0x20000, 0x20000, 0x20000, 0x20000},  // 128 KB
        {2048, 0x2401, 2048, 0x2400, 2048},             // a large read starts at the 1 KB boundary below
        {16, kDumpSize - 8, 8, kDumpSize - 8, 8},       // the block runs past the end of the file
        {3072, kDumpSize - 2048, 2048, kDumpSize - 2048, 2048},
    };
    // Room for the 128 KB case plus the one-byte shift, rounded up to a page.
    PageBuffer storage(0x20000 + 4096);
    // Each case runs once into a page-aligned buffer and once one byte past it.
    for (size_t misalign : {size_t{0}, size_t{1}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.len << " bytes at 0x" << std::hex << c.offset << ", buffer +" << misalign);
            uint8_t* buf = storage.get() + misalign;
            // 0xEE marks bytes the read did not write.
            std::memset(buf, 0xEE, c.len);
            ASSERT_EQ(read_dump(c.offset, buf, c.len), c.result);
            // Only the first result bytes are checked; present lets a case expect zeros after the
            // file's own bytes.
            for (int i = 0; i < c.result; ++i)
                ASSERT_EQ(buf[i], i < static_cast<int>(c.present) ? byte_at(c.first + i) : 0) << "byte " << i;
        }
    }

    // The backend at any offset and length, as the seam allows.
    const struct {
        uint32_t offset;
        size_t len;
        // The count the backend returns is capped by the end of the file: 4096 bytes asked one
        // byte before the end give 1, and a read at the end gives 0.
        long result;
    } raw[] = {{1000, 100, 100},         {511, 2, 2},         {0x1FF, 0x10002, 0x10002},
               {kDumpSize - 1, 4096, 1}, {kDumpSize, 512, 0}, {0x800, 0, 0}};
    for (const auto& c : raw) {
        SCOPED_TRACE(testing::Message() << c.len << " bytes at " << c.offset);
        // Three bytes past a page boundary, so the buffer is not aligned, and neither are the odd
        // offsets 511 and 0x1FF.
        uint8_t* buf = storage.get() + 3;
        // One byte more than len is marked, so the check below catches a write past the count.
        std::memset(buf, 0xEE, c.len + 1);
        ASSERT_EQ(os().read_uncached("G:\\DUMP.ROM", c.offset, buf, c.len), c.result);
        for (long i = 0; i < c.result; ++i)
            ASSERT_EQ(buf[i], byte_at(c.offset + i)) << "byte " << i;
        EXPECT_EQ(buf[c.result], 0xEE) << "written past the count";
    }

    uint8_t buf[16];
    // A missing file reads as 0 through read_device_file but as -1 straight from the backend.
    EXPECT_EQ(read_device_file("G:\\NONE.ROM", buf, sizeof buf, 0), 0);
    EXPECT_EQ(os().read_uncached("G:\\NONE.ROM", 0, buf, sizeof buf), -1);
    // Q: is not in the layout, so read_dump on it returns 0.
    g_drive_letter = 'Q';
    EXPECT_EQ(read_dump(0, buf, sizeof buf), 0);
}

TEST_F(Win32Drives, CommandFileCreatedTruncatedAndWritten) {
    g_drive_letter = 'G';
    // Two sectors, 1024 bytes: the first is left zero and the second carries the bytes set below.
    uint8_t sectors[2 * kSectorSize] = {};
    sectors[kSectorSize + 1] = 0x13;
    sectors[kSectorSize + 2] = 0x01;
    ASSERT_FALSE(exists(L"G:\\CMD.CMD"));
    // The file does not exist yet, so send_command creates it and writes both sectors whole.
    EXPECT_EQ(send_command(sectors, sizeof sectors), 1024);
    EXPECT_EQ(file_bytes(L"G:\\CMD.CMD"), std::vector<uint8_t>(sectors, sectors + sizeof sectors));

    // A longer file of 0xAB is in place, and the one-sector send must cut it to 512 bytes.
    ASSERT_TRUE(put_file(L"G:\\CMD.CMD", std::vector<uint8_t>(4096, 0xAB)));
    CommandSector sector;
    sector[1] = 0x13;
    sector[2] = 0x01;
    EXPECT_EQ(send_command(sector), 512);
    const std::vector<uint8_t> sent = file_bytes(L"G:\\CMD.CMD");
    ASSERT_EQ(sent.size(), 512u);
    // Bytes 0, 510 and 511 were not set here, so they show what the sent sector holds beyond the
    // two chosen bytes.
    EXPECT_EQ(sent[0], 0x5A);
    EXPECT_EQ(sent[1], 0x13);
    EXPECT_EQ(sent[510], 0x1A);
    EXPECT_EQ(sent[511], 0xB6);

    // A zero-length send returns 0 yet still leaves the file, truncated to nothing.
    EXPECT_EQ(send_command(sectors, 0), 0);
    EXPECT_TRUE(exists(L"G:\\CMD.CMD"));
    EXPECT_TRUE(file_bytes(L"G:\\CMD.CMD").empty());

    // With the letter on a drive outside the layout, nothing is written and 0 comes back.
    g_drive_letter = 'Q';
    EXPECT_EQ(send_command(sector), 0);
}

TEST_F(Win32Drives, LocalSavesUnderAnyName) {
    const std::vector<uint8_t> dump = pattern(100000);
    const unsigned size = static_cast<unsigned>(dump.size());
    // UTF-8, as the Dump frame hands it over: L:\カートリッジ 吸い出し (Ω).bin
    const char* utf8 =
        "L:\\\xE3\x82\xAB\xE3\x83\xBC\xE3\x83\x88\xE3\x83\xAA\xE3\x83\x83\xE3\x82\xB8 "
        "\xE5\x90\xB8\xE3\x81\x84\xE5\x87\xBA\xE3\x81\x97 (\xCE\xA9).bin";
    const std::wstring wide = L"\u30AB\u30FC\u30C8\u30EA\u30C3\u30B8 \u5438\u3044\u51FA\u3057 (\u03A9).bin";
    // Finding the file under its wide spelling shows the UTF-8 bytes were turned into that UTF-16
    // name.
    EXPECT_EQ(write_local_file(utf8, dump.data(), size), 100000);
    EXPECT_EQ(file_bytes(L"L:\\" + wide), dump);

    // Over a longer file: the older bytes do not show past the new end.
    ASSERT_TRUE(put_file(L"L:\\game.bin", std::vector<uint8_t>(300000, 0xAB)));
    EXPECT_EQ(write_local_file("L:\\game.bin", dump.data(), size), 100000);
    // The 300000 bytes of 0xAB become exactly the 100000 written.
    EXPECT_EQ(file_bytes(L"L:\\game.bin"), dump);
    // No other entry is left in the folder beside the two saved names.
    EXPECT_EQ(names_in(L"L:\\"), (std::vector<std::wstring>{L"game.bin", wide}));

    // A missing folder makes the save return 0, and the folder is not created.
    EXPECT_EQ(write_local_file("L:\\missing\\game.bin", dump.data(), size), 0);
    EXPECT_FALSE(exists(L"L:\\missing"));
    EXPECT_EQ(write_local_file("L:\\bad \xFF name.bin", dump.data(), size), 0);  // not UTF-8
    // Neither failed save left a file behind.
    EXPECT_EQ(names_in(L"L:\\"), (std::vector<std::wstring>{L"game.bin", wide}));
}

// What a save makes of an existing file: attributes kept, a read-only file refused, a hard-linked file
// written in place under all its names.
TEST_F(Win32Drives, SavesOverEachKindOfTarget) {
    // older is twice the dump's size, so a save that left the old tail in place would show
    // leftover 0xAB bytes.
    const std::vector<uint8_t> older(200000, 0xAB);
    const std::vector<uint8_t> dump = pattern(100000);
    enum Kind { kPlain, kHardLink, kHeldSharingWrites };
    const struct {
        const char* name;
        Kind kind;
        DWORD attributes;
        bool saved;
    } cases[] = {
        {"a plain file", kPlain, FILE_ATTRIBUTE_ARCHIVE, true},
        {"a hidden file stays hidden", kPlain, FILE_ATTRIBUTE_HIDDEN, true},
        {"a hidden system file stays both", kPlain, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, true},
        {"a read-only file is refused", kPlain, FILE_ATTRIBUTE_READONLY, false},
        {"a hard-linked file is written under both names", kHardLink, FILE_ATTRIBUTE_ARCHIVE, true},
        // Nothing may replace it, but a plain write may write into it.
        {"a file another program holds open, sharing writes but no deletion", kHeldSharingWrites,
         FILE_ATTRIBUTE_HIDDEN, true},
    };
    // Only these three attributes are compared; the archive bit, which a write can set, is left
    // out.
    const DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Attributes go back to normal first, because DeleteFileW in clear refuses a read-only
        // file left by the previous case.
        for (const wchar_t* name : {L"L:\\game.bin", L"L:\\other.bin"})
            ::SetFileAttributesW(name, FILE_ATTRIBUTE_NORMAL);
        clear(L"L:\\");
        ASSERT_TRUE(put_file(L"L:\\game.bin", older));
        std::vector<std::wstring> names{L"game.bin"};
        if (c.kind == kHardLink) {
            // other.bin shares game.bin's data, so only a save written in place gives both names
            // the dump.
            ASSERT_TRUE(::CreateHardLinkW(L"L:\\other.bin", L"L:\\game.bin", nullptr));
            names.push_back(L"other.bin");
        }
        ASSERT_TRUE(::SetFileAttributesW(L"L:\\game.bin", c.attributes));
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.kind == kHeldSharingWrites) {
            // Without FILE_SHARE_DELETE, the file cannot be deleted or replaced while this handle
            // is open, yet write access is still shared.
            held = ::CreateFileW(L"L:\\game.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }

        // A read-only target returns 0 and keeps the older bytes; every other case returns the
        // full count.
        EXPECT_EQ(write_local_file("L:\\game.bin", dump.data(), static_cast<unsigned>(dump.size())),
                  c.saved ? 100000 : 0);
        if (held != INVALID_HANDLE_VALUE)
            ::CloseHandle(held);
        EXPECT_EQ(file_bytes(L"L:\\game.bin"), c.saved ? dump : older);
        if (c.kind == kHardLink) {
            EXPECT_EQ(file_bytes(L"L:\\other.bin"), dump);
        }
        // Hidden, system and read-only come out of the save as they were set.
        EXPECT_EQ(::GetFileAttributesW(L"L:\\game.bin") & kKept, c.attributes & kKept);
        // The folder holds exactly the names the case created, and no other.
        EXPECT_EQ(names_in(L"L:\\"), names);
    }
    // Attributes are reset so that the next test's clear can delete these files.
    for (const wchar_t* name : {L"L:\\game.bin", L"L:\\other.bin"})
        ::SetFileAttributesW(name, FILE_ATTRIBUTE_NORMAL);
}

// Memory whose last part cannot be read, so that a write from it fails once the file exists, as on a full
// disk.
class TornBuffer {
public:
    // Only the first 64 KB can be read; the second 64 KB is made inaccessible, so a write of
    // size() bytes runs into protected memory partway through.
    static constexpr size_t kReadable = 65536;
    TornBuffer()
        : data_(static_cast<uint8_t*>(
              ::VirtualAlloc(nullptr, 2 * kReadable, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {
        std::memset(data_, 0x5A, kReadable);
        DWORD old = 0;
        ::VirtualProtect(data_ + kReadable, kReadable, PAGE_NOACCESS, &old);
    }
    ~TornBuffer() { ::VirtualFree(data_, 0, MEM_RELEASE); }
    TornBuffer(const TornBuffer&) = delete;
    TornBuffer& operator=(const TornBuffer&) = delete;
    const uint8_t* get() const { return data_; }
    // The full 128 KB, so the write always reaches the inaccessible half.
    unsigned size() const { return 2 * kReadable; }

private:
    uint8_t* data_;
};

TEST_F(Win32Drives, FailedSaveLeavesTheFolderAsItWas) {
    const std::vector<uint8_t> older(5000, 0x0D);
    const std::vector<uint8_t> dump = pattern(100000);
    TornBuffer torn;
    enum Failure { kWriteFails, kTargetHeldOpen };
    const struct {
        const char* name;
        Failure failure;
        bool existing;
        bool hard_linked = false;  // written in place, and so left empty
    } cases[] = {
        {"the write fails, no older file", kWriteFails, false},
        {"the write fails over an older file", kWriteFails, true},
        {"the older file is held open by another program", kTargetHeldOpen, true},
        {"the write fails over a hard-linked file", kWriteFails, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear(L"L:\\");
        if (c.existing) {
            ASSERT_TRUE(put_file(L"L:\\game.bin", older));
        }
        if (c.hard_linked) {
            ASSERT_TRUE(::CreateHardLinkW(L"L:\\other.bin", L"L:\\game.bin", nullptr));
        }
        if (c.failure == kWriteFails) {
            // The write reaches the inaccessible half and fails, so the save returns 0.
            EXPECT_EQ(write_local_file("L:\\game.bin", torn.get(), torn.size()), 0);
        } else {
            // Without FILE_SHARE_DELETE nothing may replace it.
            const HANDLE held = ::CreateFileW(L"L:\\game.bin", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
            // The save cannot replace the held file, so it returns 0.
            EXPECT_EQ(write_local_file("L:\\game.bin", dump.data(), static_cast<unsigned>(dump.size())), 0);
            ::CloseHandle(held);
        }
        if (c.hard_linked) {
            // Writing in place emptied the shared data before the failure, so both names show an
            // empty file.
            EXPECT_TRUE(file_bytes(L"L:\\game.bin").empty());
            EXPECT_TRUE(file_bytes(L"L:\\other.bin").empty());
            EXPECT_EQ(names_in(L"L:\\"), (std::vector<std::wstring>{L"game.bin", L"other.bin"}));
        } else if (c.existing) {
            // The older file keeps its bytes and no other name appears.
            EXPECT_EQ(file_bytes(L"L:\\game.bin"), older);
            EXPECT_EQ(names_in(L"L:\\"), std::vector<std::wstring>{L"game.bin"});
        } else {
            // With no older file, a failed save leaves the folder empty.
            EXPECT_TRUE(names_in(L"L:\\").empty());
        }
    }
}

}  // namespace
