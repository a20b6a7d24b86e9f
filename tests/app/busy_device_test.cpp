// The page while another program holds the reader: a run says once that it waits, Cancel and the program's
// end stop the wait at once, and a run whose wait ends goes on as usual.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QPushButton>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/settings.h"
#include "app/tab_gui.h"
#include "device/console_code.h"
#include "readers/readers.h"
#include "tests/app/page_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/forwarding_backend.h"
#include "tests/support/scoped_env.h"

namespace {

using apptest::deliver;
using apptest::log_lines;

const QString kWaiting = "Another program is using the device; waiting for it.";

// The in-memory device, but with the drive lock that other processes share: the native one, on a folder.
class SharedLock : public test::ForwardingBackend {
public:
    using ForwardingBackend::ForwardingBackend;
    std::unique_ptr<platform::DriveLock> drive_lock(char letter, std::string& where) override {
        return platform::native().drive_lock(letter, where);
    }
};

// Another program holding the drive's folder until it is let go or killed.
class OtherProgram {
public:
    explicit OtherProgram(const std::string& folder) {
        int says[2], told[2];
        if (::pipe2(says, O_CLOEXEC) != 0 || ::pipe2(told, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(says[0]);
            ::close(told[1]);
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                ::_exit(3);
            (void)!::write(says[1], "L", 1);
            char ignored;
            (void)!::read(told[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(says[1]);
        ::close(told[0]);
        says_ = says[0];
        told_ = told[1];
    }
    ~OtherProgram() {
        let_go();
        if (says_ >= 0)
            ::close(says_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            test::wait_child(pid_);
        }
    }
    bool holds() {
        pollfd ready{says_, POLLIN, 0};
        char got = 0;
        return says_ >= 0 && ::poll(&ready, 1, 30000) == 1 && ::read(says_, &got, 1) == 1 && got == 'L';
    }
    // Still running, and so still holding the drive.
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    void let_go() {
        if (told_ >= 0)
            ::close(told_);
        told_ = -1;
    }

private:
    pid_t pid_ = -1;
    int says_ = -1;
    int told_ = -1;
};

// Delivers what the readers posted until the console shows line after its first from lines; false when it
// never does.
bool logged(const TabGui& page, const QString& line, int from) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!log_lines(*page.console).mid(from).contains(line)) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        deliver();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class BusyDevice : public apptest::DeviceTest {
protected:
    BusyDevice() { QDir().mkpath(folder_); }

    QString folder_ = dir.filePath("G");
    test::ScopedEnv listed_{"ORVANE_DRIVES", ("G=" + folder_).toStdString()};
    SharedLock shared_{backend};
    platform::ScopedBackend installed_{shared_};
    TabGui page;
};

enum class Ending { kCancel, kProgramEnd, kLetGo };

struct BusyCase {
    const char* name;
    bool dump;
    Ending ending;
};

TEST_F(BusyDevice, ARunWaitsForTheOtherProgramAndHearsCancelAndTheEnd) {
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
        QThread* reader = c.dump ? static_cast<QThread*>(page.mdDump) : page.mdInfo;

        OtherProgram other(folder_.toStdString());
        ASSERT_TRUE(other.holds()) << "the other program never held the drive";
        if (c.dump) {
            apptest::answer_save_dialog(file);
            page.dumpButton->click();
        } else {
            page.infoButton->click();
        }
        ASSERT_TRUE(logged(page, kWaiting, from));
        EXPECT_EQ(traffic->all().size(), traffic_before) << "the device was used while another held it";

        switch (c.ending) {
            case Ending::kCancel:
                page.cancelButton->click();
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
        if (c.ending != Ending::kLetGo) {
            EXPECT_TRUE(other.running()) << "the run ended only once the other program had let go";
        }
        deliver();
        const QStringList lines = log_lines(*page.console).mid(from);
        EXPECT_EQ(lines.count(kWaiting), 1) << lines.join('\n').toStdString();
        if (c.ending == Ending::kLetGo) {
            const QString result = c.dump ? "Save file success." + file : "--Device information--";
            EXPECT_TRUE(lines.contains(result)) << lines.join('\n').toStdString();
            continue;
        }
        EXPECT_EQ(traffic->all().size(), traffic_before) << "the device was used after the wait";
        EXPECT_FALSE(QFile::exists(file));
        if (c.dump) {
            EXPECT_EQ(lines.mid(lines.size() - 3),
                      (QStringList{"Dump canceled.", ">Operation failure.", "<hr>"}));
        } else {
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
    OtherProgram other(folder_.toStdString());
    ASSERT_TRUE(other.holds()) << "the other program never held the drive";
    page.infoButton->click();
    ASSERT_TRUE(logged(page, kWaiting, 0));
    const int from = log_lines(*page.console).size();
    apptest::answer_save_dialog(file);
    page.dumpButton->click();
    page.cancelButton->click();
    EXPECT_TRUE(page.mdDump->wait(QDeadlineTimer(30000)));
    EXPECT_TRUE(page.mdInfo->isRunning()) << "the Info stopped waiting";
    EXPECT_TRUE(stop_readers(std::chrono::seconds(30)));
    EXPECT_TRUE(other.running());
    deliver();
    const QStringList lines = log_lines(*page.console).mid(from);
    EXPECT_EQ(lines, (QStringList{"Reading data from ROM to file:", file, "Dump canceled.",
                                  ">Operation failure.", "<hr>"}));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(traffic->all().empty()) << "the device was used while another held it";
}

}  // namespace
