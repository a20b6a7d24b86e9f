// The SMS Info through the emulated device: the identity test (both readers), the key block and the search.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>

#include "app/tab_gui.h"
#include "emulator/forge_crc32.h"
#include "emulator/rig.h"
#include "emulator/sms_cartridge.h"
#include "readers/sms_reader.h"
#include "tests/support/emulator_commands.h"
#include "tests/support/reader_harness.h"

namespace {

using ::testing::ElementsAre;

constexpr int kKb = 1024;
// The console code given to set_console for the SMS settings.
constexpr int kSmsCode = 18;

// The report of an accepted device whose key block matches no row.
const QStringList kNotRecognised = {"Can not auto detect cartridge information",
                                    "Please set ROM SIZE by yourself to dump the ROM", "\r\n"};
const QString kTooOld = "Device only support:GEN_PCB02_FW310 or newer";

// What the Info sends and reads after the device search, in order.
const std::vector<std::string> kInfoTraffic = {
    "read O-DRIVER.DMP 0x8000 2048",
    "command 12 01",
    "command 12 03 00 FD FF 00 00 01",
    "command 12 03 00 FE FF 00 00 01 00 00 00 01",
    "command 12 03 00 FF FF 00 00 01 00 00 00 02",
    "read DUMP.ROM 0x0 8192",
};

// A ROM whose first 8 KB hash to key.
std::vector<uint8_t> rom_with_key(size_t size, uint32_t key) {
    // Seeding by size and key gives each case its own bytes before the forge.
    std::vector<uint8_t> rom = emu::pattern_rom(size, static_cast<uint32_t>(size) ^ key);
    // The first 8192 bytes are the block the Info reads at 0x0. The expectation flags a forge that
    // could not reach key.
    EXPECT_TRUE(emu::forge_crc32(rom.data(), 8192, 0x100, key));
    return rom;
}

struct IdentityCase {
    const char* identity;
    QStringList info;    // the Info's lines after the prologue
    const char* select;  // the Dump's select command; null: the Dump refuses
};

TEST(SmsIdentity, DecidesBothReaders) {
    // In these rows, identities the Info calls too old make the Dump select with 13 01, and the
    // ones it searches with make it select with 12 01. Identities the Info refuses, including the
    // lower-case prefix, are refused by the Dump too.
    const IdentityCase cases[] = {
        {"GEN_PCB02_FW310", kNotRecognised, "command 12 01"},
        {"GEN_PCB02_FW309", {kTooOld}, "command 13 01"},
        {"GEN_PCB02_FW31", {kTooOld}, "command 13 01"},
        {"GEN_PCB02_FWabc", {kTooOld}, "command 13 01"},
        {"GEN_PCB02_", {kTooOld}, "command 13 01"},
        {"GEN_PCB02_FW-12", kNotRecognised, "command 12 01"},
        {"GEN_PCB02_FW+31", {kTooOld}, "command 13 01"},
        {"GEN_PCB02_FW 311", kNotRecognised, "command 12 01"},
        {"GEN_PCB02_FW3100", kNotRecognised, "command 12 01"},
        {"GEN_PCB02_xy310", kNotRecognised, "command 12 01"},
        {"GEN_PCB02_FW31x0", {kTooOld}, "command 13 01"},
        {"gen_pcb02_FW310", {"Device not support:gen_pcb02_FW310"}, nullptr},
        {"GEN_PCB03_FW310", {"Device not support:GEN_PCB03_FW310"}, nullptr},
        {"GEN_PCB0", {"Device not support:GEN_PCB0"}, nullptr},
    };
    QTemporaryDir dir;
    for (const IdentityCase& c : cases) {
        SCOPED_TRACE(c.identity);
        const std::vector<uint8_t> rom = emu::pattern_rom(32 * kKb);
        emu::Rig rig(std::make_unique<emu::SmsCartridge>(rom));
        rig.device().set_identity(c.identity);

        smsThreadInfo info;
        EXPECT_EQ(test::after_prologue(test::run_reader(info).lines()), c.info);
        // Only accepted identities reach the search, and with this pattern ROM those cases expect
        // the not-recognised report.
        const bool searched = c.info == kNotRecognised;
        // The search sends the select and three register writes; a refusal sends none.
        EXPECT_EQ(rig.device().commands().size(), searched ? 4u : 0u);

        // The Dump's traffic starts clean, so trace[1] below is its select command, after the
        // identity read at trace[0].
        rig.device().clear_traffic();
        smsThreadDump dump;
        dump.fileName = dir.filePath("game.sms");
        dump.romSize = 32 * kKb;
        // Every case uses the same path, so an earlier case's file is removed first.
        QFile::remove(dump.fileName);
        const test::ReaderRecord record = test::run_reader(dump);
        if (!c.select) {
            // A refusing Dump logs the same line as the Info and then closes with progress 1,1 and
            // error:0.
            EXPECT_EQ(record.signals_, (QStringList{"log:" + c.info.value(0), "progress:1,1", "error:0"}));
            EXPECT_TRUE(rig.device().commands().empty());
            EXPECT_FALSE(QFile::exists(dump.fileName));
            continue;
        }
        const std::vector<std::string> trace = rig.device().trace();
        ASSERT_GE(trace.size(), 2u);
        EXPECT_EQ(trace[1], c.select);
        EXPECT_EQ(record.results(), std::vector<int>{1});
        QFile saved(dump.fileName);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), QByteArray(reinterpret_cast<const char*>(rom.data()), 32 * kKb));
    }
}

TEST(SmsInfo, ShowsTheIdentityLiterallyWhenItRefusesIt) {
    emu::Rig rig(std::make_unique<emu::SmsCartridge>(emu::pattern_rom(32 * kKb)));
    rig.device().set_identity("<b>GEN</b>");
    smsThreadInfo info;
    // The identity is escaped and the line is wrapped in a pre-wrap span.
    EXPECT_EQ(
        test::after_prologue(test::run_reader(info).lines()),
        QStringList{"<span style=\"white-space:pre-wrap\">Device not support:&lt;b&gt;GEN&lt;/b&gt;</span>"});
}

// The telling rows of the catalogue with keys of this test's own.
const smsGameEntry kGames[] = {
    {"20 em 1 (Brazil)", 262144, 0x11111111, 0},
    {"Teddy Boy Blues (Japan) (Proto) (Ep-MyCard)", 49152, 0x22222222, 0},
    {"Teddy Boy Blues (Japan)", 32768, 0x22222222, 0},
    {"E.I. - Exa Innova (Korea)", 32768, 0x33333333, 0},
    {"Street Fighter II' (Brazil)", 819200, 0x44444444, 0},
    {"[BIOS] Sega Master System (USA) (M404) (Proto)", 8192, 0x55555555, 0x55555555},
    {"A row without a size", 0, 0x66666666, 0},
    {"Behind the row without a size", 65536, 0x66666666, 0},
    {"Kept to the last", 131072, 0x33333333, 0},
};

struct SearchCase {
    const char* name;
    size_t romSize;  // of the cartridge
    uint32_t key;
    QStringList lines;     // after the prologue
    const char* selected;  // the ROM SIZE row chosen after the run
};

TEST(SmsInfo, SearchesTheTableItIsGiven) {
    // The rows show that the first matching row wins: the shared keys 0x22222222 and 0x33333333
    // pick the upper row. The size-0 row for 0x66666666 gives the not-recognised report instead of
    // reaching the 64 KB row behind it.
    const SearchCase cases[] = {
        {"the first row",
         256 * kKb,
         0x11111111,
         {"Find game: 20 em 1 (Brazil)", "Please set ROM SIZE to 256 Kbytes to dump ROM."},
         "256 Kbytes"},
        {"the first of a shared key",
         48 * kKb,
         0x22222222,
         {"Find game: Teddy Boy Blues (Japan) (Proto) (Ep-MyCard)",
          "Please set ROM SIZE to 48 Kbytes to dump ROM."},
         "48 Kbytes"},
        {"a key held again further down",
         32 * kKb,
         0x33333333,
         {"Find game: E.I. - Exa Innova (Korea)", "Please set ROM SIZE to 32 Kbytes to dump ROM."},
         "32 Kbytes"},
        {"800 KB",
         800 * kKb,
         0x44444444,
         {"Find game: Street Fighter II' (Brazil)", "Please set ROM SIZE to 800 Kbytes to dump ROM."},
         "800 Kbytes"},
        {"an 8 KB image is its own key block",
         8 * kKb,
         0x55555555,
         {"Find game: [BIOS] Sega Master System (USA) (M404) (Proto)",
          "Please set ROM SIZE to 8 Kbytes to dump ROM."},
         "8 Kbytes"},
        {"a row without a size ends the search", 64 * kKb, 0x66666666, kNotRecognised, "16 Kbytes"},
        {"no row", 128 * kKb, 0x77777777, kNotRecognised, "16 Kbytes"},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        emu::Rig rig(std::make_unique<emu::SmsCartridge>(rom_with_key(c.romSize, c.key)));
        TabGui page;
        page.settings->set_console(kSmsCode);
        // The preselected 16 KB is what a run without a hit leaves, as the last two rows expect.
        page.settings->select_rom_size(16 * kKb);
        smsThreadInfo info;
        info.gui = &page;
        // The test's own table replaces whatever rows the reader would otherwise search.
        info.games = kGames;
        info.gameRows = std::size(kGames);
        EXPECT_EQ(test::after_prologue(test::run_reader(info).lines()), c.lines);
        EXPECT_EQ(page.settings->romSizeCombo->currentText(), c.selected);
        // The byte count must match the chosen row, for example "48 Kbytes" gives 48 × 1024 =
        // 49152.
        EXPECT_EQ(page.settings->romSize,
                  page.settings->romSizeCombo->currentText().split(' ')[0].toInt() * kKb);
        // The traffic is the same for every cartridge size, even 8 KB: one 8 KB read at 0x0.
        EXPECT_EQ(rig.device().trace(), kInfoTraffic);
    }
}

TEST(SmsInfo, ReadsTheKeyBlockWithBankZeroAtBusZero) {
    // Whatever a previous run left in the registers, and the RAM switched into the last slot.
    emu::Rig rig(std::make_unique<emu::SmsCartridge>(rom_with_key(128 * kKb, 0x11111111)));
    // An earlier run is simulated: 0xFFFD gets 5, 0xFFFC gets 8, and the 13 01 select is sent
    // last.
    ASSERT_EQ(open_dump_device(0, nullptr), 1);
    ASSERT_EQ(emu::send({0x12, 0x01}), 512);
    ASSERT_EQ(emu::send({0x12, 0x03, 0x00, 0xFD, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05}), 512);
    ASSERT_EQ(emu::send({0x12, 0x03, 0x00, 0xFC, 0xFF, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08}), 512);
    ASSERT_EQ(emu::send({0x13, 0x01}), 512);
    rig.device().clear_traffic();
    smsThreadInfo info;
    info.games = kGames;
    info.gameRows = std::size(kGames);
    EXPECT_EQ(test::after_prologue(test::run_reader(info).lines()).value(0), "Find game: 20 em 1 (Brazil)");
    EXPECT_EQ(rig.device().trace(), kInfoTraffic) << "the Info leaves the control register alone";
}

struct FailureCase {
    const char* name;
    std::function<void(emu::Device&)> arrange;
};

// Each case fails before the lookup, so the Info reports a read error at 0x0 and leaves the 16 KB
// choice.
TEST(SmsInfo, AFailedCommandOrReadEndsWithoutALookup) {
    const FailureCase cases[] = {
        {"the key block read",
         [](emu::Device& d) {
             d.fail_reads({1, true});
         }},
        {"a short key block",
         [](emu::Device& d) {
             d.short_reads({1, true}, 4096);
         }},
        {"the select command",
         [](emu::Device& d) {
             d.fail_command_writes({1, true});
         }},
        {"the last bank write",
         [](emu::Device& d) {
             // Command 4 comes after the select, the 0xFFFD write and the 0xFFFE write, so it is
             // the write to 0xFFFF.
             d.fail_command_writes({4, true});
         }},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        emu::Rig rig(std::make_unique<emu::SmsCartridge>(rom_with_key(256 * kKb, 0x11111111)));
        c.arrange(rig.device());
        TabGui page;
        page.settings->set_console(kSmsCode);
        page.settings->select_rom_size(16 * kKb);
        smsThreadInfo info;
        info.gui = &page;
        info.games = kGames;
        info.gameRows = std::size(kGames);
        EXPECT_EQ(test::after_prologue(test::run_reader(info).lines()),
                  QStringList{"Device read error at 0x0"});
        EXPECT_EQ(page.settings->romSize, 16 * kKb);
    }
}

}  // namespace
