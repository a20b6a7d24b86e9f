// The MSX Dump through the emulated device: the register writes and reads of each path and mapper, the
// progress it reports, the file it saves.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "emulator/msx_cartridge.h"
#include "emulator/rig.h"
#include "readers/msx_dump.h"
#include "readers/msx_info.h"
#include "tests/support/dump_fixture.h"
#include "tests/support/emulator_commands.h"
#include "tests/support/reader_harness.h"

namespace {

using emu::MsxMapper;
using Progress = std::vector<std::pair<int, int>>;

// Joins the lines one per row, so a failed comparison prints them readably and two lists compare
// as one string.
std::string text(const QStringList& lines) {
    return lines.join('\n').toStdString();
}

// Formats value as upper-case hex, zero-padded to at least `digits` places: hex(0x4000, 4) gives
// "4000" and hex(0x15, 2) gives "15". The 16-byte buffer holds any 32-bit value with its
// terminator.
std::string hex(unsigned value, int digits) {
    char out[16];
    std::snprintf(out, sizeof out, "%0*X", digits, value);
    return out;
}

// The commands and data-file reads of the device's record: a write command as "write <mode>
// <address>:<value>", a read as "read <offset> <length>".
std::vector<std::string> bus_traffic(const emu::Device& device) {
    std::vector<std::string> out;
    for (const emu::Event& event : device.traffic()) {
        // A read of the data file becomes "read OOOO L", with " failed" appended when the device
        // delivered a negative count. Reads of any other file are dropped at the next step.
        if (event.kind == emu::EventKind::read && event.file == emu::kDataFile) {
            out.push_back("read " + hex(event.offset, 4) + " " + std::to_string(event.length) +
                          (event.delivered < 0 ? " failed" : ""));
            continue;
        }
        if (event.kind == emu::EventKind::read)
            continue;
        // A command counts as a register write only when its third byte is 0x03 and bytes 1 to 509
        // are all zero apart from byte 1 (the mode), bytes 4 and 5 (the address, low byte first)
        // and byte 12 (the value). rest holds bytes 1 to 509, so its indexes 0, 1, 3, 4 and 11 are
        // those bytes. Every non-read event must carry at least 510 bytes.
        const std::vector<uint8_t>& b = event.bytes;
        std::vector<uint8_t> rest(b.begin() + 1, b.begin() + 510);
        for (size_t kept : {0, 1, 3, 4, 11})
            rest[kept] = 0;
        const bool write =
            event.kind == emu::EventKind::command && b[2] == 0x03 && rest == std::vector<uint8_t>(509, 0);
        // Example: b[1] = 0x15, b[4] = 0x00, b[5] = 0x60 and b[12] = 2 give "write 15 6000:2". Any
        // other command keeps the text emu::describe gives, such as "command 15 01" for the
        // select.
        out.push_back(write ? "write " + hex(b[1], 2) + " " + hex(b[4] | b[5] << 8, 4) + ":" +
                                  std::to_string(b[12])
                            : emu::describe(event));
    }
    return out;
}

// W and R build lines in the same form bus_traffic gives. Every expected write uses mode 15, the
// byte the Info leaves selected, and a read defaults to one 16 KB window.
std::string W(unsigned address, int value) {
    return "write 15 " + hex(address, 4) + ":" + std::to_string(value);
}
std::string R(unsigned offset, unsigned length = 16384) {
    return "read " + hex(offset, 4) + " " + std::to_string(length);
}

// The progress of a banked dump: (1, size) at the start, one (end, size) after each 16 KB chunk,
// then (1, 1) at the close. banked_progress(65536) gives (1,65536), (16384,65536), (32768,65536),
// (49152,65536), (65536,65536), (1,1).
Progress banked_progress(int size) {
    Progress out = {{1, size}};
    for (int end = 16384; end <= size; end += 16384)
        out.emplace_back(end, size);
    out.emplace_back(1, 1);
    return out;
}

// Copies from index `from`, clamping len to what remains. bytes_of(rom, 0x8000, 16384) on a 64 KB
// image gives bytes 0x8000 to 0xBFFF, and the default length takes the rest of the image. `from`
// must not pass data.size().
QByteArray bytes_of(const std::vector<uint8_t>& data, size_t from = 0, size_t len = std::string::npos) {
    len = std::min(len, data.size() - from);
    return QByteArray(reinterpret_cast<const char*>(data.data() + from), static_cast<int>(len));
}

// A device holding the cartridge, after an MSX Info put it in MSX mode (mode byte 0x15); the record starts
// after that Info.
struct DumpRig {
    DumpRig(MsxMapper mapper, std::vector<uint8_t> image)
        : rom(std::move(image)), rig(std::make_unique<emu::MsxCartridge>(rom, mapper)) {
        // g_msx_mode is global state the Info sets, so zeroing it before the Info keeps each case
        // independent of the one before.
        g_msx_mode = 0;
        msxThreadInfo info;
        test::run_reader(info);
        rig.device().clear_traffic();
    }

    // Runs one Dump into out.rom in the temporary folder and returns its record of logged lines,
    // progress and result signals.
    test::ReaderRecord dump(int romSize, int mmcType) {
        msxThreadDump reader;
        reader.fileName = path;
        reader.romSize = romSize;
        reader.mmcType = mmcType;
        return test::run_reader(reader);
    }

    // Members are built in declaration order: rom must precede rig, which is built from it, and
    // dir must precede path, which is taken from dir.
    std::vector<uint8_t> rom;
    emu::Rig rig;
    QTemporaryDir dir;
    QString path = dir.filePath("out.rom");
};

// One dump: the cartridge mapper and image size, the romSize and mmcType handed to the Dump, the
// bus lines expected after the select, the progress pairs, and any lines logged before the save
// message.
struct TrafficCase {
    const char* name;
    MsxMapper mapper;
    size_t image_size;
    int romSize;
    int mmcType;
    std::vector<std::string> traffic;
    Progress progress;
    QStringList lines_before_save;
};

// Eight passes, each setting banks n and n+1 at 0x6000 and 0x6800 and then reading the 16 KB
// window at 0x4000: 8 × 16 KB = 128 KB.
std::vector<std::string> ascii8_128k() {
    std::vector<std::string> out;
    for (int bank = 0; bank < 16; bank += 2) {
        out.insert(out.end(), {W(0x6000, bank), W(0x6800, bank + 1), R(0x4000)});
    }
    return out;
}

// Thirty-two writes to 0x7000, each followed by a 16 KB read at 0x8000, making 512 KB. The
// expected values run from 0 to 23 and then from 16 to 23 again.
std::vector<std::string> rtype_512k() {
    const int written[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                           16, 17, 18, 19, 20, 21, 22, 23, 16, 17, 18, 19, 20, 21, 22, 23};
    std::vector<std::string> out;
    for (int value : written)
        out.insert(out.end(), {W(0x7000, value), R(0x8000)});
    return out;
}

TEST(MsxDump, WritesTheRegistersAndReadsTheWindowsOfEachPath) {
    // The banked mappers write their registers before each 16 KB read. Harry fox reads two windows
    // per pass, so four passes cover 128 KB. The disk rom case reads 0x4000 twice and 0xC000 twice
    // from a 16 KB image to make 64 KB. Mapper 5 at 32 KB makes one 32 KB read with no writes.
    // Mapper 0 at 64 KB or more logs "Debug dump 64K." and reads all of romSize from offset 0 at
    // once.
    const TrafficCase cases[] = {
        {"ascii8 at 128 KB",
         MsxMapper::ascii8,
         128 << 10,
         131072,
         4,
         ascii8_128k(),
         banked_progress(131072),
         {}},
        {"harry fox at 128 KB",
         MsxMapper::harry_fox,
         128 << 10,
         131072,
         128,
         {W(0x6000, 0), W(0x7000, 0), R(0x4000), R(0x8000), W(0x6000, 1), W(0x7000, 1), R(0x4000), R(0x8000),
          W(0x6000, 2), W(0x7000, 2), R(0x4000), R(0x8000), W(0x6000, 3), W(0x7000, 3), R(0x4000), R(0x8000)},
         banked_progress(131072),
         {}},
        {"disk rom at 64 KB",
         MsxMapper::disk_rom,
         16 << 10,
         65536,
         15,
         {R(0x4000), R(0x4000), R(0xC000), R(0xC000)},
         banked_progress(65536),
         {}},
        {"r-type at 512 KB",
         MsxMapper::rtype,
         512 << 10,
         524288,
         9,
         rtype_512k(),
         banked_progress(524288),
         {}},
        {"korean 80-in-1 at 64 KB",
         MsxMapper::korean80,
         64 << 10,
         65536,
         16,
         {W(0x4000, 0), W(0x4001, 1), R(0x4000), W(0x4000, 2), W(0x4001, 3), R(0x4000), W(0x4000, 4),
          W(0x4001, 5), R(0x4000), W(0x4000, 6), W(0x4001, 7), R(0x4000)},
         banked_progress(65536),
         {}},
        {"32 KB with mapper 5",
         MsxMapper::ascii16,
         128 << 10,
         32768,
         5,
         {R(0x4000, 32768)},
         {{1, 32768}, {32768, 32768}, {1, 1}},
         {}},
        {"16 KB with a blank first window",
         MsxMapper::plain_8000,
         16 << 10,
         16384,
         0,
         {R(0x4000), R(0x8000)},
         {{1, 16384}, {16384, 16384}, {1, 1}},
         {}},
        {"64 KB with mapper 0",
         MsxMapper::plain,
         32 << 10,
         65536,
         0,
         {R(0, 65536)},
         {{1, 65536}, {65536, 65536}, {1, 1}},
         {"Debug dump 64K."}},
        {"128 KB with mapper 0",
         MsxMapper::ascii8,
         128 << 10,
         131072,
         0,
         {R(0, 131072)},
         {{1, 131072}, {131072, 131072}, {1, 1}},
         {"Debug dump 64K."}},
    };
    for (const TrafficCase& c : cases) {
        // Each case gets its own rig, folder and record, so no traffic or file carries from one
        // case to the next.
        DumpRig rig(c.mapper, emu::pattern_rom(c.image_size));
        const test::ReaderRecord record = rig.dump(c.romSize, c.mmcType);

        std::vector<std::string> traffic{"command 15 01"};  // the select, whatever ran before
        traffic.insert(traffic.end(), c.traffic.begin(), c.traffic.end());
        EXPECT_EQ(bus_traffic(rig.rig.device()), traffic) << c.name;
        EXPECT_EQ(record.progress(), c.progress) << c.name;
        // A single result of 1 is the success signal; the failure test below expects 0.
        EXPECT_EQ(record.results(), std::vector<int>{1}) << c.name;
        const QByteArray saved = test::file_bytes(rig.path);
        // The file is romSize bytes whatever the image size, so the disk rom case saves 64 KB from
        // a 16 KB image.
        EXPECT_EQ(saved.size(), c.romSize) << c.name;
        // The CRC line is computed over the saved bytes in unpadded lower-case hex. It checks that
        // the logged CRC matches the file, not the cartridge image.
        const QStringList expected =
            c.lines_before_save +
            QStringList{"Save file success." + rig.path,
                        "File CRC: 0x" +
                            QString::number(crc32_calc(reinterpret_cast<const uint8_t*>(saved.constData()),
                                                       static_cast<unsigned>(saved.size())),
                                            16)};
        EXPECT_EQ(text(record.lines()), text(expected)) << c.name;
    }
}

// The reader cannot give the image back by design: each window is read twice.
TEST(MsxDump, TheDiskRomReaderCombinesOffsetsByOr) {
    DumpRig rig(MsxMapper::disk_rom, emu::pattern_rom(64 << 10));
    rig.dump(65536, 15);
    // Bus 0x4000 + x shows image byte x, so bus 0xC000 shows image bytes from 0x8000 on.
    const QByteArray low = bytes_of(rig.rom, 0, 16384);
    const QByteArray high = bytes_of(rig.rom, 0x8000, 16384);
    // Four 16 KB chunks in order: two from the 0x4000 window, then two from the 0xC000 window.
    // Image bytes 0x4000 to 0x7FFF never reach the file.
    EXPECT_TRUE(test::file_bytes(rig.path) == low + low + high + high);
}

TEST(MsxDump, AnUnknownMapperReadsAndSavesNothing) {
    DumpRig rig(MsxMapper::ascii8, emu::pattern_rom(64 << 10));
    // Mapper 18 has no path, so the Dump logs and closes without even the select. The traffic is
    // empty, unlike the "command 15 01" every known path starts with.
    const test::ReaderRecord record = rig.dump(65536, 18);
    EXPECT_EQ(record.signals_, (QStringList{"log:Unknow mapper.", "progress:1,1", "error:0"}));
    EXPECT_TRUE(bus_traffic(rig.rig.device()).empty());
    EXPECT_FALSE(QFile::exists(rig.path));
}

struct RoundTrip {
    int mmcType;
    MsxMapper mapper;
    int size;
};

TEST(MsxDump, EveryMapperGivesBackTheRomThroughItsCartridge) {
    // Here romSize equals the image size, so every dump must reproduce the image byte for byte.
    // mmcType 15, the disk rom, stays out because its reads repeat windows.
    const RoundTrip cases[] = {
        {0, MsxMapper::plain, 8 << 10},
        {0, MsxMapper::plain, 16 << 10},
        {0, MsxMapper::plain, 32 << 10},
        {0, MsxMapper::plain_8000, 8 << 10},
        {0, MsxMapper::plain_8000, 16 << 10},
        {1, MsxMapper::ascii16, 128 << 10},
        {2, MsxMapper::konami_scc, 256 << 10},
        {3, MsxMapper::konami, 128 << 10},
        {4, MsxMapper::ascii8, 256 << 10},
        {5, MsxMapper::ascii16, 256 << 10},
        {6, MsxMapper::game_master2, 128 << 10},
        {7, MsxMapper::ascii8, 128 << 10},
        {8, MsxMapper::ascii16, 128 << 10},
        {9, MsxMapper::rtype, 384 << 10},
        {10, MsxMapper::ascii16, 512 << 10},
        {11, MsxMapper::fmpac, 64 << 10},
        {12, MsxMapper::super_load_runner, 128 << 10},
        {13, MsxMapper::synthesizer, 64 << 10},
        {14, MsxMapper::cross_blaim, 64 << 10},
        {16, MsxMapper::korean80, 512 << 10},
        {17, MsxMapper::korean126, 1024 << 10},
        {128, MsxMapper::harry_fox, 64 << 10},
    };
    for (const RoundTrip& c : cases) {
        const std::string name = emu::MsxCartridge::name(c.mapper) + " " + std::to_string(c.size);
        DumpRig rig(c.mapper,
                    emu::pattern_rom(static_cast<size_t>(c.size), static_cast<uint32_t>(c.mmcType)));
        const test::ReaderRecord record = rig.dump(c.size, c.mmcType);
        EXPECT_TRUE(test::file_bytes(rig.path) == bytes_of(rig.rom)) << name;
        // The CRC line is the second logged line. QStringList::value gives an empty string when it
        // is missing, so a short record fails the comparison instead of reading out of range.
        EXPECT_EQ(record.lines().value(1), test::crc_line(rig.rom)) << name;
    }
}

struct FaultCase {  // nth counts from the Dump's select
    const char* name;
    MsxMapper mapper;
    int romSize;
    int mmcType;
    // When true, the nth command write fails; otherwise the nth data-file read fails.
    bool command_fails;
    unsigned nth;
    const char* error;
};

// A failed write or read ends the Dump at the chunk it belongs to, with nothing saved.
TEST(MsxDump, AFailedCommandOrReadFailsTheDump) {
    // The error names the chunk's offset in the dump, not the bus address. With ascii8 the select
    // is command 1 and each chunk adds two writes, so command 6 is the first write of the third
    // chunk, at 2 × 16 KB = 0x8000. Both reads of the 16 KB plain_8000 case belong to its one
    // chunk, so either failing reports 0x0.
    const FaultCase cases[] = {
        {"bank write of the third chunk", MsxMapper::ascii8, 131072, 4, true, 6,
         "Device read error at 0x8000"},
        {"read of the fourth chunk", MsxMapper::disk_rom, 65536, 15, false, 4, "Device read error at 0xc000"},
        {"read of a small rom", MsxMapper::plain, 32768, 0, false, 1, "Device read error at 0x0"},
        {"second read of a small rom", MsxMapper::plain_8000, 16384, 0, false, 2, "Device read error at 0x0"},
        {"whole read for mapper 0", MsxMapper::plain, 65536, 0, false, 1, "Device read error at 0x0"},
    };
    for (const FaultCase& c : cases) {
        DumpRig rig(c.mapper, emu::pattern_rom(16 << 10));
        if (c.command_fails)
            rig.rig.device().fail_command_writes({c.nth, true});
        else
            rig.rig.device().fail_reads({c.nth, true});
        const test::ReaderRecord record = rig.dump(c.romSize, c.mmcType);
        EXPECT_EQ(record.lines().last(), c.error) << c.name;
        // Even a failed run closes its progress with (1, 1).
        EXPECT_EQ(record.progress().back(), std::make_pair(1, 1)) << c.name;
        EXPECT_EQ(record.results(), std::vector<int>{0}) << c.name;
        EXPECT_FALSE(QFile::exists(rig.path)) << c.name;
    }
}

}  // namespace
