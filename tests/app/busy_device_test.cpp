// The page while another program holds the reader: a run says once that it waits, Cancel and the program's
// end stop the wait at once, and a run whose wait ends goes on as usual.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <QDir>
#include <QFile>
#include <QPushButton>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/settings.h"
#include "app/tab_gui.h"
#include "device/console_code.h"
#include "readers/readers.h"
#include "tests/app/page_fixture.h"
#include "tests/support/forwarding_backend.h"
#include "tests/support/holding_child.h"
#include "tests/support/scoped_env.h"

namespace {

using apptest::deliver;
using apptest::log_lines;

// The tests compare whole console lines with this text and count it per run, so it has to equal
// the logged line exactly.
const QString kWaiting = "Another program is using the device; waiting for it.";

// The in-memory device, but with the drive lock that other processes share: the native one, on a folder.
class SharedLock : public test::ForwardingBackend {
public:
    using ForwardingBackend::ForwardingBackend;
    // Only this call leaves the forwarding backend: the letter and the where argument go unchanged
    // to the native lock, so a real flock held by another process blocks the run while every other
    // device call still reaches the in-memory device.
    std::unique_ptr<platform::DriveLock> drive_lock(char letter, std::string& where) override {
        return platform::native().drive_lock(letter, where);
    }
};

// What another program holding the drive does: an flock on its folder.
std::function<bool()> holding(const QString& folder) {
    // Converted once and captured by value, so the lambda owns its own copy of the path however
    // long it is kept.
    const std::string path = folder.toStdString();
    return [path] {
        // The descriptor is left open because an flock lasts only while it is open; LOCK_EX
        // without LOCK_NB blocks until granted, and the result is true only when both the open and
        // the lock succeed.
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
        return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    };
}

// Delivers what the readers posted until the console shows line after its first from lines; false when it
// never does.
bool logged(const TabGui& page, const QString& line, int from) {
    // Polls every 5 ms for up to 30 seconds.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // mid(from) skips lines logged before this run, so a waiting line from an earlier case does
    // not count.
    while (!log_lines(*page.console).mid(from).contains(line)) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        // Runs the posted events, which is how the readers' log lines reach the console.
        deliver();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class BusyDevice : public apptest::DeviceTest {
protected:
    // The body runs after every member is built, the page included; the folder only has to exist
    // once a run takes the lock.
    BusyDevice() { QDir().mkpath(folder_); }

    QString folder_ = dir.filePath("G");
    // Members are built in declaration order, so the drive list and the shared lock backend are in
    // place before the page is built last.
    test::ScopedEnv listed_{"ORVANE_DRIVES", ("G=" + folder_).toStdString()};
    SharedLock shared_{backend};
    platform::ScopedBackend installed_{shared_};
    TabGui page;
};

// kCancel presses Cancel, kProgramEnd calls stop_readers, kLetGo releases the other program's
// lock.
enum class Ending { kCancel, kProgramEnd, kLetGo };

struct BusyCase {
    const char* name;
    bool dump;
    Ending ending;
};

TEST_F(BusyDevice, ARunWaitsForTheOtherProgramAndHearsCancelAndTheEnd) {
    // All cases share one page and one fixture; each records where the log and the traffic stood,
    // so earlier cases are not counted.
    const BusyCase cases[] = {
        {"a Dump canceled", true, Ending::kCancel},
        {"a Dump at the program's end", true, Ending::kProgramEnd},
        {"an Info at the program's end", false, Ending::kProgramEnd},
        {"a Dump once the other lets go", true, Ending::kLetGo},
        {"an Info once the other lets go", false, Ending::kLetGo},
    };
    page.set_console(code_value(ConsoleCode::Md));
    page.settings->select_rom_size(524288);
    for (const BusyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = out("busy.md");
        QFile::remove(file);
        const int from = log_lines(*page.console).size();
        const size_t traffic_before = traffic->all().size();
        // The cast gives both branches one type, since mdDump and mdInfo are pointers to different
        // classes.
        QThread* reader = c.dump ? static_cast<QThread*>(page.mdDump) : page.mdInfo;

        // The lock is held before the click, so every run finds the drive taken.
        test::HoldingChild other(holding(folder_));
        ASSERT_TRUE(other.holds()) << "the other program never held the drive";
        if (c.dump) {
            apptest::answer_save_dialog(file);
            page.dumpButton->click();
        } else {
            page.infoButton->click();
        }
        ASSERT_TRUE(logged(page, kWaiting, from));
        // Nothing may reach the device while the other program holds the drive.
        EXPECT_EQ(traffic->all().size(), traffic_before) << "the device was used while another held it";

        switch (c.ending) {
            case Ending::kCancel:
                page.cancelButton->click();
                // QDeadlineTimer(30000) is 30 seconds; wait returns false if the reader thread is
                // still running then.
                EXPECT_TRUE(reader->wait(QDeadlineTimer(30000)));
                break;
            case Ending::kProgramEnd:
                EXPECT_TRUE(stop_readers(std::chrono::seconds(30)));
                break;
            case Ending::kLetGo:
                other.let_go();
                EXPECT_TRUE(reader->wait(QDeadlineTimer(30000)));
                break;
        }
        // The other program still running shows the run stopped on Cancel or the end, not because
        // the lock was freed.
        if (c.ending != Ending::kLetGo) {
            EXPECT_TRUE(other.running()) << "the run ended only once the other program had let go";
        }
        deliver();
        const QStringList lines = log_lines(*page.console).mid(from);
        // Exactly one waiting line, however long the wait lasted.
        EXPECT_EQ(lines.count(kWaiting), 1) << lines.join('\n').toStdString();
        if (c.ending == Ending::kLetGo) {
            // The path follows the message with no space, as in "Save file success." then the full
            // path of busy.md.
            const QString result = c.dump ? "Save file success." + file : "--Device information--";
            EXPECT_TRUE(lines.contains(result)) << lines.join('\n').toStdString();
            // The run used the device, so the checks for a run that never started do not apply.
            continue;
        }
        EXPECT_EQ(traffic->all().size(), traffic_before) << "the device was used after the wait";
        EXPECT_FALSE(QFile::exists(file));
        if (c.dump) {
            EXPECT_EQ(lines.mid(lines.size() - 3),
                      (QStringList{"Dump canceled.", ">Operation failure.", "<hr>"}));
        } else {
            // An Info stopped while waiting logs nothing after its waiting line.
            EXPECT_EQ(lines.last(), kWaiting) << "an Info stopped while it waits ends at once";
        }
    }
}

// A Dump pressed while this program's own Info waits for the other program waits behind it, and hears
// Cancel there too.
TEST_F(BusyDevice, ADumpBehindAWaitingInfoHearsCancel) {
    page.set_console(code_value(ConsoleCode::Md));
    page.settings->select_rom_size(524288);
    const QString file = out("behind.md");
    test::HoldingChild other(holding(folder_));
    ASSERT_TRUE(other.holds()) << "the other program never held the drive";
    page.infoButton->click();
    ASSERT_TRUE(logged(page, kWaiting, 0));
    // Starts after the Info's lines, so only what the Dump logs is compared.
    const int from = log_lines(*page.console).size();
    apptest::answer_save_dialog(file);
    page.dumpButton->click();
    page.cancelButton->click();
    EXPECT_TRUE(page.mdDump->wait(QDeadlineTimer(30000)));
    // The Info still waiting shows Cancel reached only the Dump.
    EXPECT_TRUE(page.mdInfo->isRunning()) << "the Info stopped waiting";
    EXPECT_TRUE(stop_readers(std::chrono::seconds(30)));
    EXPECT_TRUE(other.running());
    deliver();
    const QStringList lines = log_lines(*page.console).mid(from);
    // No waiting line appears: the Dump queued behind the Info logs its start, its path and the
    // cancel, but not a wait of its own.
    EXPECT_EQ(lines, (QStringList{"Reading data from ROM to file:", file, "Dump canceled.",
                                  ">Operation failure.", "<hr>"}));
    EXPECT_FALSE(QFile::exists(file));
    // Covers the whole test: neither reader touched the device.
    EXPECT_TRUE(traffic->all().empty()) << "the device was used while another held it";
}

}  // namespace
