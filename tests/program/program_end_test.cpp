// The program's end with a reader still running, through the program's own start-up and end: closing the
// window during a Dump's reads ends the program cleanly and saves nothing, closing it during the save lets
// the save end; a device that hangs does not keep the program alive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/built_programs.h"
#include "tests/support/child_process.h"
#include "tests/support/emulator_commands.h"
#include "tests/support/mounted_emulator.h"
#include "tests/support/temp_folder.h"

namespace {

const char* const kDriver = KARVEX_DRIVER_PATH;

constexpr size_t kRomSize = 64u << 20;  // 512 Mbit

const char* const kFinishing = "karvex: finishing the save of the dump before quitting";
const char* const kCutOff = "karvex: a device operation did not end; quitting without waiting for it";

// Counts the lines of text that are line.
int lines_equal_to(const std::string& text, const char* line) {
    return QString::fromStdString(text).split('\n').count(QString::fromUtf8(line));
}

// Whether the child has ended, leaving it to be waited for.
bool ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid != 0;
}

class ProgramEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = folder_.path();
        ASSERT_FALSE(dir_.empty());
        saves_ = dir_ + "/saves";
        ASSERT_EQ(::mkdir(saves_.c_str(), 0755), 0);
    }

    void TearDown() override {
        emulator_.stop(std::chrono::seconds(10));
        if (!emulator_.unmount_left())
            ADD_FAILURE() << "could not unmount " << mount_;
    }

    // orvane-emu serving a GBA cartridge of 512 Mbit.
    ::testing::AssertionResult mount() {
        mount_ = dir_ + "/CARTRIDGE";
        if (::mkdir(mount_.c_str(), 0755) != 0)
            return ::testing::AssertionFailure() << "no mount point";
        const std::string rom_file = dir_ + "/game.gba";
        {
            // What the bytes are matters not: nothing is to be saved.
            const std::vector<uint8_t> block = emu::pattern_rom(1u << 20, 3);
            std::ofstream file(rom_file, std::ios::binary);
            for (size_t at = 0; at < kRomSize; at += block.size())
                file.write(reinterpret_cast<const char*>(block.data()),
                           static_cast<std::streamsize>(block.size()));
        }
        return emulator_.mount(test::kOrvaneEmu, mount_, {"--console", "gba", "--rom", rom_file}, "/dev/null",
                               dir_ + "/emulator.stderr");
    }

    // Starts the driver; 0 when it could not start. when is "", "hung" or "saving".
    pid_t start(const std::string& how, int delay_ms, const std::string& target, const std::string& when) {
        std::vector<std::string> args = {how, std::to_string(delay_ms), target};
        if (!when.empty())
            args.push_back(when);
        std::vector<std::string> env;
        if (!mount_.empty())
            env.push_back("ORVANE_DRIVES=G=" + mount_);
        env.push_back("XDG_RUNTIME_DIR=" + dir_);  // Qt's runtime folder, in the test's own folder
        return test::start_child(kDriver, args, out_path(), err_path(), env);
    }

    // Waits for the started driver to end: its status; the Dump's lines in out, its standard error in err.
    int finish(pid_t pid, std::string& out, std::string& err, std::chrono::milliseconds limit) {
        const int status = test::wait_child(pid, limit);
        out = test::slurp(out_path());
        err = test::slurp(err_path());
        return status;
    }

    // Runs the driver to its end.
    int drive(const std::string& how, int delay_ms, const std::string& target, bool hung, std::string& out,
              std::string& err, std::chrono::milliseconds limit) {
        const pid_t pid = start(how, delay_ms, target, hung ? "hung" : "");
        return pid ? finish(pid, out, err, limit) : -3;
    }

    std::string out_path() const { return dir_ + "/driver.stdout"; }
    std::string err_path() const { return dir_ + "/driver.stderr"; }

    QStringList saved_files() const {
        return QDir(QString::fromStdString(saves_))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    TempFolder folder_;  // removed after TearDown, which unmounts what is in it
    std::string dir_;
    std::string saves_;
    std::string mount_;
    test::MountedEmulator emulator_;
};

TEST_F(ProgramEnd, ClosingDuringADumpEndsCleanlyAndSavesNothing) {
    ASSERT_NE(test::kOrvaneEmu, nullptr) << "orvane-emu was not built: libfuse3-dev is missing";
    if (!test::fuse_available())
        GTEST_SKIP() << "no /dev/fuse here: the device cannot be mounted";
    QElapsedTimer m;
    m.start();
    ASSERT_TRUE(mount());
    // The whole Dump takes many seconds: every close comes while it reads.
    const struct {
        const char* how;
        int delay_ms;
    } runs[] = {
        {"close", 0}, {"escape", 30}, {"quit", 80}, {"close", 150}, {"escape", 250}, {"quit", 400},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(std::string(run.how) + " after " + std::to_string(run.delay_ms) + " ms");
        QElapsedTimer t;
        t.start();
        std::string out;
        std::string err;
        EXPECT_EQ(
            drive(run.how, run.delay_ms, saves_ + "/game.gba", false, out, err, std::chrono::seconds(60)), 0)
            << err;
        EXPECT_EQ(out, "Dump canceled.\n") << "stopped through the cancel flag";
        EXPECT_EQ(saved_files(), QStringList()) << "a Dump stopped at the end saves nothing";
    }
}

// The save is no device call: however long it takes, the program's end waits for it and says so.
TEST_F(ProgramEnd, ClosingDuringTheSaveFinishesIt) {
    ASSERT_NE(test::kOrvaneEmu, nullptr) << "orvane-emu was not built: libfuse3-dev is missing";
    if (!test::fuse_available())
        GTEST_SKIP() << "no /dev/fuse here: the device cannot be mounted";
    ASSERT_TRUE(mount());
    // A FIFO read slowly stands for a slow drive. Its read end is open before the save begins, so the save
    // finds a reader however it opens the target.
    const std::string target = saves_ + "/game.gba";
    ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
    const int fifo = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(::fcntl(fifo, F_SETFL, 0), 0);

    const pid_t pid = start("close", 0, target, "saving");
    ASSERT_NE(pid, 0);
    // About 300 KB a second until the program says it is finishing the save (some seconds after the window
    // closed), then as fast as it comes.
    std::string saved;
    std::vector<char> block(1 << 16);
    bool finishing = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    std::chrono::steady_clock::time_point slow_until{};
    while (std::chrono::steady_clock::now() < give_up) {
        const bool slow = !finishing && std::chrono::steady_clock::now() < slow_until;
        const ssize_t got = ::read(fifo, block.data(), slow || saved.empty() ? 16384 : block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        if (got == 0) {
            // No writer: the save has not begun yet, has ended, or will not come.
            if (!saved.empty() || ended(pid))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (saved.empty())
            slow_until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        saved.append(block.data(), static_cast<size_t>(got));
        if (!finishing && slow) {
            finishing = lines_equal_to(test::slurp(err_path()), kFinishing) == 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ::close(fifo);

    std::string out;
    std::string err;
    EXPECT_EQ(finish(pid, out, err, std::chrono::seconds(60)), 0) << err;
    EXPECT_TRUE(finishing) << "no word of the save while the program waited for it: " << err;
    EXPECT_EQ(lines_equal_to(err, kFinishing), 1) << err;
    EXPECT_EQ(lines_equal_to(err, kCutOff), 0) << err;
    EXPECT_EQ(saved.size(), kRomSize);
    EXPECT_TRUE(saved == test::slurp(dir_ + "/game.gba")) << "the bytes saved are not the ROM's";
    EXPECT_EQ(out.rfind("Save file success." + target + "\nFile CRC: 0x", 0), 0u) << out;
}

TEST_F(ProgramEnd, ADeviceThatHangsDoesNotKeepTheProgramAlive) {
    std::string out;
    std::string err;
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(drive("close", 100, saves_ + "/game.gba", true, out, err, std::chrono::seconds(30)), 1);
    EXPECT_LT(took.elapsed(), 15000);
    EXPECT_EQ(lines_equal_to(err, kCutOff), 1) << err;
    EXPECT_EQ(saved_files(), QStringList());
}

}  // namespace
