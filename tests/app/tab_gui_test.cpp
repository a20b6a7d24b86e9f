/*
 * Tests the dump page: its buttons' enabled states, progress bar and log, the readers it creates,
 * the Console widget that shows the log, and what happens during Dump and Info runs on a simulated
 * device. PageDump owns a TabGui on top of the DeviceTest fixture. Its tests hold the device data
 * to freeze a reader inside a read, act on the page meanwhile, then release it, wait for the
 * thread and deliver queued signals before checking log lines, saved files and recorded device
 * traffic. The stop_readers tests cover program shutdown while a reader is in a read or in a save.
 * The last test checks that an MD Info's selections reach the settings box only while the box
 * still shows MD.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/console.h"
#include "app/settings.h"
#include "app/tab_gui.h"
#include "device/console_code.h"
#include "readers/readers.h"
#include "tests/app/page_fixture.h"

namespace {

using apptest::answer_save_dialog;
using apptest::deliver;
using apptest::log_lines;

// Enabled state of Info, Dump, Flash, Read SRAM, Write SRAM and Cancel.
std::vector<bool> buttons(const TabGui& page) {
    std::vector<bool> out;
    for (QPushButton* b : {page.infoButton, page.dumpButton, page.flashButton, page.readSramButton,
                           page.writeSramButton, page.cancelButton})
        out.push_back(b->isEnabled());
    return out;
}

// Idle means every command is enabled and Cancel is not. A running Dump is the exact opposite.
const std::vector<bool> kIdle = {true, true, true, true, true, false};
const std::vector<bool> kDumping = {false, false, false, false, false, true};

// An idle bar must read 0 out of a maximum of 1.
void expect_bar(const TabGui& page, int value, int max) {
    EXPECT_EQ(page.progress->minimum(), 0);
    EXPECT_EQ(page.progress->maximum(), max);
    EXPECT_EQ(page.progress->value(), value);
}

// The lines logged since `from`.
QStringList since(const TabGui& page, int from) {
    // from counts log_lines entries; callers pass the log size taken before they act.
    return log_lines(*page.console).mid(from);
}

QByteArray bytes_of(const std::vector<uint8_t>& v) {
    // Copies the bytes. The size is cast to int because that is QByteArray's length type.
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<int>(v.size()));
}

QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(TabGui, StartsIdleWithTwoLines) {
    TabGui page;
    // An empty third entry must follow the two greeting lines.
    EXPECT_EQ(log_lines(*page.console), (QStringList{"Please select a console", "Default is MD", ""}));
    EXPECT_EQ(buttons(page), kIdle);
    expect_bar(page, 0, 1);
    EXPECT_EQ(page.consoleCode, code_value(ConsoleCode::Md));
    EXPECT_EQ(page.settings->consoleCode, code_value(ConsoleCode::Md));
    EXPECT_EQ(page.infoButton->text(), "Info");
    EXPECT_EQ(page.writeSramButton->text(), "Write SRAM");
    EXPECT_EQ(page.cancelButton->text(), "Cancel");
}

// A Cancel click reaches the readers in the order the page made them.
TEST(TabGui, MakesItsTwelveReadersInItsOwnOrder) {
    // Counted from before, because readers made by earlier tests may still be listed.
    const size_t before = living_readers().size();
    TabGui page;
    const std::vector<ReaderThread*>& readers = living_readers();
    // Twelve readers, an Info and a Dump for each of six consoles, in the order below, with MD
    // last.
    ASSERT_EQ(readers.size(), before + 12);
    QStringList made;
    for (size_t i = before; i < readers.size(); ++i)
        made << readers[i]->metaObject()->className();
    EXPECT_EQ(made, (QStringList{"sfcThreadInfo", "sfcThreadDump", "gbcThreadInfo", "gbcThreadDump",
                                 "gbaThreadInfo", "gbaThreadDump", "smsThreadInfo", "smsThreadDump",
                                 "msxThreadInfo", "msxThreadDump", "mdThreadInfo", "mdThreadDump"}));
    EXPECT_EQ(readers[before], page.sfcInfo);
    EXPECT_EQ(readers.back(), page.mdDump);
}

TEST(TabGui, SetConsoleLogsAndSwitchesTheBox) {
    TabGui page;
    const int start = log_lines(*page.console).size();
    page.set_console(code_value(ConsoleCode::Sms));
    EXPECT_EQ(page.consoleCode, code_value(ConsoleCode::Sms));
    EXPECT_EQ(page.settings->consoleCode, code_value(ConsoleCode::Sms));
    // Selecting SMS must set the box to 262144 bytes.
    EXPECT_EQ(page.settings->romSize, 262144);

    page.settings->select_rom_size(49152);
    page.set_console(
        code_value(ConsoleCode::Sms));  // the same console again: logged again, the box keeps its choice
    EXPECT_EQ(page.settings->romSize, 49152);

    // An unknown code is stored but logs nothing, as the since check below shows.
    page.set_console(42);  // no console has this code
    EXPECT_EQ(page.consoleCode, 42);
    EXPECT_EQ(since(page, start), (QStringList{"Select : SMS", "Select : SMS"}));

    page.set_console(code_value(ConsoleCode::Gb));
    EXPECT_EQ(since(page, start).last(), "Select : GB/GBC");
}

TEST(TabGui, PrintErrorEndsWithARuleAndIdles) {
    // err 0 logs a failure line and 1 logs a success line; any other value logs just the rule. In
    // every case the page returns to idle with the bar at 0 out of 1.
    const struct {
        int err;
        QStringList lines;
    } cases[] = {
        {0, {">Operation failure.", "<hr>"}},
        {1, {">Success!", "<hr>"}},
        {2, {"<hr>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        TabGui page;
        // Puts the page in a busy-looking state first, so the idle check proves that print_error
        // resets it.
        page.cancelButton->setEnabled(true);
        page.dumpButton->setEnabled(false);
        page.setProgress(5, 10);
        expect_bar(page, 5, 10);
        const int start = log_lines(*page.console).size();
        page.print_error(c.err);
        EXPECT_EQ(since(page, start), c.lines);
        EXPECT_EQ(buttons(page), kIdle);
        expect_bar(page, 0, 1);
    }
}

TEST(TabGui, TheUnusedButtonsDoNothing) {
    TabGui page;
    const QStringList before = log_lines(*page.console);
    for (QPushButton* b : {page.flashButton, page.readSramButton, page.writeSramButton})
        b->click();
    deliver();
    EXPECT_EQ(log_lines(*page.console), before);
    EXPECT_EQ(buttons(page), kIdle);
}

TEST(Console, ShowsMarkupOnlyWhenQtTakesItForMarkup) {
    Console console;
    // "<b>bold</b>" passes Qt's markup test and is rendered, so the tags vanish. "a < b" does not
    // pass, so the bracket stays and the newline splits it into two paragraphs. The escaped entity
    // shows as a literal <hr>.
    console.output("<b>bold</b>");
    console.output("a < b\nsecond line");
    console.output("<span style=\"white-space:pre-wrap\">&lt;hr&gt;</span>");
    EXPECT_EQ(log_lines(console), (QStringList{"bold", "a < b", "second line", "<hr>"}));
    EXPECT_TRUE(console.isReadOnly());
    EXPECT_EQ(console.palette().color(QPalette::Inactive, QPalette::Base), QColor(112, 146, 190));
    EXPECT_EQ(console.font().family(), "Courier");
    EXPECT_EQ(console.font().pointSize(), 9);
    // The cursor sits at the end of the text. characterCount includes the document's closing
    // paragraph separator, hence the minus one.
    EXPECT_EQ(console.textCursor().position(), console.document()->characterCount() - 1);
}

class PageDump : public apptest::DeviceTest {
protected:
    // Presses Dump and accepts the dialog with name; the lines logged meanwhile are left in place.
    std::shared_ptr<apptest::DialogSeen> press_dump(const QString& name) {
        auto seen = answer_save_dialog(name);
        page.dumpButton->click();
        return seen;
    }
    // Lets the held read go, joins the reader, then delivers its queued signals, so log and button
    // checks see the end of the run.
    void finish(QThread* reader) {
        data->release();
        reader->wait();
        deliver();
    }

    // A member, so it is built after the DeviceTest base and destroyed before it.
    TabGui page;
};

TEST_F(PageDump, DumpsToTheChosenFile) {
    page.settings->select_rom_size(524288);
    const int start = log_lines(*page.console).size();
    data->hold();
    const auto seen = press_dump(out("game.md"));

    ASSERT_TRUE(seen->shown);
    EXPECT_EQ(seen->caption, "Read ROM to...");
    EXPECT_EQ(seen->filters, QStringList{"MD Rom (*.md)"});
    EXPECT_EQ(seen->directory, QDir::currentPath());
    // Once the held read is reached, the Dump is inside its first read. The page must show the
    // dumping state and a bar at 1 out of 524288.
    ASSERT_TRUE(data->wait_held());
    deliver();
    EXPECT_EQ(buttons(page), kDumping);
    expect_bar(page, 1, 524288);
    EXPECT_EQ(page.mdDump->romSize, 524288);
    EXPECT_EQ(page.mdDump->fileName, out("game.md"));
    // A switch meanwhile is logged; the Dump keeps the values it was given.
    page.set_console(code_value(ConsoleCode::Sfc));

    finish(page.mdDump);
    const QStringList lines = since(page, start);
    ASSERT_GE(lines.size(), 7);
    EXPECT_EQ(lines.mid(0, 3),
              (QStringList{"Reading data from ROM to file:", out("game.md"), "Select : SFC/SNES"}));
    EXPECT_EQ(lines[3], "Save file success." + out("game.md"));
    // The CRC value depends on the fixture ROM, so only its prefix is checked.
    EXPECT_TRUE(lines[4].startsWith("File CRC: 0x"));
    EXPECT_EQ(lines.mid(5, 2), (QStringList{">Success!", "<hr>"}));
    EXPECT_EQ(file_bytes(out("game.md")), bytes_of(rom));
    EXPECT_EQ(buttons(page), kIdle);
    expect_bar(page, 0, 1);
}

TEST_F(PageDump, ACancelledDialogChangesNothing) {
    const QStringList before = log_lines(*page.console);
    const QString old_name = page.mdDump->fileName;
    // A cancelled file dialog returns an empty name. The page must then log nothing, start no
    // reader, keep the old file name and touch no device.
    const auto seen = answer_save_dialog(QString());
    page.dumpButton->click();
    deliver();
    ASSERT_TRUE(seen->shown);
    EXPECT_EQ(log_lines(*page.console), before);
    EXPECT_EQ(buttons(page), kIdle);
    EXPECT_FALSE(page.mdDump->isRunning());
    EXPECT_EQ(page.mdDump->fileName, old_name);
    EXPECT_TRUE(traffic->all().empty());
}

TEST_F(PageDump, TheDumpLineComesFirstAlsoWithoutADevice) {
    // With the device volume gone, the Dump fails when it tries to open the device, yet its two
    // start lines still come before the failure.
    backend.remove_volume('G');
    const int start = log_lines(*page.console).size();
    press_dump(out("none.md"));
    page.mdDump->wait();
    deliver();
    QStringList lines = since(page, start);
    EXPECT_EQ(lines.mid(0, 5), (QStringList{"Reading data from ROM to file:", out("none.md"),
                                            "Can not open dump device.", ">Operation failure.", "<hr>"}));
    EXPECT_EQ(buttons(page), kIdle);
    EXPECT_FALSE(QFile::exists(out("none.md")));
}

TEST_F(PageDump, EachConsoleHandsItsDumpTheBoxValues) {
    backend.remove_volume('G');  // each Dump then ends at once
    struct Case {
        int code;
        DumpReader* dump;
        MappedDumpReader* mapped;
        QStringList filters;
    };
    // The MSX, SFC, GB and GBA Dumps also take a mapper type, so they appear again in the mapped
    // column; the MD and SMS Dumps do not. GB offers two filters.
    const Case cases[] = {
        {code_value(ConsoleCode::Md), page.mdDump, nullptr, {"MD Rom (*.md)"}},
        {code_value(ConsoleCode::Sms), page.smsDump, nullptr, {"SMS Rom (*.sms)"}},
        {code_value(ConsoleCode::Msx), page.msxDump, page.msxDump, {"MSX Rom (*.rom)"}},
        {code_value(ConsoleCode::Sfc), page.sfcDump, page.sfcDump, {"SFC Rom (*.sfc)"}},
        {code_value(ConsoleCode::Gb), page.gbcDump, page.gbcDump, {"GB Rom (*.gb)", "GBC Rom (*.gbc)"}},
        {code_value(ConsoleCode::Gba), page.gbaDump, page.gbaDump, {"GBA Rom (*.gba)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        page.set_console(c.code);
        // A value no row holds: the box's member goes to the Dump whatever it is.
        page.settings->romSize = 12345 + c.code;
        page.settings->mmcType = 77 + c.code;
        // Each console writes to its own rom<code> file, so the runs do not collide.
        const auto seen = press_dump(out(("rom" + std::to_string(c.code)).c_str()));
        c.dump->wait();
        deliver();
        EXPECT_EQ(seen->filters, c.filters);
        EXPECT_EQ(c.dump->romSize, 12345 + c.code);
        if (c.mapped) {
            EXPECT_EQ(c.mapped->mmcType, 77 + c.code);
        }
        EXPECT_EQ(buttons(page), kIdle);
    }
}

TEST_F(PageDump, CancelStopsTheDumpAndTheNextStartsClean) {
    page.settings->select_rom_size(524288);
    data->hold();
    press_dump(out("cancelled.md"));
    ASSERT_TRUE(data->wait_held());
    // Cancel is clicked while the Dump is held in its first read.
    page.cancelButton->click();
    deliver();
    EXPECT_EQ(buttons(page), kDumping);  // nothing changes until the Dump's end arrives
    const int start = log_lines(*page.console).size();
    finish(page.mdDump);
    // The run ends with a cancel line and a failure, and no partial file is left behind.
    EXPECT_EQ(since(page, start).mid(0, 3), (QStringList{"Dump canceled.", ">Operation failure.", "<hr>"}));
    EXPECT_FALSE(QFile::exists(out("cancelled.md")));
    EXPECT_EQ(buttons(page), kIdle);

    // The old click does not reach the next run.
    press_dump(out("after.md"));
    page.mdDump->wait();
    deliver();
    // A whole ROM in the new file shows that the cancel flag was cleared for the new run.
    EXPECT_EQ(file_bytes(out("after.md")), bytes_of(rom));
    EXPECT_EQ(log_lines(*page.console).mid(log_lines(*page.console).size() - 2),
              (QStringList{">Success!", "<hr>"}));
}

TEST_F(PageDump, AFailedReadSavesNothing) {
    page.settings->select_rom_size(524288);
    // The read at offset 262144 fails. The log must report it in hex as 0x40000, the same offset.
    data->fail_at(262144);
    const int start = log_lines(*page.console).size();
    press_dump(out("broken.md"));
    page.mdDump->wait();
    deliver();
    // mid(2) skips the Dump's two start lines.
    EXPECT_EQ(since(page, start).mid(2),
              (QStringList{"Device read error at 0x40000", ">Operation failure.", "<hr>"}));
    EXPECT_FALSE(QFile::exists(out("broken.md")));
    EXPECT_EQ(buttons(page), kIdle);
    expect_bar(page, 0, 1);
}

TEST_F(PageDump, ADeviceUnpluggedMidDumpSavesNothing) {
    page.settings->select_rom_size(524288);
    data->hold();
    const int start = log_lines(*page.console).size();
    press_dump(out("unplugged.md"));
    ASSERT_TRUE(data->wait_held());
    backend.remove_volume('G');  // the first chunk's read is under way; the next finds no device
    finish(page.mdDump);
    EXPECT_EQ(since(page, start).mid(2),
              (QStringList{"Device read error at 0x20000", ">Operation failure.", "<hr>"}));
    EXPECT_FALSE(QFile::exists(out("unplugged.md")));
    EXPECT_EQ(buttons(page), kIdle);
}

TEST_F(PageDump, DumpPressedAgainAsTheLastEnds) {
    page.settings->select_rom_size(131072);
    // The first run's thread is held right behind its error signal, in its last lines, and let go only a
    // while after the page was asked for the second Dump; a start meanwhile would be lost.
    QSemaphore let_go;
    std::atomic<bool> hold_first{true};
    std::thread releaser;
    int ended = 0;
    // Runs on the first error signal only. It schedules the release of the blocked reader half a
    // second later, then presses Dump again while the first run's thread is still stopped.
    const auto handler = QObject::connect(page.mdDump, &ReaderThread::error, &page, [&] {
        // ended counts how many runs have ended; on the second end the handler does nothing.
        if (++ended != 1)
            return;
        releaser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            let_go.release();
        });
        // The second dialog's answer is set up before the click that opens it.
        answer_save_dialog(out("second.md"));
        page.dumpButton->click();
    });
    // Connected last, so the signal has been posted to the page and the handler before the thread stops.
    const auto blocker = QObject::connect(
        page.mdDump, &ReaderThread::error, page.mdDump,
        [&](int) {
            // Runs on the reader's thread. exchange lets only the first run block here, so the
            // second run finishes freely.
            if (hold_first.exchange(false))
                let_go.acquire();
        },
        Qt::DirectConnection);
    press_dump(out("first.md"));
    // Not a timing: a lost start never ends, and this gives up on it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended == 2; }, 30000));
    // Joined before the test leaves scope, because destroying a joinable std::thread terminates
    // the program.
    if (releaser.joinable())
        releaser.join();
    page.mdDump->wait();
    deliver();
    // Disconnected so that lambdas capturing these locals cannot fire after the test ends.
    QObject::disconnect(handler);
    QObject::disconnect(blocker);
    EXPECT_EQ(ended, 2);
    // The ROM size is 131072, so both files must hold the first 131072 bytes of the fixture ROM.
    EXPECT_EQ(file_bytes(out("first.md")), bytes_of(std::vector<uint8_t>(rom.begin(), rom.begin() + 131072)));
    EXPECT_EQ(file_bytes(out("second.md")), file_bytes(out("first.md")));
    EXPECT_EQ(buttons(page), kIdle);
}

TEST_F(PageDump, InfoPressedWhileItRunsStartsNothing) {
    data->hold();
    const int start = log_lines(*page.console).size();
    page.infoButton->click();
    ASSERT_TRUE(data->wait_held());
    // The second click comes while the first Info is held in its read, and it must not start a
    // second run.
    page.infoButton->click();
    EXPECT_EQ(buttons(page), kIdle);  // an Info disables nothing
    finish(page.mdInfo);
    EXPECT_FALSE(page.mdInfo->isRunning());
    deliver();
    EXPECT_EQ(since(page, start).count("--Device information--"), 1);
    int reads = 0;
    for (const auto& access : traffic->all())
        reads += access.what.rfind("read", 0) == 0;
    // A single read shows that the second click added no run.
    EXPECT_EQ(reads, 1);
}

TEST_F(PageDump, ADumpWaitsForARunningInfo) {
    page.settings->select_rom_size(262144);
    data->hold();
    page.infoButton->click();
    ASSERT_TRUE(data->wait_held());
    const int start = log_lines(*page.console).size();
    // Dump is pressed while the Info still holds the device. The page must switch to the dumping
    // state at once.
    press_dump(out("after_info.md"));
    deliver();
    EXPECT_EQ(buttons(page), kDumping);
    data->release();
    page.mdInfo->wait();
    page.mdDump->wait();
    deliver();

    const QStringList lines = since(page, start);
    // The Dump's start line and then its path must come before its save line. The Info's own
    // outcome line must also be in the log.
    const int dump_line = lines.indexOf("Reading data from ROM to file:");
    ASSERT_GE(dump_line, 0);
    EXPECT_EQ(lines.value(dump_line + 1), out("after_info.md"));
    EXPECT_LT(dump_line, lines.indexOf("Save file success." + out("after_info.md")));
    EXPECT_TRUE(lines.contains("Can not auto detect cartridge information"));

    // The Info's traffic, then the Dump's: never mixed.
    const auto accesses = traffic->all();
    ASSERT_FALSE(accesses.empty());
    bool dump_began = false;
    int dump_accesses = 0;
    for (const auto& access : accesses) {
        const bool by_dump = access.thread == page.mdDump;
        EXPECT_TRUE(by_dump || access.thread == page.mdInfo) << access.what;
        // After the first Dump access, every later access must also belong to the Dump: no Info
        // access may come after it.
        if (dump_began) {
            EXPECT_TRUE(by_dump) << access.what;
        }
        dump_began = dump_began || by_dump;
        dump_accesses += by_dump;
    }
    EXPECT_EQ(dump_accesses, 3) << "the MD select and two chunks";
    EXPECT_EQ(accesses.front().thread, page.mdInfo);
    EXPECT_EQ(file_bytes(out("after_info.md")),
              bytes_of(std::vector<uint8_t>(rom.begin(), rom.begin() + 262144)));
    EXPECT_EQ(buttons(page), kIdle);
}

// The console as the user reads it: one entry per paragraph.
QStringList shown(const Console& console) {
    // toPlainText separates paragraphs with newlines, so each split entry is one paragraph.
    return console.toPlainText().split('\n');
}

// A path that looks like markup shows as it is, in the line that starts the Dump and in the save's lines.
TEST_F(PageDump, TheSavePathShowsLiterally) {
    // Paths with tags, an escaped entity and backslashes, plus a plain one. Each must appear
    // exactly as passed.
    const char* const tails[] = {"/home/u/<i>rom</i>.md", "/C:\\dumps\\a&lt;b.md", "/plain.md"};
    page.settings->select_rom_size(131072);
    int row = 0;
    for (const char* tail : tails) {
        SCOPED_TRACE(tail);
        // Each case gets its own folder (row0, row1, row2), so removing one folder does not touch
        // the others.
        const QString folder = out(("row" + std::to_string(row++)).c_str());
        const QString path = folder + QString::fromUtf8(tail);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));

        // The folder goes while the Dump reads: the save fails.
        int start = shown(*page.console).size();
        data->hold();
        press_dump(path);
        ASSERT_TRUE(data->wait_held());
        // The folder is removed while the read is held, so the later save finds no folder and
        // fails.
        ASSERT_TRUE(QDir(folder).removeRecursively());
        finish(page.mdDump);
        ASSERT_EQ(page.mdDump->fileName, path) << "the dialog handed over another name";
        QStringList lines = shown(*page.console).mid(start);
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(lines.mid(0, 3),
                  (QStringList{"Reading data from ROM to file:", path, "Save file error." + path}));

        // Recreated so that the second run's save at the same path can succeed.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        start = shown(*page.console).size();
        press_dump(path);
        page.mdDump->wait();
        deliver();
        lines = shown(*page.console).mid(start);
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(lines.mid(0, 3),
                  (QStringList{"Reading data from ROM to file:", path, "Save file success." + path}));
        // 131072 bytes, the ROM size selected before the loop.
        EXPECT_EQ(file_bytes(path).size(), 131072);
    }
}

// The program's end with a reader held in a read: stop_readers lets the read end, and the reader goes no
// further. A Dump ends as Cancel ends it, an Info without another command or read.
TEST_F(PageDump, TheProgramEndStopsARunningReader) {
    const struct {
        const char* name;
        int code;
        QThread* reader;
    } cases[] = {
        {"Dump", code_value(ConsoleCode::Md), page.mdDump},
        {"Info", code_value(ConsoleCode::Sfc), page.sfcInfo},
    };
    // 524288 applies to the MD Dump. The SFC Info case switches console before it starts.
    page.settings->select_rom_size(524288);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page.set_console(c.code);
        data->hold();
        if (c.reader == page.mdDump)
            press_dump(out("ending.md"));
        else
            page.infoButton->click();
        ASSERT_TRUE(data->wait_held());
        // The traffic count at the held read. Only one more access, the held read itself, may
        // follow.
        const size_t before = traffic->all().size();
        // The held read is released 100 ms after stop_readers starts, so stop_readers has to wait
        // out a read in progress.
        std::thread releaser([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            data->release();
        });
        // Must return true, because the reader ends within the 30-second bound.
        EXPECT_TRUE(stop_readers(std::chrono::seconds(30)));
        releaser.join();
        EXPECT_FALSE(c.reader->isRunning());
        const auto accesses = traffic->all();
        ASSERT_EQ(accesses.size(), before + 1) << "the held read, then nothing";
        // The last recorded access must be the held read, whose name starts with "read".
        EXPECT_EQ(accesses.back().what.rfind("read", 0), 0u);
        deliver();
        EXPECT_FALSE(QFile::exists(out("ending.md")));
        const QStringList lines = log_lines(*page.console);
        if (c.reader == page.mdDump) {
            EXPECT_EQ(lines.mid(lines.size() - 3),
                      (QStringList{"Dump canceled.", ">Operation failure.", "<hr>"}));
        }
        EXPECT_FALSE(lines.join('\n').contains("Save file")) << lines.join('\n').toStdString();
    }
}

// A reader that does not end within the bound is reported and left running.
TEST_F(PageDump, TheProgramEndWaitsForAReaderOnlySoLong) {
    data->hold();
    page.infoButton->click();
    ASSERT_TRUE(data->wait_held());
    // 200 ms is too short while the data stays held: the call returns false and the Info keeps
    // running.
    EXPECT_FALSE(stop_readers(std::chrono::milliseconds(200)));
    EXPECT_TRUE(page.mdInfo->isRunning());
    // Released afterwards, so the thread ends before the fixture goes away.
    finish(page.mdInfo);
}

// A Dump that has begun its save is waited for past the bound: the save of a slow target ends whole.
TEST_F(PageDump, TheProgramEndFinishesASaveUnderWay) {
    page.settings->select_rom_size(524288);
    // A FIFO holds the save until it is read; its read end is open before the save begins.
    const QString target = out("slow.md");
    const QByteArray fifo_path = QFile::encodeName(target);
    ASSERT_EQ(::mkfifo(fifo_path.constData(), 0644), 0);
    // Opened non-blocking so the open does not wait for a writer. With the read end open, the
    // Dump's later open for writing succeeds.
    const int fifo = ::open(fifo_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    // Clearing the flags puts the descriptor back into blocking reads.
    ASSERT_EQ(::fcntl(fifo, F_SETFL, 0), 0);
    // Started as the page starts it; the save dialog would ask before replacing the FIFO.
    page.mdDump->fileName = target;
    page.mdDump->romSize = 524288;
    page.mdDump->clear_cancel();
    page.mdDump->start();

    // The save has begun once bytes come; the FIFO holds less than the ROM, so it waits for the reader.
    std::vector<uint8_t> saved;
    uint8_t block[65536];
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Until the Dump opens the FIFO for writing, a read returns 0, so the loop sleeps and retries.
    // It gives up after 60 seconds.
    while (saved.empty() && std::chrono::steady_clock::now() < give_up) {
        const ssize_t got = ::read(fifo, block, sizeof block);
        if (got > 0)
            saved.insert(saved.end(), block, block + got);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(saved.empty()) << "the save never began";
    // Waits one second before reading on, so stop_readers with its 200 ms bound meets a save still
    // blocked on the full FIFO. It then reads until 0, the end of file once the writer closes, and
    // retries on EINTR.
    std::thread drain([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        for (ssize_t got; (got = ::read(fifo, block, sizeof block)) != 0;) {
            if (got > 0)
                saved.insert(saved.end(), block, block + got);
            else if (errno != EINTR)
                break;
        }
    });
    int told = 0;
    // The callback counts notices. stop_readers must still return true, because it waits past its
    // bound for a save that has begun.
    EXPECT_TRUE(stop_readers(std::chrono::milliseconds(200), [&told] { ++told; }));
    drain.join();
    EXPECT_EQ(told, 1) << "said once that the program finishes the save";
    ::close(fifo);
    page.mdDump->wait();
    deliver();
    // The saved bytes must equal the whole 524288-byte ROM.
    EXPECT_TRUE(saved == rom) << saved.size() << " bytes saved";
    const QStringList lines = log_lines(*page.console);
    EXPECT_TRUE(lines.contains("Save file success." + target)) << lines.join('\n').toStdString();
}

class LabelledDevice : public apptest::DeviceTest {
protected:
    // The device's label is markup, so the test can check that the Info logs it literally.
    LabelledDevice() : DeviceTest(524288, "<hr>") {}
};

TEST_F(LabelledDevice, DeviceTextShowsLiterally) {
    TabGui page;
    page.infoButton->click();
    page.mdInfo->wait();
    deliver();
    const QStringList lines = log_lines(*page.console);
    EXPECT_TRUE(lines.contains("Driver label: <hr>")) << lines.join("|").toStdString();
}

}  // namespace

// A cartridge the MD table knows: "16 Ton (Jpn, SegaNet)", 256 KB.
class KnownMdCartridge : public apptest::DeviceTest {
protected:
    KnownMdCartridge() : DeviceTest(262144, "ORVANE", 0x5BE684F3) {}
};

// The console is switched while the MD Info runs: its selections apply only where the box shows MD when
// they arrive; the log lines show either way.
TEST_F(KnownMdCartridge, AnInfosSelectionsStayWithItsFamily) {
    // selected says whether the Info's ROM size of 262144 must be in the box at the end. Switching
    // away and back to MD before the Info ends counts as MD.
    struct SwitchCase {
        const char* name;
        std::vector<int> switches;  // console codes chosen while the Info runs
        bool selected;
    };
    const SwitchCase cases[] = {
        {"no switch", {}, true},
        {"to SMS", {code_value(ConsoleCode::Sms)}, false},
        {"to SFC/SNES", {code_value(ConsoleCode::Sfc)}, false},
        {"to SMS and back to MD", {code_value(ConsoleCode::Sms), code_value(ConsoleCode::Md)}, true},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        TabGui page;
        data->hold();
        page.infoButton->click();
        ASSERT_TRUE(data->wait_held());
        for (int code : c.switches)
            page.set_console(code);
        // The box's state just before the release. Where the selection must not apply, the box
        // must be unchanged afterwards.
        const int romSize = page.settings->romSize;
        const QString shown = page.settings->romSizeCombo->currentText();
        data->release();
        page.mdInfo->wait();
        deliver();
        // The title line is logged in every case, whatever the box shows.
        EXPECT_TRUE(log_lines(*page.console).contains("Title: 16 Ton (Jpn, SegaNet)"));
        EXPECT_EQ(page.settings->romSize, c.selected ? 262144 : romSize);
        if (!c.selected) {
            EXPECT_EQ(page.settings->romSizeCombo->currentText(), shown);
        }
    }
}
