// The program's end with a reader still running, through the program's own start-up and end: closing the
// window during a Dump ends the program cleanly and saves nothing; a device that hangs does not keep it
// alive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QStringList>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/emulator_commands.h"
#include "tests/support/mounted_emulator.h"

namespace {

#ifdef ORVANE_EMU_PATH
const char* const kEmulator = ORVANE_EMU_PATH;
#else
const char* const kEmulator = nullptr;
#endif
const char* const kDriver = KARVEX_DRIVER_PATH;

constexpr size_t kRomSize = 64u << 20;  // 512 Mbit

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
        emulator_.stop(std::chrono::seconds(10));
        if (!emulator_.unmount_left())
            ADD_FAILURE() << "could not unmount " << mount_;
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
        return emulator_.mount(kEmulator, mount_, {"--console", "gba", "--rom", rom_file}, "/dev/null",
                               dir_ + "/emulator.stderr");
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
        env.push_back("XDG_RUNTIME_DIR=" + dir_);  // the drive's lock file, in the test's own folder
        const std::string out_path = dir_ + "/driver.stdout";
        const std::string err_path = dir_ + "/driver.stderr";
        const pid_t pid = test::start_child(kDriver, args, out_path, err_path, env);
        if (!pid)
            return -3;
        const int status = test::wait_child(pid, limit);
        out = test::slurp(out_path);
        err = test::slurp(err_path);
        return status;
    }

    QStringList saved_files() const {
        return QDir(QString::fromStdString(saves_))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    std::string dir_;
    std::string saves_;
    std::string mount_;
    test::MountedEmulator emulator_;
};

TEST_F(ProgramEnd, ClosingDuringADumpEndsCleanlyAndSavesNothing) {
    ASSERT_NE(kEmulator, nullptr) << "orvane-emu was not built: libfuse3-dev is missing";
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
