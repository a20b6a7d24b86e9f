// The device's volume unmounted lazily in the middle of a Dump, as a pulled cable leaves a desktop mount. The
// client reaches the device's files through the folder it opened at the device search, so what it does after
// the unmount never lands in the bare folder below, where a file would keep the next mount out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/built_programs.h"
#include "tests/support/child_process.h"
#include "tests/support/emulator_commands.h"
#include "tests/support/mounted_emulator.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::chrono_literals;

class UnmountedVolume : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(test::kOrvaneEmu, nullptr) << "orvane-emu was not built: libfuse3-dev is missing";
        ASSERT_NE(test::kDumpOnce, nullptr) << "dump_once was not built: libfuse3-dev is missing";
        dir_ = folder_.path();
        ASSERT_FALSE(dir_.empty());
        mount_ = dir_ + "/ORVANE";
        ASSERT_EQ(::mkdir(mount_.c_str(), 0755), 0);
        // What the client lays in runtime and temporary folders goes here, not into the user's own.
        ASSERT_EQ(::mkdir((dir_ + "/run").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((dir_ + "/tmp").c_str(), 0700), 0);
    }

    void TearDown() override {
        if (dump_ > 0) {
            ::kill(dump_, SIGKILL);
            test::wait_child(dump_);
        }
        emulator_.stop(10s);
        emulator_.unmount_left();
    }

    TempFolder folder_;  // removed after TearDown, which unmounts what is in it
    std::string dir_;
    std::string mount_;
    pid_t dump_ = 0;
    test::MountedEmulator emulator_;
};

TEST_F(UnmountedVolume, DuringADumpLeavesTheBareMountFolderEmpty) {
    if (!test::fuse_available())
        GTEST_SKIP() << "no /dev/fuse here: the device cannot be mounted";
    if (std::system("command -v fusermount3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no fusermount3 here: the volume cannot be unmounted";
    constexpr size_t kRomSize = 256u << 10;
    {
        const std::vector<uint8_t> rom = emu::pattern_rom(kRomSize, 3);
        std::ofstream file(dir_ + "/game.gba", std::ios::binary);
        file.write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
    }
    const std::string trace = dir_ + "/trace.txt";
    // Each of the Dump's eight reads is held long enough for the unmount to land while one is under way.
    ASSERT_TRUE(emulator_.mount(
        test::kOrvaneEmu, mount_,
        {"--console", "gba", "--rom", dir_ + "/game.gba", "--read-delay", "300", "--trace", trace}, "",
        dir_ + "/emulator.err"));

    const test::ScopedEnv drives("ORVANE_DRIVES", "G=" + mount_);
    const test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir_ + "/run");
    const test::ScopedEnv tmpdir("TMPDIR", dir_ + "/tmp");
    const std::string log_path = dir_ + "/dump.err";
    dump_ = test::start_child(test::kDumpOnce, {dir_ + "/dump.gba", std::to_string(kRomSize)}, "", log_path);
    ASSERT_NE(dump_, 0);

    // The emulator writes a read to the trace before it waits out the delay.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (test::slurp(trace).find("read DUMP.ROM") == std::string::npos) {
        int status = 0;
        if (::waitpid(dump_, &status, WNOHANG) == dump_) {
            dump_ = 0;
            FAIL() << "dump_once ended before its first read:\n" << test::slurp(log_path);
        }
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no read of DUMP.ROM came:\n"
                                                             << test::slurp(trace);
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(std::system(("fusermount3 -u -z '" + mount_ + "'").c_str()), 0);

    // Whatever its result: the Dump may even end well through the detached volume.
    const int status = test::wait_child(dump_, 120s);
    dump_ = 0;
    const std::string log = test::slurp(log_path);
    EXPECT_NE(status, -1) << "dump_once hung after the unmount:\n" << log;

    std::string created;
    for (const auto& entry : std::filesystem::directory_iterator(mount_)) {
        created += entry.path().filename().string();
        if (entry.is_regular_file())
            created += " (" + std::to_string(entry.file_size()) + " bytes)";
        created += "\n";
    }
    EXPECT_EQ(created, "") << "the Dump wrote into the bare mount folder, which a mount now refuses; "
                              "dump_once (status "
                           << status << ") said:\n"
                           << log;

    // Nobody uses the detached volume now, so its emulator ends, and nothing stays mounted.
    EXPECT_NE(emulator_.stop(10s), -1) << "orvane-emu hung after the unmount";
    struct stat folder, parent;
    ASSERT_EQ(::stat(mount_.c_str(), &folder), 0);
    ASSERT_EQ(::stat(dir_.c_str(), &parent), 0);
    EXPECT_EQ(folder.st_dev, parent.st_dev) << "a volume is still mounted at " << mount_;
}

}  // namespace
