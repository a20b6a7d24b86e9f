// The program's end with a reader still running, through the program's own start-up and end: closing the
// window during a Dump ends the program cleanly and saves nothing; a device that hangs does not keep it
// alive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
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
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/emulator_commands.h"

extern char** environ;

namespace {

#ifdef ORVANE_EMU_PATH
const char* const kEmulator = ORVANE_EMU_PATH;
#else
const char* const kEmulator = nullptr;
#endif
const char* const kDriver = KARVEX_DRIVER_PATH;

constexpr size_t kRomSize = 64u << 20;  // 512 Mbit

std::string slurp(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Starts program with args and the environment plus extra, its standard output and error into out_path and
// err_path; 0 when it could not start.
pid_t start(const char* program, const std::vector<std::string>& args, const std::vector<std::string>& extra,
            const std::string& out_path, const std::string& err_path) {
    std::vector<char*> argv = {const_cast<char*>(program)};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** at = environ; *at; ++at)
        envp.push_back(*at);
    for (const std::string& entry : extra)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? 0 : pid;
}

// The exit status (128 + the signal for a killed process), or -1 when it had not ended within limit and was
// killed.
int wait_status(pid_t pid, std::chrono::milliseconds limit) {
    QElapsedTimer waited;
    waited.start();
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            return -2;
        if (waited.elapsed() > limit.count()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class ProgramEnd : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/karvex-end-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        saves_ = dir_ + "/saves";
        ASSERT_EQ(::mkdir(saves_.c_str(), 0755), 0);
    }

    void TearDown() override {
        if (emulator_ > 0) {
            ::kill(emulator_, SIGTERM);
            wait_status(emulator_, std::chrono::seconds(10));
        }
        struct stat info;
        if (!mount_.empty() && ::stat((mount_ + "/DUMP.ROM").c_str(), &info) == 0) {
            const std::string unmount = "fusermount3 -uz '" + mount_ + "' 2>/dev/null";
            if (std::system(unmount.c_str()) != 0)
                ADD_FAILURE() << "could not unmount " << mount_;
        }
        if (!dir_.empty())
            std::system(("rm -rf '" + dir_ + "'").c_str());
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
        emulator_ = start(kEmulator, {"--console", "gba", "--rom", rom_file, mount_}, {}, "/dev/null",
                          dir_ + "/emulator.stderr");
        if (!emulator_)
            return ::testing::AssertionFailure() << "orvane-emu did not start";
        struct stat info;
        while (::stat((mount_ + "/DUMP.ROM").c_str(), &info) != 0) {
            int status = 0;
            if (::waitpid(emulator_, &status, WNOHANG) == emulator_) {
                emulator_ = 0;
                return ::testing::AssertionFailure()
                       << "orvane-emu ended: " << slurp(dir_ + "/emulator.stderr");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ::testing::AssertionSuccess();
    }

    // Runs the driver to its end: its status; the Dump's lines in out, its standard error in err.
    int drive(const std::string& how, int delay_ms, const std::string& target, bool hung, std::string& out,
              std::string& err, std::chrono::milliseconds limit) {
        std::vector<std::string> args = {how, std::to_string(delay_ms), target};
        if (hung)
            args.push_back("hung");
        std::vector<std::string> env;
        if (!mount_.empty())
            env.push_back("ORVANE_DRIVES=G=" + mount_);
        const std::string out_path = dir_ + "/driver.stdout";
        const std::string err_path = dir_ + "/driver.stderr";
        const pid_t pid = start(kDriver, args, env, out_path, err_path);
        if (!pid)
            return -3;
        const int status = wait_status(pid, limit);
        out = slurp(out_path);
        err = slurp(err_path);
        return status;
    }

    QStringList saved_files() const {
        return QDir(QString::fromStdString(saves_))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    std::string dir_;
    std::string saves_;
    std::string mount_;
    pid_t emulator_ = 0;
};

TEST_F(ProgramEnd, ClosingDuringADumpEndsCleanlyAndSavesNothing) {
    ASSERT_NE(kEmulator, nullptr) << "orvane-emu was not built: libfuse3-dev is missing";
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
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

TEST_F(ProgramEnd, ADeviceThatHangsDoesNotKeepTheProgramAlive) {
    std::string out;
    std::string err;
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(drive("close", 100, saves_ + "/game.gba", true, out, err, std::chrono::seconds(30)), 1);
    EXPECT_LT(took.elapsed(), 15000);
    EXPECT_EQ(QString::fromStdString(err).split('\n').count(
                  "karvex: a device operation did not end; quitting without waiting for it"),
              1)
        << err;
    EXPECT_EQ(saved_files(), QStringList());
}

}  // namespace
