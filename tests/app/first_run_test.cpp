// A newcomer's first run: each family's sample cartridge served by orvane-emu through FUSE, reached through
// the POSIX backend, Info then Dump on the dump page, and the saved file compared with the sample.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/tab_gui.h"
#include "device/console_code.h"
#include "device/device_link.h"
#include "device/platform.h"
#include "emulator/cartridge_factory.h"
#include "readers/readers.h"
#include "tests/app/page_fixture.h"
#include "tests/support/built_programs.h"
#include "tests/support/mounted_emulator.h"

namespace {

using apptest::answer_save_dialog;
using apptest::deliver;
using apptest::log_lines;

struct FirstRun {
    const char* console;
    int code;
    const char* romSizeText;  // the ROM SIZE row that Info leaves; for SMS the one the README names
    // Only the first character is tested: when it is the terminating zero, the test picks the ROM
    // size itself as a user would.
    const char* identifies;   // a line that Info logs, empty when nothing is recognised
};

// The SMS row is the one with nothing to identify, so it takes the manual ROM size path.
const FirstRun kFamilies[] = {
    {"md", code_value(ConsoleCode::Md), "256 Kbytes", "Title: 16 Ton (Jpn, SegaNet)"},
    {"sms", code_value(ConsoleCode::Sms), "128 Kbytes", ""},
    {"msx", code_value(ConsoleCode::Msx), "32 Kbytes", "Name: Eagle Fighter"},
    {"sfc", code_value(ConsoleCode::Sfc), "1 Mbit", "Title: ORVANE SAMPLE"},
    {"gb", code_value(ConsoleCode::Gb), "32KB", "Title: ORVANE SAMPLE"},
    {"gba", code_value(ConsoleCode::Gba), "64Mbit", "Title: Advance Wars (Euro)"},
};

// Maps the numeric console code to the page's Info reader; any code not listed returns the GBA
// reader.
InfoReader* info_of(TabGui& page, int code) {
    switch (code) {
        case 19:
            return page.mdInfo;
        case 18:
            return page.smsInfo;
        case 21:
            return page.msxInfo;
        case 15:
            return page.sfcInfo;
        case 2:
            return page.gbcInfo;
        default:
            return page.gbaInfo;
    }
}

// The same codes as info_of, returning the matching Dump reader; the two switches have to list the
// same codes.
DumpReader* dump_of(TabGui& page, int code) {
    switch (code) {
        case 19:
            return page.mdDump;
        case 18:
            return page.smsDump;
        case 21:
            return page.msxDump;
        case 15:
            return page.sfcDump;
        case 2:
            return page.gbcDump;
        default:
            return page.gbaDump;
    }
}

class FirstRunTest : public ::testing::TestWithParam<FirstRun> {
protected:
    void SetUp() override {
        // A missing emulator build fails the test, while a host without FUSE only skips it.
        ASSERT_NE(test::kOrvaneEmu, nullptr) << "orvane-emu was not built: libfuse3-dev is missing";
        if (!test::fuse_available())
            GTEST_SKIP() << "no /dev/fuse here: the sample cannot be mounted";
        ASSERT_TRUE(dir.isValid());
        mount = dir.filePath("ORVANE").toStdString();
        // The mount point must be a new, empty directory inside the temporary folder.
        ASSERT_EQ(::mkdir(mount.c_str(), 0755), 0);
    }

    void TearDown() override {
        // A pid above zero means the emulator was started, so only then is it stopped and its exit
        // status expected to be 0.
        if (emulator.pid() > 0) {
            EXPECT_EQ(emulator.stop(), 0);
        }
        // Together with the unset drive list, this undoes what the test set, so later tests do not
        // see this mount.
        platform::install(nullptr);
        ::unsetenv("ORVANE_DRIVES");
    }

    // Starts orvane-emu on the family's sample and waits until its files show.
    ::testing::AssertionResult mount_sample(const char* console) {
        return emulator.mount(test::kOrvaneEmu, mount, {"--console", console, "--sample"});
    }

    QTemporaryDir dir;
    std::string mount;
    test::MountedEmulator emulator;
};

TEST_P(FirstRunTest, InfoThenDumpSavesTheWholeSample) {
    const FirstRun& family = GetParam();
    std::string error;
    // The expected bytes come from the in-process sample for the family with no mapper name.
    const std::vector<uint8_t> sample = emu::sample_rom(family.console, "", error);
    ASSERT_FALSE(sample.empty()) << error;
    ASSERT_TRUE(mount_sample(family.console));

    platform::install(nullptr);
    // The last argument 1 overwrites any drive list already in the environment.
    ASSERT_EQ(::setenv("ORVANE_DRIVES", ("G=" + mount).c_str(), 1), 0);
    // Reset before the page exists, so the page starts with no drive letter set.
    g_drive_letter = 0;

    TabGui page;
    page.set_console(family.code);
    const int start = log_lines(*page.console).size();
    page.infoButton->click();
    info_of(page, family.code)->wait();
    deliver();
    const QStringList info = log_lines(*page.console).mid(start);
    // A recognised cartridge must also have set the ROM size row on its own.
    if (*family.identifies) {
        EXPECT_TRUE(std::any_of(info.begin(), info.end(), [&](const QString& line) {
            return line.startsWith(family.identifies);
        })) << info.join('\n').toStdString();
        EXPECT_FALSE(info.contains("Can not auto detect cartridge information"))
            << info.join('\n').toStdString();
        EXPECT_EQ(page.settings->romSizeCombo->currentText(), family.romSizeText);
    } else {
        EXPECT_TRUE(info.contains("Can not auto detect cartridge information"))
            << info.join('\n').toStdString();
        // As the user chooses it: the item becomes current and the combo box reports it as activated.
        QComboBox* combo = page.settings->romSizeCombo;
        const int row = combo->findText(family.romSizeText);
        ASSERT_GE(row, 0) << family.romSizeText;
        combo->setCurrentIndex(row);
        // setCurrentIndex alone does not emit activated, which Qt sends only for a user's choice,
        // so the test emits it to run the same handling.
        emit combo->activated(row);
    }
    // The chosen row has to set romSize to the sample's size; for SMS, "128 Kbytes" has to give
    // 131072.
    ASSERT_EQ(page.settings->romSize, static_cast<int>(sample.size())) << info.join('\n').toStdString();

    const QString saved = dir.filePath("sample.bin");
    answer_save_dialog(saved);
    page.dumpButton->click();
    dump_of(page, family.code)->wait();
    deliver();
    const QStringList lines = log_lines(*page.console);
    EXPECT_TRUE(lines.contains(">Success!")) << lines.join('\n').toStdString();
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The size is checked first, so a short file fails with a clear count before the byte
    // comparison.
    EXPECT_EQ(bytes.size(), static_cast<int>(sample.size()));
    EXPECT_TRUE(bytes ==
                QByteArray(reinterpret_cast<const char*>(sample.data()), static_cast<int>(sample.size())))
        << "the saved file is the sample";
}

INSTANTIATE_TEST_SUITE_P(EachFamily, FirstRunTest, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<FirstRun>& info) {
                             // Each instance is named after its console, such as
                             // EachFamily/FirstRunTest.InfoThenDumpSavesTheWholeSample/md.
                             return std::string(info.param.console);
                         });

}  // namespace
