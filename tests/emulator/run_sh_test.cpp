// ./run.sh's mount path, run for real on programs already built (KARVEX_BUILT): orvane-emu serves a ROM
// image given with --rom, the program in karvex's place reaches it as drive G:, and nothing stays mounted.
// dump_once stands in for karvex: it dumps from the drive and ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "tests/support/built_programs.h"
#include "tests/support/child_process.h"
#include "tests/support/emulator_commands.h"
#include "tests/support/mounted_emulator.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace {

const std::string kRunSh = std::string(KARVEX_SOURCE_DIR) + "/run.sh";

bool fusermount_available() {
    return std::system("command -v fusermount3 >/dev/null 2>&1") == 0;
}

// The mount points under folder that /proc/self/mounts lists.
std::vector<std::string> mounts_under(const std::string& folder) {
    std::vector<std::string> found;
    std::ifstream mounts("/proc/self/mounts");
    for (std::string source, point, rest; mounts >> source >> point && std::getline(mounts, rest);) {
        if (point.rfind(folder + "/", 0) == 0)
            found.push_back(point);
    }
    return found;
}

class RunSh : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(test::kOrvaneEmu, nullptr) << "orvane-emu was not built: libfuse3-dev is missing";
        if (!test::fuse_available() || !fusermount_available())
            GTEST_SKIP() << "run.sh mounts through FUSE: it needs /dev/fuse and fusermount3";
        dir_ = folder_.path();
        ASSERT_FALSE(dir_.empty());
        // The build folder run.sh is given: orvane-emu, and dump_once as the program it starts.
        for (const char* folder : {"/built", "/built/app", "/built/emulator", "/tmp", "/run"})
            ASSERT_EQ(::mkdir((dir_ + folder).c_str(), 0700), 0) << folder;
        ASSERT_EQ(::symlink(test::kOrvaneEmu, (dir_ + "/built/emulator/orvane-emu").c_str()), 0);
        ASSERT_EQ(::symlink(test::kDumpOnce, (dir_ + "/built/app/karvex").c_str()), 0);
        // run.sh's mount point and Qt's runtime folder stay in this folder.
        env_.emplace_back("KARVEX_BUILT", dir_ + "/built");
        env_.emplace_back("TMPDIR", dir_ + "/tmp");
        env_.emplace_back("XDG_RUNTIME_DIR", dir_ + "/run");
    }

    void TearDown() override {
        env_.clear();
        for (const std::string& point : mounts_under(dir_))
            std::system(("fusermount3 -uz '" + point + "' 2>/dev/null").c_str());
    }

    // Runs the program with args to its end, its output in files; -1 when it hung and was killed.
    int run(const std::string& program, const std::vector<std::string>& args) {
        const pid_t pid = test::start_child(program, args, dir_ + "/stdout", dir_ + "/stderr");
        return pid ? test::wait_child(pid, std::chrono::seconds(60)) : -2;
    }

    // run.sh cleared up after itself: nothing mounted, its temporary folder gone.
    void expect_nothing_left() {
        EXPECT_EQ(mounts_under(dir_), std::vector<std::string>{});
        EXPECT_EQ(::rmdir((dir_ + "/tmp").c_str()), 0) << "run.sh left files in its temporary folder";
    }

    TempFolder folder_;  // removed after TearDown, which unmounts what is in it
    std::string dir_;
    std::list<test::ScopedEnv> env_;
};

TEST_F(RunSh, ABadRomEndsWithOrvaneEmusOneLineAndLeavesNoMount) {
    const std::string missing = dir_ + "/none.gba";
    EXPECT_EQ(run(kRunSh, {"gba", "--rom", missing}), 2);
    EXPECT_EQ(test::lines_of(test::slurp(dir_ + "/stderr")),
              std::vector<std::string>{"orvane-emu: cannot read ROM file " + missing +
                                       ": No such file or directory"});
    EXPECT_EQ(test::slurp(dir_ + "/stdout"), "") << "nothing was mounted";
    expect_nothing_left();
}

TEST_F(RunSh, TheRomGivenIsWhatTheProgramDumpsFromDriveG) {
    const std::vector<uint8_t> rom = emu::pattern_rom(1u << 20, 5);
    {
        std::ofstream file(dir_ + "/game.gba", std::ios::binary);
        file.write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
    }
    // A path relative to the folder run.sh is started in; run.sh itself works from its own folder.
    const std::string saved = dir_ + "/saved.gba";
    const int status = run("/bin/sh", {"-c", "cd \"$1\" && exec \"$2\" gba --rom game.gba -- \"$3\" 1048576",
                                       "sh", dir_, kRunSh, saved});
    EXPECT_EQ(status, 0) << test::slurp(dir_ + "/stderr");
    const std::string out = test::slurp(dir_ + "/stdout");
    EXPECT_NE(out.find("cartridge: the ROM image " + dir_ + "/game.gba"), std::string::npos) << out;
    const std::string bytes = test::slurp(saved);
    EXPECT_EQ(bytes.size(), rom.size());
    EXPECT_TRUE(bytes == std::string(rom.begin(), rom.end())) << "the saved file is the ROM given";
    expect_nothing_left();
}

}  // namespace
