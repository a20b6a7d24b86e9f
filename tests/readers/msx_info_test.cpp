// The MSX Info through the emulated device: the mode it selects, the key blocks it reads, what it logs and
// selects.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/tab_gui.h"
#include "emulator/forge_crc32.h"
#include "emulator/msx_cartridge.h"
#include "emulator/rig.h"
#include "readers/msx_info.h"
#include "readers/readers.h"
#include "tests/support/emulator_commands.h"
#include "tests/support/reader_harness.h"

namespace {

using emu::MsxMapper;

// Key blocks are 8 KB, and each read the Info makes covers one block at a bus address.
constexpr size_t kBlock = 8192;
// The three lines logged when no key is found, the last a bare line break; the settings then keep
// their values.
const QStringList kNotRecognised = {"Can not auto detect cartridge information",
                                    "Please set ROM SIZE by yourself to dump the ROM", "\r\n"};

// A plain cartridge whose 8 KB blocks hit the given CRCs; a block of 0 stays blank (all 0xFF).
std::unique_ptr<emu::Cartridge> cartridge(MsxMapper mapper, std::vector<uint32_t> block_crcs) {
    std::vector<uint8_t> rom = emu::pattern_rom(block_crcs.size() * kBlock);
    for (size_t i = 0; i < block_crcs.size(); ++i) {
        uint8_t* block = rom.data() + i * kBlock;
        // A 0 entry means a blank block, so no case can ask for a block whose CRC is 0.
        if (block_crcs[i] == 0)
            std::fill(block, block + kBlock, 0xFF);
        else
            emu::forge_crc32(block, kBlock, 0x100, block_crcs[i]);
    }
    return std::make_unique<emu::MsxCartridge>(rom, mapper);
}

// The lines one per row, so a failure shows them readably.
std::string text(const QStringList& lines) {
    return lines.join('\n').toStdString();
}

constexpr int kKept = -1;  // the settings box keeps the value it had

// The romSize and mmcType the settings box should hold after a run; kKept in either field stands
// for the preset value.
struct Selection {
    int romSize;
    int mmcType;
};

// The settings box on MSX at values no case selects: 64 KB and mapper 5.
constexpr Selection kPreset = {65536, 5};
// Puts the settings box in a known state before each run, so a case that selects nothing can be
// told apart from one that selects.
void preset(TabGui& page) {
    page.settings->set_console(21);
    page.settings->select_rom_size(kPreset.romSize);
    page.settings->select_mmc_type(kPreset.mmcType);
}

// identity is the string the device reports, which decides the mode byte. blocks are the CRCs of
// the cartridge's 8 KB blocks in order. reads are the expected key reads as bus address and
// length.
struct InfoCase {
    const char* name;
    const char* identity;
    MsxMapper mapper;
    std::vector<uint32_t> blocks;
    uint8_t mode;
    std::vector<emu::Read> reads;
    QStringList lines;  // after the prologue
    Selection selected;
};

TEST(MsxInfo, IdentifiesTheCartridgeByItsKeyBlock) {
    // An unknown key at 0x4000 ends the reads there. The cases that read further all start with a
    // blank block.
    const std::vector<emu::Read> first = {{0x4000, kBlock}};
    const std::vector<emu::Read> both = {{0x4000, kBlock}, {0x8000, kBlock}};
    const std::vector<emu::Read> all = {{0x4000, kBlock}, {0x8000, kBlock}, {0x6000, kBlock}};
    // In these cases "MSX_PCB01_FW100" and "MSX" lead to mode 0x14, while lower-case
    // "msx_PCB01_FW100" and "GEN_PCB02_FW310" lead to 0x15. A key in the 0x6000 block is matched
    // only against one built-in record, so a table key there stays unrecognised. A 48 KB game sets
    // its mapper but keeps the ROM size, which has no row. A CRC held by two records gives the
    // earlier one.
    const InfoCase cases[] = {
        {"key at 0x4000, MSX device",
         "MSX_PCB01_FW100",
         MsxMapper::plain,
         {0x7D8C7DFF, 0xB5CD7016, 0x42EDA781},
         0x14,
         first,
         {"Name: Eagle Fighter", "Company: Casio", "Year: 1985", "Mapper: 0"},
         {32768, 0}},
        {"unknown key, lower-case msx device",
         "msx_PCB01_FW100",
         MsxMapper::plain,
         {0x12345678, 0x42EDA781},
         0x15,
         first,
         kNotRecognised,
         {kKept, kKept}},
        {"blank, then the key at 0x8000",
         "GEN_PCB02_FW310",
         MsxMapper::plain_8000,
         {0x42EDA781},
         0x15,
         both,
         {"Name: Hai No Majutsushi", "Company: 1989", "Year: Konami", "Mapper: 3"},
         {131072, 3}},
        {"the built-in record at 0x6000",
         "MSX",
         MsxMapper::plain,
         {0, 0xE2738B0A},
         0x14,
         all,
         {"Name: Eagle Fighter", "Company: Casio", "Year: 1985", "Mapper: 0"},
         {32768, 0}},
        {"a table key at 0x6000 is not looked up",
         "MSX",
         MsxMapper::plain,
         {0, 0x42EDA781},
         0x14,
         all,
         kNotRecognised,
         {kKept, kKept}},
        // No ROM SIZE row holds 49152.
        {"no row of 48 KB",
         "MSX",
         MsxMapper::plain,
         {0x729A5BC1},
         0x14,
         first,
         {"Name: Spy vs. Spy", "Company: First Star", "Year: 1986", "Mapper: 2"},
         {kKept, 2}},
        {"the earlier of two records",
         "MSX",
         MsxMapper::plain,
         {0xB5CD7016},
         0x14,
         first,
         {"Name: 10-Yard Fight (hacked)", "Company: Irem", "Year: 1986", "Mapper: 0"},
         {32768, 0}},
    };
    for (const InfoCase& c : cases) {
        emu::Rig rig(cartridge(c.mapper, c.blocks));
        rig.device().set_identity(c.identity);
        // g_msx_mode is global and the Info sets it; zeroing it shows that each case's value comes
        // from this run.
        g_msx_mode = 0;
        TabGui page;
        preset(page);
        msxThreadInfo reader;
        // The Info writes its selection into this page's settings box.
        reader.gui = &page;

        const test::ReaderRecord record = test::run_reader(reader);

        EXPECT_EQ(text(test::after_prologue(record.lines())), text(c.lines)) << c.name;
        // Only one command reaches the device during an Info: the select, sealed with the mode
        // byte and 0x01.
        ASSERT_EQ(rig.device().commands().size(), 1u) << c.name;
        const std::vector<uint8_t> select = rig.device().commands()[0];
        EXPECT_EQ(select, emu::sealed({c.mode, 0x01})) << c.name;
        EXPECT_EQ(g_msx_mode, c.mode) << c.name;
        EXPECT_EQ(rig.device().reads(), c.reads) << c.name;
        // kKept compares against the preset, since an unrecognised cartridge leaves the box alone.
        EXPECT_EQ(page.settings->romSize, c.selected.romSize == kKept ? kPreset.romSize : c.selected.romSize)
            << c.name;
        EXPECT_EQ(page.settings->mmcType, c.selected.mmcType == kKept ? kPreset.mmcType : c.selected.mmcType)
            << c.name;
    }
}

// MD runs leave g_msx_mode alone, even a Dump to a folder that does not exist. A later MSX Info
// with another identity changes it. A device that cannot be opened stops the Info before any
// command, so the old byte stays.
TEST(MsxInfo, TheModeByteOutlastsOtherConsolesAndMissingDevices) {
    emu::Rig rig(cartridge(MsxMapper::plain, {0x7D8C7DFF}));
    g_msx_mode = 0;
    msxThreadInfo msx;
    test::run_reader(msx);
    // With the default identity the Info picks 21, the 0x15 the Dump tests expect.
    EXPECT_EQ(g_msx_mode, 21);

    mdThreadInfo md;
    test::run_reader(md);
    mdThreadDump md_dump;
    md_dump.romSize = 131072;
    md_dump.fileName = "/nonexistent-folder/out.md";
    test::run_reader(md_dump);
    EXPECT_EQ(g_msx_mode, 21);

    rig.device().set_identity("MSX_PCB01_FW100");
    test::run_reader(msx);
    EXPECT_EQ(g_msx_mode, 20);

    rig.device().clear_traffic();
    rig.device().unplug_after(0);
    EXPECT_EQ(text(test::run_reader(msx).lines()), "Can not open dump device.");
    EXPECT_EQ(g_msx_mode, 20);
    EXPECT_TRUE(rig.device().commands().empty());
}

struct FaultCase {
    const char* name;
    bool command_fails;
    unsigned failing_read;  // 0: none
    const char* error;
    std::vector<emu::Read> reads;  // the reads made, the failed one included
};

// A failed command or key read ends the run at once: no lookup, no selection.
TEST(MsxInfo, AFailedCommandOrReadIsReportedAtItsBusOffset) {
    // The cartridge starts with a blank block, so the Info goes on to all three reads, and
    // failing_read picks which one fails. A failed select is reported at 0x4000 though no read was
    // made.
    const FaultCase cases[] = {
        {"select command", true, 0, "Device read error at 0x4000", {}},
        {"read at 0x4000", false, 1, "Device read error at 0x4000", {{0x4000, kBlock}}},
        {"read at 0x8000", false, 2, "Device read error at 0x8000", {{0x4000, kBlock}, {0x8000, kBlock}}},
        {"read at 0x6000",
         false,
         3,
         "Device read error at 0x6000",
         {{0x4000, kBlock}, {0x8000, kBlock}, {0x6000, kBlock}}},
    };
    for (const FaultCase& c : cases) {
        emu::Rig rig(cartridge(MsxMapper::plain, {0, 0xE2738B0A}));
        if (c.command_fails)
            rig.device().fail_command_writes({1, true});
        if (c.failing_read)
            rig.device().fail_reads({c.failing_read, true});
        TabGui page;
        preset(page);
        msxThreadInfo reader;
        reader.gui = &page;

        const test::ReaderRecord record = test::run_reader(reader);

        EXPECT_EQ(text(test::after_prologue(record.lines())), c.error) << c.name;
        EXPECT_EQ(rig.device().reads(), c.reads) << c.name;
        // The preset survives every failure, since the run ends before any lookup.
        EXPECT_EQ(page.settings->romSize, kPreset.romSize) << c.name;
        EXPECT_EQ(page.settings->mmcType, kPreset.mmcType) << c.name;
    }
}

TEST(MsxInfo, ShowsEachFieldAsStored) {
    // Empty company and year print as nothing after their labels, and the last field prints as a
    // plain number, 128 here.
    const msxGameEntry empty = {16384, 0, 1, 0, u"Nameless", u"", u"", 128};
    EXPECT_EQ(text(msxThreadInfo::game_lines(empty)), "Name: Nameless\nCompany: \nYear: \nMapper: 128");
}

}  // namespace
