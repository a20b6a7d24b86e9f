// The MD and MSX Dumps read in their own mode whatever ran before them, in this process or behind its back
// (another program on the reader, a replug): each selects its mode before it reads, every time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/md_cartridge.h"
#include "emulator/msx_cartridge.h"
#include "emulator/rig.h"
#include "readers/readers.h"
#include "tests/support/dump_fixture.h"
#include "tests/support/emulator_commands.h"
#include "tests/support/reader_harness.h"

namespace {

// 256 KiB (262144 bytes), used both as the size of each family's pattern ROM and as every Dump's
// romSize, so a good run saves exactly the ROM.
constexpr int kRomSize = 256 << 10;
// The expected first line of every Dump's traffic. The baseline run checks it, and the later runs
// must repeat it unchanged.
const char* const kIdentityRead = "read O-DRIVER.DMP 0x8000 2048";

// other marks earlier operations that belong to neither Dump family. Rows of that kind run before
// both the MD and the MSX Dump.
enum class Family { md, msx, other };

// What changes the device behind the device link's back between the Info and the Dump.
using Behind = void (*)(emu::Rig& rig, Family family, const std::vector<uint8_t>& rom);

// One earlier operation. Its family decides which Dumps it precedes: md rows only before the MD
// Dump, msx rows only before the MSX Dump, other rows before both.
struct Earlier {
    const char* name;
    std::function<std::unique_ptr<InfoReader>()> make;  // null: nothing ran before the Dump
    Family family;
    // Runs after the Info and before the Dump's traffic is cleared; null means nothing changes
    // behind the link.
    Behind behind = nullptr;
};

// Every family but md gets an MSX cartridge with the ASCII8 mapper, matching the mmcType 4 the MSX
// Dump is given.
std::unique_ptr<emu::Cartridge> cartridge_of(Family family, const std::vector<uint8_t>& rom) {
    if (family == Family::md)
        return std::make_unique<emu::MdCartridge>(rom);
    return std::make_unique<emu::MsxCartridge>(rom, emu::MsxMapper::ascii8);
}

// Another program's SMS Info on the same reader: its select reaches the device, not this process's link.
void other_program_selects_sms(emu::Rig& rig, Family, const std::vector<uint8_t>&) {
    // The select goes through emu::sealed and straight to the device's command write, never
    // through the readers. The assert checks that the whole command was taken; it returns only
    // from this helper.
    const std::vector<uint8_t> select = emu::sealed({0x12, 0x01});
    ASSERT_EQ(rig.device().write_command(select.data(), select.size()), static_cast<long>(select.size()));
}

// Unplugged and plugged back: the reader starts again in no mode.
void replugged(emu::Rig& rig, Family family, const std::vector<uint8_t>& rom) {
    // Puts in the same kind of cartridge with the same ROM the rig was built with, so the bytes
    // the Dump reads do not change.
    rig.device().set_cartridge(cartridge_of(family, rom));
}

// Each call of the returned factory makes a fresh reader, so every dump_after run gets an Info
// with no state from a previous row.
template <typename Reader>
std::function<std::unique_ptr<InfoReader>()> info() {
    return [] { return std::make_unique<Reader>(); };
}

// kEarlier[0] must stay the "nothing" row: the test takes the Dump's traffic after it as the
// baseline for every other row.
const Earlier kEarlier[] = {
    {"nothing", nullptr, Family::other},
    {"an MD Info", info<mdThreadInfo>(), Family::md},
    {"an SMS Info", info<smsThreadInfo>(), Family::other},
    {"a GB Info", info<gbcThreadInfo>(), Family::other},
    {"an MSX Info", info<msxThreadInfo>(), Family::msx},
    {"an MD Info, then another program's SMS Info", info<mdThreadInfo>(), Family::md,
     other_program_selects_sms},
    {"an MD Info, then a replug", info<mdThreadInfo>(), Family::md, replugged},
    {"an MSX Info, then another program's SMS Info", info<msxThreadInfo>(), Family::msx,
     other_program_selects_sms},
    {"an MSX Info, then a replug", info<msxThreadInfo>(), Family::msx, replugged},
};

struct DumpRun {
    std::vector<std::string> trace;  // the Dump's own traffic
    QByteArray file;
    std::vector<int> results;
};

// Runs the earlier operation, then the Dump of family, on a device holding rom.
DumpRun dump_after(const Earlier& earlier, Family family, const std::vector<uint8_t>& rom) {
    // Reset before every run so the process-wide MSX mode starts at zero. Only the row's own Info
    // can then set it before the Dump.
    g_msx_mode = 0;
    // A fresh rig per run, so device state from a previous row never carries over.
    emu::Rig rig(cartridge_of(family, rom));
    if (earlier.make) {
        std::unique_ptr<InfoReader> reader = earlier.make();
        test::run_reader(*reader);
    }
    if (earlier.behind)
        earlier.behind(rig, family, rom);
    // Clears here so the trace holds only the Dump's traffic, which is what gets compared with the
    // baseline.
    rig.device().clear_traffic();

    QTemporaryDir dir;
    std::unique_ptr<DumpReader> reader;
    if (family == Family::md) {
        reader = std::make_unique<mdThreadDump>();
    } else {
        auto msx = std::make_unique<msxThreadDump>();
        msx->mmcType = 4;  // ASCII8
        reader = std::move(msx);
    }
    // The file lives in a temporary folder that is removed when dump_after returns, which is why
    // its bytes are read into run.file before returning.
    reader->fileName = dir.filePath("out.rom");
    reader->romSize = kRomSize;
    DumpRun run;
    run.results = test::run_reader(*reader).results();
    run.trace = rig.device().trace();
    run.file = test::file_bytes(reader->fileName);
    return run;
}

// For each Dump, the run after nothing gives the baseline: search, then select. Every allowed
// earlier row must then give result 1, the whole ROM in the file, and identical traffic, so the
// select is sent every time.
TEST(DumpMode, EachDumpSavesTheCartridgeWhateverRanBefore) {
    struct DumpCase {
        const char* name;
        Family family;
        std::string select;  // sent right after the device search
    };
    const DumpCase dumps[] = {
        {"MD Dump", Family::md, "command 13 01"},
        {"MSX Dump", Family::msx, "command 15 01"},
    };
    for (const DumpCase& d : dumps) {
        // The pattern argument differs by family (7 for MD, 9 for MSX), so the two Dumps save
        // different ROMs.
        const std::vector<uint8_t> rom = emu::pattern_rom(kRomSize, d.family == Family::md ? 7 : 9);
        const QByteArray cartridge(reinterpret_cast<const char*>(rom.data()), static_cast<int>(rom.size()));
        const std::vector<std::string> alone = dump_after(kEarlier[0], d.family, rom).trace;
        // More than two lines are required: the search, the select, and at least one line of
        // traffic after them.
        ASSERT_GT(alone.size(), 2u);
        EXPECT_EQ(alone[0], kIdentityRead) << d.name;
        EXPECT_EQ(alone[1], d.select) << d.name;

        for (const Earlier& e : kEarlier) {
            // Skips rows of the other Dump family. The MD Dump runs after nothing, MD, SMS, GB,
            // MD+SMS and MD+replug: six of the nine rows. The MSX Dump runs a matching six.
            if (e.family != d.family && e.family != Family::other)
                continue;
            SCOPED_TRACE(std::string(d.name) + " after " + e.name);
            const DumpRun run = dump_after(e, d.family, rom);
            EXPECT_EQ(run.results, std::vector<int>{1});
            EXPECT_TRUE(run.file == cartridge) << "the saved file is the cartridge";
            EXPECT_EQ(run.trace, alone) << "the same traffic whatever ran before";
        }
    }
}

// With this identity the Dump must succeed, leave g_msx_mode at 20, send 0x14 0x01 as its first
// command's second and third bytes, and 0x14 0x03 in the next command.
TEST(DumpMode, MsxSelectsTheModeOfItsDeviceAndItsWritesCarryIt) {
    g_msx_mode = 0;
    emu::Rig rig(std::make_unique<emu::MsxCartridge>(emu::pattern_rom(64 << 10), emu::MsxMapper::ascii8));
    rig.device().set_identity("MSX_PCB01_FW100");
    msxThreadDump reader;
    QTemporaryDir dir;
    reader.fileName = dir.filePath("out.rom");
    reader.romSize = 64 << 10;
    reader.mmcType = 4;
    EXPECT_EQ(test::run_reader(reader).results(), std::vector<int>{1});
    EXPECT_EQ(g_msx_mode, 20);
    const std::vector<std::vector<uint8_t>> commands = rig.device().commands();
    ASSERT_GT(commands.size(), 1u);
    // Byte 0 of each command is not checked; only bytes 1 and 2 are.
    EXPECT_EQ(commands[0][1], 0x14);
    EXPECT_EQ(commands[0][2], 0x01);
    EXPECT_EQ(commands[1][1], 0x14) << "the register writes carry the mode byte";
    EXPECT_EQ(commands[1][2], 0x03);
}

TEST(DumpMode, AFailedSelectEndsTheDumpWithoutAFile) {
    emu::Rig rig(std::make_unique<emu::MdCartridge>(emu::pattern_rom(kRomSize)));
    // The first command write fails, and the first command a Dump sends after the search is its
    // select.
    rig.device().fail_command_writes({1, true});
    mdThreadDump reader;
    QTemporaryDir dir;
    reader.fileName = dir.filePath("out.md");
    reader.romSize = kRomSize;
    const test::ReaderRecord record = test::run_reader(reader);
    // Even though the select failed, the log names a read error at 0x0; the run then ends with
    // progress 1,1 and result 0.
    EXPECT_EQ(record.signals_, (QStringList{"log:Device read error at 0x0", "progress:1,1", "error:0"}));
    // No data was read once the select failed.
    EXPECT_TRUE(rig.device().reads().empty());
    EXPECT_FALSE(QFile::exists(reader.fileName));
}

}  // namespace
