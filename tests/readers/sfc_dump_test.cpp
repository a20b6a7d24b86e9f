// The SFC Dump: the address maps' exact traffic, what they save, and the runs that save nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <vector>

#include "app/tab_gui.h"
#include "emulator/forge_crc32.h"
#include "emulator/rig.h"
#include "emulator/sfc_cartridge.h"
#include "readers/sfc_dump.h"
#include "readers/sfc_info.h"
#include "tests/support/emulator_commands.h"
#include "tests/support/reader_harness.h"

namespace {

using ::testing::ElementsAreArray;

constexpr int kMB = 0x100000;
// Every data read is one 32 KB chunk, so a dump makes romSize / kChunk reads.
constexpr int kChunk = 0x8000;
// Every run starts with this read of the driver file, before the 0F 01 select.
const char* const kIdentityRead = "read O-DRIVER.DMP 0x8000 2048";

// saved is false when the file could not be opened, which is how the tests see that nothing was
// written.
struct DumpRun {
    test::ReaderRecord record;
    std::vector<std::string> trace;
    QString path;
    bool saved = false;
    QByteArray file;
};

DumpRun run_dump(emu::Rig& rig, int mmcType, int romSize) {
    // The folder is removed when dir goes out of scope on return, so the file is read here;
    // run.path then names a file that no longer exists.
    QTemporaryDir dir;
    sfcThreadDump reader;
    reader.fileName = dir.filePath("out.sfc");
    reader.romSize = romSize;
    reader.mmcType = mmcType;
    DumpRun run;
    run.record = test::run_reader(reader);
    run.trace = rig.device().trace();
    run.path = reader.fileName;
    QFile file(reader.fileName);
    run.saved = file.open(QIODevice::ReadOnly);
    if (run.saved)
        run.file = file.readAll();
    return run;
}

std::unique_ptr<emu::SfcCartridge> cartridge(std::vector<uint8_t> rom, emu::SfcMap map) {
    return std::make_unique<emu::SfcCartridge>(std::move(rom), map);
}

QByteArray bytes(const std::vector<uint8_t>& rom) {
    return QByteArray(reinterpret_cast<const char*>(rom.data()), static_cast<int>(rom.size()));
}

// What goes to the device for chunk k: commands before its bit-23 command, then h and the data-file offset.
struct ChunkTraffic {
    std::vector<std::string> before;
    int h;
    uint32_t offset;
};
using Plan = ChunkTraffic (*)(uint32_t k);

// Bank k (wrapping at 256), upper half; the two $00:7F52 writes before the chunk at 2 MB.
ChunkTraffic lorom_plan(uint32_t k) {
    const uint32_t bank = k & 0xFF;
    ChunkTraffic chunk{{}, static_cast<int>(bank >> 7), (bank & 0x7F) << 16 | 0x8000};
    if (k == 64)
        chunk.before = {"command 0F 03 52 7F", "command 0F 03 52 7F 00 00 01"};
    return chunk;
}

// Each megabyte through $C0:0000-$CF:FFFF after its number went to $00:4804.
ChunkTraffic mbit48_plan(uint32_t k) {
    ChunkTraffic chunk{{}, 1, 0x400000 | (k % 32) << 15};
    if (k % 32 == 0)
        chunk.before = {k == 0 ? "command 0F 03 04 48"
                               : "command 0F 03 04 48 00 00 0" + std::to_string(k / 32)};
    return chunk;
}

// The first 4 MB at $C0-$FF, the rest at $80-$BF.
ChunkTraffic hirom_plan(uint32_t k) {
    const uint32_t o = k << 15;
    return {{}, 1, o < 0x400000 ? o + 0x400000 : o & 0x3FFFFF};
}

// The first 4 MB as HiROM, the rest at $40-$7F with bit 23 clear.
ChunkTraffic exhirom_plan(uint32_t k) {
    const uint32_t o = k << 15;
    return o < 0x400000 ? ChunkTraffic{{}, 1, o + 0x400000} : ChunkTraffic{{}, 0, 0x400000 | (o & 0x3FFFFF)};
}

// The identity read and the select, then for each chunk with k × 32 KB below romSize: its extra
// commands, the bit-23 command with 01 appended when h is 1, and a 32 KB read at the plan's
// offset. 12 MB makes 384 chunks.
std::vector<std::string> expected_traffic(int romSize, Plan plan) {
    std::vector<std::string> traffic = {kIdentityRead, "command 0F 01"};
    for (uint32_t k = 0; static_cast<int>(k) * kChunk < romSize; ++k) {
        const ChunkTraffic chunk = plan(k);
        traffic.insert(traffic.end(), chunk.before.begin(), chunk.before.end());
        traffic.push_back(chunk.h ? "command 0F 04 01" : "command 0F 04");
        // 48 bytes hold the longest line, one with an eight-digit offset.
        char read[48];
        std::snprintf(read, sizeof read, "read DUMP.ROM 0x%X 32768", chunk.offset);
        traffic.push_back(read);
    }
    return traffic;
}

struct MapCase {
    const char* name;
    int mmcType;
    int romSize;
    emu::SfcMap map;
    int cartridgeSize;
    Plan plan;
    int copies;  // the saved file is the cartridge's ROM this many times over; 0: not checked
};

TEST(SfcDump, EachMapSendsItsCommandsAndSavesTheRom) {
    // romSize may exceed cartridgeSize. The 12 MB LoROM case then expects the 4 MB image three
    // times, while the other oversized cases check only size, traffic and CRC.
    const MapCase cases[] = {
        {"LoROM 1 Mbit", 1, 0x20000, emu::SfcMap::lorom, 0x20000, lorom_plan, 1},
        {"LoROM 2 MB: no writes", 1, 2 * kMB, emu::SfcMap::lorom, 2 * kMB, lorom_plan, 1},
        {"LoROM 4 MB", 1, 4 * kMB, emu::SfcMap::lorom, 4 * kMB, lorom_plan, 1},
        {"LoROM 5 MB: the writes once, h from chunk 128", 1, 5 * kMB, emu::SfcMap::lorom, 4 * kMB, lorom_plan,
         0},
        {"LoROM 12 MB: mirrors", 1, 12 * kMB, emu::SfcMap::lorom, 4 * kMB, lorom_plan, 3},
        {"LoROM 48 Mbit", 1, 6 * kMB, emu::SfcMap::mbit48, 6 * kMB, mbit48_plan, 1},
        {"HIROM 4 MB", 2, 4 * kMB, emu::SfcMap::hirom, 4 * kMB, hirom_plan, 1},
        {"EX-HIROM 4 MB", 3, 4 * kMB, emu::SfcMap::exhirom, 4 * kMB, exhirom_plan, 1},
        {"EX-HIROM 6 MB", 3, 6 * kMB, emu::SfcMap::exhirom, 6 * kMB, exhirom_plan, 1},
        {"EX-HIROM 8 MB", 3, 8 * kMB, emu::SfcMap::exhirom, 8 * kMB, exhirom_plan, 1},
        {"HIROM 12 MB", 2, 12 * kMB, emu::SfcMap::hirom, 4 * kMB, hirom_plan, 0},
        {"EX-HIROM 12 MB", 3, 12 * kMB, emu::SfcMap::exhirom, 6 * kMB, exhirom_plan, 0},
    };
    for (const MapCase& c : cases) {
        const std::vector<uint8_t> rom = emu::pattern_rom(static_cast<size_t>(c.cartridgeSize), c.romSize);
        emu::Rig rig(cartridge(rom, c.map));
        const DumpRun run = run_dump(rig, c.mmcType, c.romSize);
        EXPECT_THAT(run.trace, ElementsAreArray(expected_traffic(c.romSize, c.plan))) << c.name;
        EXPECT_EQ(run.record.results(), std::vector<int>{1}) << c.name;
        // On a size mismatch ASSERT_EQ returns from the whole test, so later cases do not run; the
        // content checks below rely on romSize bytes.
        ASSERT_EQ(run.file.size(), c.romSize) << c.name;
        if (c.copies) {
            EXPECT_TRUE(run.file == bytes(rom).repeated(c.copies)) << c.name;
        }
        // The last logged line is the CRC of the saved file in unpadded lower-case hex.
        EXPECT_EQ(run.record.lines().last(),
                  "File CRC: 0x" +
                      QString::number(crc32_calc(reinterpret_cast<const uint8_t*>(run.file.constData()),
                                                 static_cast<unsigned>(run.file.size())),
                                      16))
            << c.name;
    }
}

// mmcType 2 and 3 both run against the same HiROM cartridge, with traces indexed by mmcType - 2.
// Up to 4 MB the two must produce identical traffic.
TEST(SfcDump, HiRomAndExHiRomReadAlikeInTheFirst4MB) {
    for (int romSize : {2 * kMB, 4 * kMB}) {
        std::vector<std::string> traces[2];
        for (int mmcType : {2, 3}) {
            emu::Rig rig(cartridge(emu::pattern_rom(4 * kMB), emu::SfcMap::hirom));
            traces[mmcType - 2] = run_dump(rig, mmcType, romSize).trace;
        }
        EXPECT_EQ(traces[0], traces[1]) << romSize;
    }
}

// 128 KB in 32 KB chunks gives four chunk steps after the opening (1, size). Then come the two log
// lines, the closing (1, 1) and error:1, the success result.
TEST(SfcDump, ProgressFollowsTheChunks) {
    emu::Rig rig(cartridge(emu::pattern_rom(0x20000), emu::SfcMap::lorom));
    const DumpRun run = run_dump(rig, 1, 0x20000);
    const uint32_t crc = crc32_calc(reinterpret_cast<const uint8_t*>(run.file.constData()),
                                    static_cast<unsigned>(run.file.size()));
    EXPECT_EQ(
        run.record.signals_,
        (QStringList{"progress:1,131072", "progress:32768,131072", "progress:65536,131072",
                     "progress:98304,131072", "progress:131072,131072", "log:Save file success." + run.path,
                     "log:File CRC: 0x" + QString::number(crc, 16), "progress:1,1", "error:1"}));
}

TEST(SfcDump, AMapperValueWithoutAMapSavesNothing) {
    // 4 is the "96M ROM" row, which has no map: reading nothing would save zeros as a success.
    for (int mmcType : {0, 4, 5, -1}) {
        emu::Rig rig(cartridge(emu::pattern_rom(0x20000), emu::SfcMap::lorom));
        const DumpRun run = run_dump(rig, mmcType, 0x20000);
        EXPECT_EQ(run.record.signals_,
                  (QStringList{"log:Unknow mapper:" + QString::number(mmcType), "progress:1,1", "error:0"}));
        // The identity read and the select still happen before the mapper check fails, unlike the
        // MSX Dump, which sends nothing for an unknown mapper.
        EXPECT_THAT(run.trace, ElementsAreArray({kIdentityRead, "command 0F 01"})) << mmcType;
        EXPECT_FALSE(run.saved) << mmcType;
    }
}

// read fails the nth data read outright, shortRead makes it deliver fewer bytes than asked, and
// command fails the nth command write.
enum class Fault { read, shortRead, command };

struct FaultCase {
    const char* name;
    int mmcType;
    int romSize;
    emu::SfcMap map;
    Fault fault;
    unsigned nth;  // of the data-file reads or the command writes
    const char* line;
};

TEST(SfcDump, AFailedCommandOrReadEndsTheRunAtItsChunk) {
    // The line names the file offset of the chunk that failed: the third read is chunk 2 at
    // 0x10000, and the short second read is chunk 1 at 0x8000. A failed select is reported at 0x0.
    // The 35th command in the 48 Mbit case falls at chunk 32, 1 MB in, hence 0x100000.
    const FaultCase cases[] = {
        {"0F 01", 1, 0x20000, emu::SfcMap::lorom, Fault::command, 1, "Device read error at 0x0"},
        {"the third chunk's read", 1, 0x20000, emu::SfcMap::lorom, Fault::read, 3,
         "Device read error at 0x10000"},
        {"a short chunk", 2, 0x20000, emu::SfcMap::hirom, Fault::shortRead, 2, "Device read error at 0x8000"},
        // 0F 01, then 64 chunks of one bit-23 command each: the 66th command is the first $00:7F52 write.
        {"the $00:7F52 write", 1, 3 * kMB, emu::SfcMap::lorom, Fault::command, 66,
         "Device read error at 0x200000"},
        // 0F 01, chunk 0 with its $00:4804 write, 31 chunks more: the 35th command is the second write.
        {"the second $00:4804 write", 1, 6 * kMB, emu::SfcMap::mbit48, Fault::command, 35,
         "Device read error at 0x100000"},
    };
    for (const FaultCase& c : cases) {
        // Every injected failure lands within the first 2 MB of the dump, so a 4 MB image serves
        // all cases.
        emu::Rig rig(cartridge(emu::pattern_rom(4 * kMB), c.map));
        const emu::FaultPlan only{c.nth, true};
        switch (c.fault) {
            case Fault::read:
                rig.device().fail_reads(only);
                break;
            case Fault::shortRead:
                rig.device().short_reads(only, 1024);
                break;
            case Fault::command:
                rig.device().fail_command_writes(only);
                break;
        }
        const DumpRun run = run_dump(rig, c.mmcType, c.romSize);
        // The error is the only logged line: no save or CRC line follows a failure.
        EXPECT_EQ(run.record.lines(), QStringList{c.line}) << c.name;
        EXPECT_EQ(run.record.results(), std::vector<int>{0}) << c.name;
        EXPECT_EQ(run.record.progress().back(), std::make_pair(1, 1)) << c.name;
        EXPECT_FALSE(run.saved) << c.name;
    }
}

// The Info's choices for a cartridge it knows lead the Dump to the right map.
TEST(SfcDump, StarOceanIsDumpedThroughThe48MbitMap) {
    std::vector<uint8_t> rom = emu::pattern_rom(6 * kMB, 48);
    // The 8 KB block at 0x6000 gets the CRC the Info looks up, so the Info recognises the
    // cartridge.
    emu::forge_crc32(rom.data() + 0x6000, 0x2000, 0, 0x74D8DFAB);
    emu::Rig rig(cartridge(rom, emu::SfcMap::mbit48));

    TabGui page;
    page.settings->set_console(15);
    sfcThreadInfo info;
    info.gui = &page;
    test::run_reader(info);
    // The test stops here if the Info chose otherwise, since the Dump below would then exercise
    // another path.
    ASSERT_EQ(page.settings->romSize, 6 * kMB);
    ASSERT_EQ(page.settings->mmcType, 1);

    const DumpRun run = run_dump(rig, page.settings->mmcType, page.settings->romSize);
    // mmcType 1 is the LoROM value, yet with 6 MB the Dump picks the 48 Mbit reader, as the "LoROM
    // 48 Mbit" case above also shows.
    EXPECT_EQ(g_sfc_reader, &sfc_read_lorom_6m);
    // The saved file equals the whole 6 MB image.
    EXPECT_TRUE(run.file == bytes(rom));
}

}  // namespace
