// Two programs dumping from one mounted device at once: the device lock holds across processes, so each
// conversation runs whole before the other begins and both dumps equal the cartridge; a program that cannot
// have the lock does not talk to the device at all.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "device/platform_posix.h"
#include "tests/support/built_programs.h"
#include "tests/support/child_process.h"
#include "tests/support/emulator_commands.h"
#include "tests/support/mounted_emulator.h"
#include "tests/support/scoped_env.h"

namespace {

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

enum class LockFolder {
    kRuntime,        // a sound runtime folder
    kSharedRuntime,  // a runtime folder everyone may write, another user's file at the lock file's path
    kLaidPrivate,    // no runtime folder, another user's folder at the private folder's path
};

struct TwoDumpsCase {
    const char* name;
    LockFolder folder;
};

class TwoDumps : public ::testing::TestWithParam<TwoDumpsCase> {
protected:
    void SetUp() override {
        ASSERT_NE(test::kOrvaneEmu, nullptr) << "orvane-emu was not built: libfuse3-dev is missing";
        char pattern[] = "/tmp/karvex-two-dumps-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Another user reaches the shared folders in it.
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
        mount_ = dir_ + "/ORVANE";
        ASSERT_EQ(::mkdir(mount_.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir_ + "/run").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((dir_ + "/tmp").c_str(), 0700), 0);
        ASSERT_EQ(::chmod((dir_ + "/tmp").c_str(), 01777), 0);
    }

    void TearDown() override {
        emulator_.stop();
        emulator_.unmount_left();
        ::unsetenv("ORVANE_DRIVES");
        if (!dir_.empty())
            std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    std::string dir_;
    std::string mount_;
    test::MountedEmulator emulator_;
};

// Where a lock can be had, the two conversations run one after the other; where none can, a Dump does not
// talk to the device and says which lock it could not have.
TEST_P(TwoDumps, InTwoProcessesTakeTurns) {
    if (!test::fuse_available())
        GTEST_SKIP() << "no /dev/fuse here: the device cannot be mounted";
    const TwoDumpsCase& c = GetParam();
    constexpr size_t kRomSize = 1u << 20;
    const std::vector<uint8_t> rom = emu::pattern_rom(kRomSize, 5);
    {
        std::ofstream file(dir_ + "/game.gba", std::ios::binary);
        file.write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
    }
    ASSERT_TRUE(
        emulator_.mount(test::kOrvaneEmu, mount_,
                        {"--console", "gba", "--rom", dir_ + "/game.gba", "--trace", dir_ + "/trace.txt"}, "",
                        dir_ + "/emulator.err"));

    const std::string lock_name =
        platform::posix::lock_file_name(std::filesystem::canonical(mount_).string());
    const std::string private_folder = dir_ + "/tmp/karvex-" + std::to_string(::geteuid());
    std::string runtime;
    std::string lock_folder = private_folder;
    switch (c.folder) {
        case LockFolder::kRuntime:
            runtime = dir_ + "/run";
            lock_folder = runtime;
            break;
        case LockFolder::kSharedRuntime: {
            runtime = dir_ + "/shared";
            ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(runtime.c_str(), 01777), 0);
            const std::string laid = runtime + "/" + lock_name;
            ASSERT_TRUE(test::as_nobody([&] {
                const int fd = ::open(laid.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                return fd >= 0 && ::close(fd) == 0;
            }));
            break;
        }
        case LockFolder::kLaidPrivate:
            ASSERT_TRUE(test::as_nobody([&] { return ::mkdir(private_folder.c_str(), 0777) == 0; }));
            break;
    }
    const bool lockable = c.folder != LockFolder::kLaidPrivate;

    ASSERT_EQ(::setenv("ORVANE_DRIVES", ("G=" + mount_).c_str(), 1), 0);
    const test::ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.empty() ? nullptr : runtime.c_str());
    const test::ScopedEnv tmpdir("TMPDIR", (dir_ + "/tmp").c_str());
    const std::string size = std::to_string(kRomSize);
    pid_t dumps[2] = {};
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        dumps[i] = test::start_child(test::kDumpOnce, {dir_ + "/dump" + n + ".gba", size}, "",
                                     dir_ + "/dump" + n + ".err");
        ASSERT_NE(dumps[i], 0);
    }
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        const int status = test::wait_child(dumps[i]);
        const std::string log = test::slurp(dir_ + "/dump" + n + ".err");
        if (lockable) {
            EXPECT_EQ(status, 0) << log;
            EXPECT_TRUE(test::slurp(dir_ + "/dump" + n + ".gba") == std::string(rom.begin(), rom.end()))
                << "dump " << n << " differs from the cartridge";
        } else {
            EXPECT_EQ(status, 1) << log;
            const std::string lines =
                "Can not open dump device.\nCan not lock the device: " + lock_folder + "/" + lock_name + "\n";
            EXPECT_NE(log.find(lines), std::string::npos) << log;
            EXPECT_FALSE(std::filesystem::exists(dir_ + "/dump" + n + ".gba"));
        }
    }

    EXPECT_EQ(emulator_.stop(), 0) << test::slurp(dir_ + "/emulator.err");
    const std::vector<std::string> lines = conversation(test::slurp(dir_ + "/trace.txt"));
    if (lockable) {
        ASSERT_GT(lines.size(), 2 * (kRomSize / 32768)) << "a command and a read per 32 KB chunk, twice";
        ASSERT_EQ(lines.size() % 2, 0u);
        const std::vector<std::string> first(lines.begin(), lines.begin() + lines.size() / 2);
        const std::vector<std::string> second(lines.begin() + lines.size() / 2, lines.end());
        EXPECT_EQ(first, second) << "the two conversations interleave";
        std::error_code missing;
        EXPECT_TRUE(std::filesystem::is_empty(lock_folder, missing)) << "a lock file outlived its run";
    } else {
        EXPECT_TRUE(lines.empty()) << "a Dump without a lock talked to the device";
    }
}

INSTANTIATE_TEST_SUITE_P(LockFolders, TwoDumps,
                         ::testing::Values(TwoDumpsCase{"SoundRuntimeFolder", LockFolder::kRuntime},
                                           TwoDumpsCase{"SharedRuntimeFolder", LockFolder::kSharedRuntime},
                                           TwoDumpsCase{"LaidPrivateFolder", LockFolder::kLaidPrivate}),
                         [](const ::testing::TestParamInfo<TwoDumpsCase>& info) { return info.param.name; });

}  // namespace
