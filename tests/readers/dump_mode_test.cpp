// The MD and MSX Dumps read in their own mode whatever ran before them: a Dump after an Info of its own
// family sends what it always sent; after anything else it selects its mode first.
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

constexpr int kRomSize = 256 << 10;
const char* const kIdentityRead = "read O-DRIVER.DMP 0x8000 2048";

enum class Family { md, msx, other };

struct Earlier {
    const char* name;
    std::function<std::unique_ptr<InfoReader>()> make;  // null: nothing ran before the Dump
    Family family;
};

template <typename Reader>
std::function<std::unique_ptr<InfoReader>()> info() {
    return [] { return std::make_unique<Reader>(); };
}

const Earlier kEarlier[] = {
    {"nothing", nullptr, Family::other},
    {"an MD Info", info<mdThreadInfo>(), Family::md},
    {"an SMS Info", info<smsThreadInfo>(), Family::other},
    {"a GB Info", info<gbcThreadInfo>(), Family::other},
    {"an MSX Info", info<msxThreadInfo>(), Family::msx},
};

struct DumpRun {
    std::vector<std::string> trace;  // the Dump's own traffic
    QByteArray file;
    std::vector<int> results;
};

// Runs the earlier operation, then the Dump of family, on a device holding rom.
DumpRun dump_after(const Earlier& earlier, Family family, const std::vector<uint8_t>& rom) {
    g_msx_mode = 0;
    std::unique_ptr<emu::Cartridge> cartridge;
    if (family == Family::md)
        cartridge = std::make_unique<emu::MdCartridge>(rom);
    else
        cartridge = std::make_unique<emu::MsxCartridge>(rom, emu::MsxMapper::ascii8);
    emu::Rig rig(std::move(cartridge));
    if (earlier.make) {
        std::unique_ptr<InfoReader> reader = earlier.make();
        test::run_reader(*reader);
    }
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
    reader->fileName = dir.filePath("out.rom");
    reader->romSize = kRomSize;
    DumpRun run;
    run.results = test::run_reader(*reader).results();
    run.trace = rig.device().trace();
    run.file = test::file_bytes(reader->fileName);
    return run;
}

TEST(DumpMode, EachDumpSavesTheCartridgeWhateverRanBefore) {
    struct DumpCase {
        const char* name;
        Family family;
        std::string select;  // the select command the Dump sends when the device is not in its mode
    };
    const DumpCase dumps[] = {
        {"MD Dump", Family::md, "command 13 01"},
        {"MSX Dump", Family::msx, "command 15 01"},
    };
    for (const DumpCase& d : dumps) {
        const std::vector<uint8_t> rom = emu::pattern_rom(kRomSize, d.family == Family::md ? 7 : 9);
        const QByteArray cartridge(reinterpret_cast<const char*>(rom.data()), static_cast<int>(rom.size()));
        const Earlier* same = nullptr;
        for (const Earlier& e : kEarlier) {
            if (e.family == d.family)
                same = &e;
        }
        ASSERT_NE(same, nullptr);
        const std::vector<std::string> today = dump_after(*same, d.family, rom).trace;
        ASSERT_GT(today.size(), 2u);
        EXPECT_EQ(today[0], kIdentityRead) << d.name;
        EXPECT_NE(today[1], d.select) << d.name << ": after its own family's Info the Dump selects nothing";

        for (const Earlier& e : kEarlier) {
            SCOPED_TRACE(std::string(d.name) + " after " + e.name);
            const DumpRun run = dump_after(e, d.family, rom);
            EXPECT_EQ(run.results, std::vector<int>{1});
            EXPECT_TRUE(run.file == cartridge) << "the saved file is the cartridge";
            if (&e == same) {
                EXPECT_EQ(run.trace, today);
                continue;
            }
            // The select right after the device search, then the traffic of a Dump after an Info.
            std::vector<std::string> expected = today;
            expected.insert(expected.begin() + 1, d.select);
            EXPECT_EQ(run.trace, expected);
        }
    }
}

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
    EXPECT_EQ(commands[0][1], 0x14);
    EXPECT_EQ(commands[0][2], 0x01);
    EXPECT_EQ(commands[1][1], 0x14) << "the register writes carry the mode byte";
    EXPECT_EQ(commands[1][2], 0x03);
}

TEST(DumpMode, AFailedSelectEndsTheDumpWithoutAFile) {
    emu::Rig rig(std::make_unique<emu::MdCartridge>(emu::pattern_rom(kRomSize)));
    rig.device().fail_command_writes({1, true});
    mdThreadDump reader;
    QTemporaryDir dir;
    reader.fileName = dir.filePath("out.md");
    reader.romSize = kRomSize;
    const test::ReaderRecord record = test::run_reader(reader);
    EXPECT_EQ(record.signals_, (QStringList{"log:Device read error at 0x0", "progress:1,1", "error:0"}));
    EXPECT_TRUE(rig.device().reads().empty());
    EXPECT_FALSE(QFile::exists(reader.fileName));
}

}  // namespace
