// Positioned reads and sealed commands of the device link, over in-memory volumes.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "device/device_link.h"
#include "device/memory_backend.h"
#include "tests/device/byte_pattern.h"

namespace {

using platform::BytesFile;
using platform::MemoryBackend;
using platform::Volume;
using platform::VolumeFile;

// A data file that records every read and write and delivers byte_at(position).
class RecordingFile : public VolumeFile {
public:
    // One call to read: the file position, the length and the buffer address, so a test can tell a
    // read into the caller's buffer from one into a block buffer.
    struct Read {
        uint32_t offset;
        size_t len;
        const void* buf;
    };
    // Records the call before failing, so a failed read still counts; otherwise fills at most
    // deliver bytes with byte_at of their file position and returns how many.
    long read(uint32_t offset, void* buf, size_t len) override {
        reads.push_back({offset, len, buf});
        if (fail)
            return -1;
        const size_t count = deliver < len ? deliver : len;
        for (size_t i = 0; i < count; ++i)
            static_cast<uint8_t*>(buf)[i] = byte_at(offset + i);
        return static_cast<long>(count);
    }
    // Keeps a copy of every write's bytes; a failing file still records them and returns -1.
    long write(const void* buf, size_t len) override {
        const auto* bytes = static_cast<const uint8_t*>(buf);
        writes.emplace_back(bytes, bytes + len);
        return fail ? -1 : static_cast<long>(len);
    }

    std::vector<Read> reads;
    std::vector<std::vector<uint8_t>> writes;
    // The most bytes a read may give; the default, all bits set, serves every read whole.
    size_t deliver = ~size_t{0};
    bool fail = false;
};

// Each test sees drive G with a recording DUMP.ROM and CMD.CMD and g_drive_letter set to G;
// TearDown clears the letter so later tests start without a drive.
class DeviceLink : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = std::make_shared<RecordingFile>();
        command_ = std::make_shared<RecordingFile>();
        backend_.add_volume('G', Volume{true, "ORVANE", false, {{"DUMP.ROM", data_}, {"CMD.CMD", command_}}});
        g_drive_letter = 'G';
    }
    void TearDown() override { g_drive_letter = 0; }

    MemoryBackend backend_;
    // Installs backend_ for the fixture's lifetime; being declared after backend_, it is built
    // after it and destroyed before it.
    platform::ScopedBackend installed_{backend_};
    std::shared_ptr<RecordingFile> data_;
    std::shared_ptr<RecordingFile> command_;
};

// A small read fetches the 2 KB block at the 1 KB boundary at or below its offset and copies its
// window out, so 1 byte at 0xFFD8 reads 2048 bytes from 0xFC00 and takes block byte 0x3D8. A read
// of 1 KB or more reads its own length from that boundary, so 2048 bytes asked at 0x2401 begin
// with file byte 0x2400.
TEST_F(DeviceLink, ReadPositionsAndCopies) {
    const struct {
        unsigned len;
        int offset;
        uint32_t position;  // where the file is read
        size_t read_len;
        uint32_t first;  // file position of buf[0]
    } cases[] = {
        {16, 0x8000, 0x8000, 2048, 0x8000},
        {1, 0xFFD8, 0xFC00, 2048, 0xFFD8},
        {1023, 0x4000 + 1023, 0x4000, 2048, 0x4000 + 1023},  // block bytes 1023-2045
        {1024, 0, 0, 1024, 0},
        {4096, 0x2400, 0x2400, 4096, 0x2400},
        {2048, 0x2401, 0x2400, 2048, 0x2400},  // a large read starts at the 1 KB boundary below
        {5, 0x1000405, 0x400, 2048, 0x405},    // the boundary is taken within the low 24 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.len << " bytes at 0x" << std::hex << c.offset);
        data_->reads.clear();
        // The 0xEE fill shows any byte the read did not write.
        std::vector<uint8_t> buf(c.len, 0xEE);
        EXPECT_EQ(read_dump(c.offset, buf.data(), c.len), static_cast<int>(c.len));
        ASSERT_EQ(data_->reads.size(), 1u);
        EXPECT_EQ(data_->reads[0].offset, c.position);
        EXPECT_EQ(data_->reads[0].len, c.read_len);
        // Reads of 1 KB and more go straight into the caller's buffer.
        EXPECT_EQ(data_->reads[0].buf == buf.data(), c.len >= 1024);
        for (unsigned i = 0; i < c.len; ++i)
            ASSERT_EQ(buf[i], byte_at(c.first + i)) << "byte " << i;
    }
}

// A small read counts only the bytes of its window that the 2 KB block read delivered, so a short
// device read shows as one; the rest of the window is zero.
TEST_F(DeviceLink, ShortAndFailedReads) {
    // Traced windows: 16 bytes at 0x83F8 are bytes 0x3F8 to 0x407 of the block at 0x8000, so a
    // file delivering 1024 bytes covers only the first 8; one byte at 0xFFD8 is block byte 0x3D8,
    // so 0x3D8 delivered bytes stop just short of it and 0x3D9 reach it.
    const struct {
        const char* name;
        int offset;
        unsigned len;
        size_t deliver;  // bytes the file gives from where it is read
        bool fail;
        int result;
        unsigned filled;  // bytes of buf from the file
        uint8_t rest;     // what the rest of buf holds
    } cases[] = {
        {"a small read served whole", 0x8000, 16, 16, false, 16, 16, 0},
        {"a small read served short", 0x8000, 16, 3, false, 3, 3, 0},
        {"a small read at the end of the file", 0x8000, 16, 0, false, 0, 0, 0},
        {"a byte beyond what the block delivered", 0xFFD8, 1, 100, false, 0, 0, 0},
        {"a byte just beyond the block's end", 0xFFD8, 1, 0x3D8, false, 0, 0, 0},
        {"a byte at the block's last delivered byte", 0xFFD8, 1, 0x3D9, false, 1, 1, 0},
        {"a window across the 1 KB boundary, cut at it", 0x83F8, 16, 1024, false, 8, 8, 0},
        {"a window that ends one byte short", 0x4000 + 1023, 1023, 2045, false, 1022, 1022, 0},
        {"a window that ends at the last byte", 0x4000 + 1023, 1023, 2046, false, 1023, 1023, 0},
        {"a large read served short", 0x8000, 1024, 700, false, 700, 700, 0xEE},
        {"a failed small read", 0x8000, 16, 0, true, 0, 0, 0xEE},
        {"a failed large read", 0x8000, 1024, 0, true, 0, 0, 0xEE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data_->deliver = c.deliver;
        data_->fail = c.fail;
        // A rest of 0 means the small read cleared its window; 0xEE means the read left buf
        // untouched, as large and failed reads do.
        std::vector<uint8_t> buf(c.len, 0xEE);
        EXPECT_EQ(read_dump(c.offset, buf.data(), c.len), c.result);
        for (unsigned i = 0; i < c.len; ++i) {
            const uint8_t want = i < c.filled ? byte_at(static_cast<size_t>(c.offset) + i) : c.rest;
            ASSERT_EQ(buf[i], want) << "byte " << i;
        }
    }
}

// A null buffer returns 0 before any file read, at either size; a missing file or a drive the
// backend lacks reads as 0 bytes.
TEST_F(DeviceLink, ReadsThatNeverReachTheFile) {
    EXPECT_EQ(read_dump(0, nullptr, 16), 0);
    EXPECT_EQ(read_dump(0, nullptr, 1024), 0);
    EXPECT_TRUE(data_->reads.empty());
    uint8_t buf[16];
    EXPECT_EQ(read_device_file("G:\\MISSING.ROM", buf, sizeof buf, 0), 0);
    EXPECT_EQ(read_device_file("Q:\\DUMP.ROM", buf, sizeof buf, 0), 0);
}

TEST_F(DeviceLink, CommandsAreSealedAndSentInOneWrite) {
    // Sector 0: only the 0x5A that send_command writes. Sector 1: the MD mode select.
    uint8_t sectors[2 * kSectorSize] = {};
    sectors[kSectorSize + 1] = 0x13;
    sectors[kSectorSize + 2] = 0x01;
    // The return is the count of bytes written, here both 512-byte sectors.
    EXPECT_EQ(send_command(sectors, sizeof sectors), 1024);

    const struct {
        size_t at;
        uint8_t seal_high, seal_low;
    } seals[] = {{0, 0x0A, 0xCA}, {kSectorSize, 0x1A, 0xB6}};
    // Each sector gets 0x5A at byte 0 and a two-byte seal in its last two bytes, and that sealed
    // buffer is exactly what goes out in the single write.
    for (const auto& s : seals) {
        EXPECT_EQ(sectors[s.at], 0x5A);
        EXPECT_EQ(sectors[s.at + 510], s.seal_high) << "sector at " << s.at;
        EXPECT_EQ(sectors[s.at + 511], s.seal_low) << "sector at " << s.at;
    }
    ASSERT_EQ(command_->writes.size(), 1u);
    EXPECT_EQ(command_->writes[0], std::vector<uint8_t>(sectors, sectors + sizeof sectors));
}

TEST_F(DeviceLink, CommandSectorOverloadSendsOneSector) {
    CommandSector sector;
    sector[1] = 0x13;
    sector[2] = 0x01;
    // The same bytes as sector 1 above, so the same seal, sent as one 512-byte write.
    EXPECT_EQ(send_command(sector), 512);
    EXPECT_EQ(sector[0], 0x5A);
    EXPECT_EQ(sector[510], 0x1A);
    EXPECT_EQ(sector[511], 0xB6);
    ASSERT_EQ(command_->writes.size(), 1u);
    EXPECT_EQ(command_->writes[0].size(), 512u);
}

// CMD.CMD first holds 512 bytes of 0xAB, so finding it empty afterwards shows the zero-length send
// truncated it.
TEST_F(DeviceLink, EmptyCommandTruncatesTheCommandFile) {
    auto old = std::make_shared<BytesFile>(std::vector<uint8_t>(512, 0xAB));
    backend_.volume('G')->files["CMD.CMD"] = old;
    EXPECT_EQ(send_command(nullptr, 0), 0);
    EXPECT_TRUE(old->bytes().empty());
}

// A write the file refuses, a drive the backend lacks and no drive letter at all each give 0.
TEST_F(DeviceLink, FailedCommandWritesReturnZero) {
    CommandSector sector;
    command_->fail = true;
    EXPECT_EQ(send_command(sector), 0);
    g_drive_letter = 'Q';
    EXPECT_EQ(send_command(sector), 0);
    g_drive_letter = 0;
    EXPECT_EQ(send_command(sector), 0);
}

}  // namespace
