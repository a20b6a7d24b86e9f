// Two programs dumping from one mounted device at once: the device lock holds across processes, so each
// conversation runs whole before the other begins and both dumps equal the cartridge.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

#if defined(ORVANE_EMU_PATH) && defined(DUMP_ONCE_PATH)
const char* const kEmulator = ORVANE_EMU_PATH;
const char* const kDumpOnce = DUMP_ONCE_PATH;
#else
const char* const kEmulator = nullptr;
const char* const kDumpOnce = nullptr;
#endif

std::string slurp(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

pid_t spawn(const std::vector<std::string>& args, const std::string& err_path) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? 0 : pid;
}

int wait_status(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The conversation in a trace: commands and data reads, without the identity reads of the searches.
std::vector<std::string> conversation(const std::string& trace) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = trace.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = trace.substr(start, end - start);
        if (line.rfind("read O-DRIVER.DMP", 0) != 0)
            lines.push_back(line);
    }
    return lines;
}

class TwoDumps : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(kEmulator, nullptr) << "orvane-emu was not built: libfuse3-dev is missing";
        char pattern[] = "/tmp/karvex-two-dumps-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        mount_ = dir_ + "/ORVANE";
        ASSERT_EQ(::mkdir(mount_.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir_ + "/run").c_str(), 0700), 0);
    }

    void TearDown() override {
        if (emulator_ > 0) {
            ::kill(emulator_, SIGTERM);
            wait_status(emulator_);
        }
        struct stat info;
        if (::stat((mount_ + "/DUMP.ROM").c_str(), &info) == 0)
            std::system(("fusermount3 -uz '" + mount_ + "' 2>/dev/null").c_str());
        ::unsetenv("ORVANE_DRIVES");
        if (had_runtime_)
            ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        if (!dir_.empty())
            std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    std::string dir_;
    std::string mount_;
    pid_t emulator_ = 0;
    bool had_runtime_ = std::getenv("XDG_RUNTIME_DIR") != nullptr;
    std::string runtime_ = had_runtime_ ? std::getenv("XDG_RUNTIME_DIR") : "";
};

TEST_F(TwoDumps, InTwoProcessesTakeTurns) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no /dev/fuse here: the device cannot be mounted";
    constexpr size_t kRomSize = 1u << 20;
    const std::vector<uint8_t> rom = emu::pattern_rom(kRomSize, 5);
    {
        std::ofstream file(dir_ + "/game.gba", std::ios::binary);
        file.write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
    }
    emulator_ = spawn(
        {kEmulator, "--console", "gba", "--rom", dir_ + "/game.gba", "--trace", dir_ + "/trace.txt", mount_},
        dir_ + "/emulator.err");
    ASSERT_NE(emulator_, 0);
    struct stat info;
    while (::stat((mount_ + "/DUMP.ROM").c_str(), &info) != 0) {
        int status = 0;
        if (::waitpid(emulator_, &status, WNOHANG) == emulator_) {
            emulator_ = 0;
            FAIL() << "orvane-emu ended: " << slurp(dir_ + "/emulator.err");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    ASSERT_EQ(::setenv("ORVANE_DRIVES", ("G=" + mount_).c_str(), 1), 0);
    ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1), 0);
    const std::string size = std::to_string(kRomSize);
    pid_t dumps[2] = {};
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        dumps[i] = spawn({kDumpOnce, dir_ + "/dump" + n + ".gba", size}, dir_ + "/dump" + n + ".err");
        ASSERT_NE(dumps[i], 0);
    }
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(wait_status(dumps[i]), 0) << slurp(dir_ + "/dump" + n + ".err");
        EXPECT_TRUE(slurp(dir_ + "/dump" + n + ".gba") == std::string(rom.begin(), rom.end()))
            << "dump " << n << " differs from the cartridge";
    }

    ::kill(emulator_, SIGTERM);
    EXPECT_EQ(wait_status(emulator_), 0) << slurp(dir_ + "/emulator.err");
    emulator_ = 0;
    const std::vector<std::string> lines = conversation(slurp(dir_ + "/trace.txt"));
    ASSERT_GT(lines.size(), 2 * (kRomSize / 32768)) << "a command and a read per 32 KB chunk, twice";
    ASSERT_EQ(lines.size() % 2, 0u);
    const std::vector<std::string> first(lines.begin(), lines.begin() + lines.size() / 2);
    const std::vector<std::string> second(lines.begin() + lines.size() / 2, lines.end());
    EXPECT_EQ(first, second) << "the two conversations interleave";
}

}  // namespace
