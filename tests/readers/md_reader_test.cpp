// The MD readers through the emulated device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/tab_gui.h"
#include "emulator/forge_crc32.h"
#include "emulator/md_cartridge.h"
#include "emulator/rig.h"
#include "readers/md_reader.h"
#include "tests/support/dump_fixture.h"
#include "tests/support/emulator_commands.h"
#include "tests/support/reader_harness.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr int kKb = 1024;

// A ROM whose first 8 KB hash to key.
std::vector<uint8_t> rom_with_key(size_t size, uint32_t key) {
    std::vector<uint8_t> rom = emu::pattern_rom(size);
    // forge_crc32 makes the CRC-32 of the first 8192 bytes, the span Info reads, equal key; the
    // EXPECT flags a key it could not reach.
    EXPECT_TRUE(emu::forge_crc32(rom.data(), 8192, 0x200, key));
    return rom;
}

// The device lines Info prints before any cartridge line; the defaults are what the emulated
// device reports.
QStringList prologue(const QString& label = "ORVANE", const QString& id = "GEN_PCB02_FW310") {
    return {"--Device information--", "Driver label: " + label, "Device firmware: " + id, "\r\n"};
}

const QStringList kNotRecognised = {"Can not auto detect cartridge information",
                                    "Please set ROM SIZE by yourself to dump the ROM", "\r\n"};

struct InfoCase {
    const char* name;
    uint32_t key;
    QStringList lines;  // after the prologue
    int romSizeAfter;   // the settings box's ROM SIZE value after the run
};

// Info sends 13 01, reads 8 KB at 0x0 and looks the key up in the table. A listed size that is a
// box option gets selected. 97 KB is not an option, so the fresh page's value stays. For a
// repeated key only the first entry reports.
TEST(MdInfo, IdentifiesFromTheTableAndSelectsTheSize) {
    // The ROM size a fresh page starts with, expected in the cases that select nothing.
    const int before = TabGui().settings->romSize;
    const InfoCase cases[] = {
        {"16 Ton",
         0x5BE684F3,
         {"--MD/GENS Cartridge information--", "Title: 16 Ton (Jpn, SegaNet)", "Year: 1991",
          "Publisher: Sega", "Alt Title: ", "Size: 256KB"},
         256 * kKb},
        {"a size that is no option",
         0x0647AFCD,
         {"--MD/GENS Cartridge information--", "Title: Frog Dude (Prototype)", "Year: 1993",
          "Publisher: Twilight", "Alt Title: ", "Size: 97KB"},
         before},
        {"first of a repeated key",
         0x9FD07B6A,
         {"--MD/GENS Cartridge information--", "Title: Sonic & Knuckles (World)", "Year: 19??",
          "Publisher: ????", "Alt Title: ????", "Size: 2048KB"},
         2048 * kKb},
        {"GBK text",
         0x9F3374B7,
         {"--MD/GENS Cartridge information--", "Title: Shi Liu Zhang Ma Jiang (Chi)", "Year: 199?",
          "Publisher: City Man",
          QString::fromUtf8("Alt Title: \xE5\x8D\x81\xE5\x85\xAD\xE5\xBC\xB5\xE9\xBA\xBB\xE5\xB0\x87"),
          "Size: 1024KB"},
         1024 * kKb},
        {"not in the table", 0x12345678, kNotRecognised, before},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        emu::Rig rig(std::make_unique<emu::MdCartridge>(rom_with_key(64 * kKb, c.key)));
        TabGui page;
        mdThreadInfo info;
        info.gui = &page;
        const test::ReaderRecord record = test::run_reader(info);
        EXPECT_EQ(record.lines(), prologue() + c.lines);
        EXPECT_EQ(page.settings->romSize, c.romSizeAfter);
        EXPECT_THAT(rig.device().trace(),
                    ElementsAre("read O-DRIVER.DMP 0x8000 2048", "command 13 01", "read DUMP.ROM 0x0 8192"));
    }
}

// Markup in the device's firmware text is escaped inside a pre-wrap span, so it shows literally.
TEST(MdInfo, DeviceTextShowsLiterally) {
    emu::Rig rig(std::make_unique<emu::MdCartridge>(emu::pattern_rom(64 * kKb)));
    rig.device().set_identity("<hr>GEN");
    mdThreadInfo info;
    const QStringList lines = test::run_reader(info).lines();
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[2], "<span style=\"white-space:pre-wrap\">Device firmware: &lt;hr&gt;GEN</span>");
    EXPECT_EQ(lines[1], "Driver label: ORVANE") << "plain text stays as it is";
}

// When the key read fails, Info reports the error at 0x0 and never reaches the lookup, so romSize
// keeps its value.
TEST(MdInfo, AFailedKeyReadEndsWithoutALookup) {
    emu::Rig rig(std::make_unique<emu::MdCartridge>(rom_with_key(64 * kKb, 0x5BE684F3)));
    rig.device().fail_reads({1, false});
    TabGui page;
    const int before = page.settings->romSize;
    mdThreadInfo info;
    info.gui = &page;
    EXPECT_EQ(test::after_prologue(test::run_reader(info).lines()), QStringList{"Device read error at 0x0"});
    EXPECT_EQ(page.settings->romSize, before);
}

class MdDump : public test::DumpTest<mdThreadDump> {
protected:
    // Clearing the traffic of plug's open and select leaves only the dump's own reads and
    // commands.
    test::ReaderRecord dump(std::vector<uint8_t> rom, int romSize, const QString& name = "game.md") {
        plug(std::move(rom));
        rig->device().clear_traffic();
        return run_dump(name, romSize);
    }
    // A fresh device in the MD mode that an Info leaves.
    void plug(std::vector<uint8_t> rom) {
        DumpTest::plug(std::make_unique<emu::MdCartridge>(std::move(rom)));
        // The ASSERTs stop the test if the device fails to open or if the select does not return
        // 512.
        ASSERT_EQ(open_dump_device(0, nullptr), 1);
        ASSERT_EQ(emu::send({0x13, 0x01}), 512);
    }
};

// 512 KB goes in four 128 KB reads, with no command but the select. Progress reports each chunk's
// start offset, so 0 follows the opening 1. The CRC line is lower-case hex without leading zeros,
// so 0x0000BEEF prints as 0xbeef.
TEST_F(MdDump, SavesTheRomInWholeChunks) {
    std::vector<uint8_t> rom = emu::pattern_rom(512 * kKb);
    ASSERT_TRUE(emu::forge_crc32(rom.data(), rom.size(), 0x1000, 0x0000BEEF));  // leading zeros dropped
    const test::ReaderRecord record = dump(rom, 512 * kKb);

    EXPECT_EQ(record.lines(), (QStringList{"Save file success." + reader.fileName, "File CRC: 0xbeef"}));
    EXPECT_THAT(record.progress(), ElementsAre(std::make_pair(1, 524288), std::make_pair(0, 524288),
                                               std::make_pair(131072, 524288), std::make_pair(262144, 524288),
                                               std::make_pair(393216, 524288), std::make_pair(1, 1)));
    EXPECT_EQ(record.results(), std::vector<int>{1});
    EXPECT_EQ(record.signals_.last(), "error:1");
    EXPECT_THAT(rig->device().reads(), ElementsAre(emu::Read{0, 131072}, emu::Read{131072, 131072},
                                                   emu::Read{262144, 131072}, emu::Read{393216, 131072}));
    ASSERT_EQ(rig->device().commands().size(), 1u) << "the MD select, then only reads";
    EXPECT_EQ(rig->device().commands()[0][1], 0x13);
    EXPECT_EQ(rig->device().commands()[0][2], 0x01);
    EXPECT_EQ(saved(), QByteArray(reinterpret_cast<const char*>(rom.data()), static_cast<int>(rom.size())));
}

// A ROM of one chunk gives progress 1, then 0, then the closing 1 of 1.
TEST_F(MdDump, OneChunk) {
    const test::ReaderRecord record = dump(emu::pattern_rom(128 * kKb), 128 * kKb);
    EXPECT_THAT(record.progress(),
                ElementsAre(std::make_pair(1, 131072), std::make_pair(0, 131072), std::make_pair(1, 1)));
    EXPECT_EQ(record.results(), std::vector<int>{1});
}

// When the file can't be created, the run logs Save file error with the name and saves nothing.
TEST_F(MdDump, ASaveIntoAMissingFolderIsAnError) {
    const test::ReaderRecord record = dump(emu::pattern_rom(128 * kKb), 128 * kKb, "missing/game.md");
    expect_saved_nothing(record, "Save file error." + reader.fileName);
}

// arrange receives the reader as well as the device, so a case can cancel the dump mid-run.
struct FailureCase {
    const char* name;
    std::function<void(emu::Device&, mdThreadDump&)> arrange;
    QString line;
};

// fail_reads counts ROM reads and leaves the driver read out, so its third is the chunk at
// 0x40000; unplug_after counts every event.
TEST_F(MdDump, FailuresMidDumpSaveNothing) {
    const FailureCase cases[] = {
        {"a read fails",
         [](emu::Device& d, mdThreadDump&) {
             d.fail_reads({3, true});
         },
         "Device read error at 0x40000"},
        // The identity read, the select and the first chunk's read.
        {"the device is unplugged", [](emu::Device& d, mdThreadDump&) { d.unplug_after(3); },
         "Device read error at 0x20000"},
        {"Cancel is pressed",
         [](emu::Device& d, mdThreadDump& r) {
             // The observer cancels when the device sees the second chunk's read at 131072, so the
             // run ends with Dump canceled and no file.
             d.set_observer([&r](const emu::Event& e) {
                 if (e.kind == emu::EventKind::read && e.offset == 131072)
                     r.canceled();
             });
         },
         "Dump canceled."},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case plugs a fresh device and enters MD mode before arming its fault.
        plug(emu::pattern_rom(512 * kKb));
        c.arrange(rig->device(), reader);
        const test::ReaderRecord record = run_dump("fail.md", 512 * kKb);
        // The observer's lambda holds a reference to reader, so it is removed right after the run.
        rig->device().set_observer(nullptr);
        expect_saved_nothing(record, c.line);
    }
}

}  // namespace
