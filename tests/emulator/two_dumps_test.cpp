// Two programs dumping from one mounted device at once: the device lock holds across processes, however each
// was started, so each conversation runs whole before the other begins and both dumps equal the cartridge.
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

#include "tests/support/built_programs.h"
#include "tests/support/child_process.h"
#include "tests/support/emulator_commands.h"
#include "tests/support/mounted_emulator.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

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

// How each of the two programs was started: extra environment entries of its own.
struct TwoDumpsCase {
    const char* name;
    std::vector<std::string> first;
    std::vector<std::string> second;
};

class TwoDumps : public ::testing::TestWithParam<TwoDumpsCase> {
protected:
    void SetUp() override {
        ASSERT_NE(test::kOrvaneEmu, nullptr) << "orvane-emu was not built: libfuse3-dev is missing";
        dir_ = folder_.path();
        ASSERT_FALSE(dir_.empty());
        mount_ = dir_ + "/ORVANE";
        ASSERT_EQ(::mkdir(mount_.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir_ + "/run").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((dir_ + "/tmp").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((dir_ + "/tmp2").c_str(), 0700), 0);
    }

    void TearDown() override {
        emulator_.stop();
        emulator_.unmount_left();
        ::unsetenv("ORVANE_DRIVES");
    }

    TempFolder folder_;  // removed after TearDown, which unmounts what is in it
    std::string dir_;
    std::string mount_;
    test::MountedEmulator emulator_;
};

// Started from two environments, the two conversations run one after the other and both dumps equal the
// cartridge; nothing is left behind for the lock.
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

    ASSERT_EQ(::setenv("ORVANE_DRIVES", ("G=" + mount_).c_str(), 1), 0);
    const test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
    const test::ScopedEnv no_tmpdir("TMPDIR", nullptr);
    const std::string size = std::to_string(kRomSize);
    pid_t dumps[2] = {};
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        std::vector<std::string> extra;
        for (const std::string& entry : i == 0 ? c.first : c.second)
            extra.push_back(entry.substr(0, entry.find('=') + 1) + dir_ + "/" +
                            entry.substr(entry.find('=') + 1));
        dumps[i] = test::start_child(test::kDumpOnce, {dir_ + "/dump" + n + ".gba", size}, "",
                                     dir_ + "/dump" + n + ".err", extra);
        ASSERT_NE(dumps[i], 0);
    }
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        const int status = test::wait_child(dumps[i]);
        EXPECT_EQ(status, 0) << test::slurp(dir_ + "/dump" + n + ".err");
        EXPECT_TRUE(test::slurp(dir_ + "/dump" + n + ".gba") == std::string(rom.begin(), rom.end()))
            << "dump " << n << " differs from the cartridge";
    }

    EXPECT_EQ(emulator_.stop(), 0) << test::slurp(dir_ + "/emulator.err");
    const std::vector<std::string> lines = conversation(test::slurp(dir_ + "/trace.txt"));
    ASSERT_GT(lines.size(), 2 * (kRomSize / 32768)) << "a command and a read per 32 KB chunk, twice";
    ASSERT_EQ(lines.size() % 2, 0u);
    const std::vector<std::string> first(lines.begin(), lines.begin() + lines.size() / 2);
    const std::vector<std::string> second(lines.begin() + lines.size() / 2, lines.end());
    EXPECT_EQ(first, second) << "the two conversations interleave";
    for (const char* folder : {"run", "tmp", "tmp2"})
        EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/" + folder)) << folder << " holds what a run left";
}

// Values are relative to the test's folder.
INSTANTIATE_TEST_SUITE_P(
    Environments, TwoDumps,
    ::testing::Values(TwoDumpsCase{"OneEnvironment", {"TMPDIR=tmp"}, {"TMPDIR=tmp"}},
                      TwoDumpsCase{"ARuntimeFolderAndNone", {"XDG_RUNTIME_DIR=run"}, {"TMPDIR=tmp2"}},
                      TwoDumpsCase{"TwoTemporaryFolders", {"TMPDIR=tmp"}, {"TMPDIR=tmp2"}}),
    [](const ::testing::TestParamInfo<TwoDumpsCase>& info) { return info.param.name; });

}  // namespace
