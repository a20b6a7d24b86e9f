// Two programs dumping from one mounted device at once: the device lock holds across processes, so each
// conversation runs whole before the other begins and both dumps equal the cartridge.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/emulator_commands.h"
#include "tests/support/mounted_emulator.h"

namespace {

#if defined(ORVANE_EMU_PATH) && defined(DUMP_ONCE_PATH)
const char* const kEmulator = ORVANE_EMU_PATH;
const char* const kDumpOnce = DUMP_ONCE_PATH;
#else
const char* const kEmulator = nullptr;
const char* const kDumpOnce = nullptr;
#endif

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
        emulator_.stop();
        emulator_.unmount_left();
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
    test::MountedEmulator emulator_;
    bool had_runtime_ = std::getenv("XDG_RUNTIME_DIR") != nullptr;
    std::string runtime_ = had_runtime_ ? std::getenv("XDG_RUNTIME_DIR") : "";
};

TEST_F(TwoDumps, InTwoProcessesTakeTurns) {
    if (!test::fuse_available())
        GTEST_SKIP() << "no /dev/fuse here: the device cannot be mounted";
    constexpr size_t kRomSize = 1u << 20;
    const std::vector<uint8_t> rom = emu::pattern_rom(kRomSize, 5);
    {
        std::ofstream file(dir_ + "/game.gba", std::ios::binary);
        file.write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
    }
    ASSERT_TRUE(emulator_.mount(
        kEmulator, mount_, {"--console", "gba", "--rom", dir_ + "/game.gba", "--trace", dir_ + "/trace.txt"},
        "", dir_ + "/emulator.err"));

    ASSERT_EQ(::setenv("ORVANE_DRIVES", ("G=" + mount_).c_str(), 1), 0);
    ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1), 0);
    const std::string size = std::to_string(kRomSize);
    pid_t dumps[2] = {};
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        dumps[i] = test::start_child(kDumpOnce, {dir_ + "/dump" + n + ".gba", size}, "",
                                     dir_ + "/dump" + n + ".err");
        ASSERT_NE(dumps[i], 0);
    }
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(test::wait_child(dumps[i]), 0) << test::slurp(dir_ + "/dump" + n + ".err");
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
}

}  // namespace
