// orvane-emu as a program: its argument errors, and the mounted device reached through the device link's
// POSIX backend.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "device/crc.h"
#include "device/device_link.h"
#include "device/platform.h"
#include "emulator/cartridge_factory.h"
#include "tests/support/built_programs.h"
#include "tests/support/child_process.h"
#include "tests/support/emulator_commands.h"
#include "tests/support/mounted_emulator.h"
#include "tests/support/temp_folder.h"

namespace emu {
namespace {

using ::testing::Contains;
using ::testing::Eq;
using ::testing::IsSupersetOf;
using ::testing::Matcher;
using ::testing::StartsWith;

// Writes bytes as a binary file without checking the result. An empty vector gives an empty file,
// which is used for the "@rom" and "@big" cases.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Each test gets its own temporary folder, holding the mount point CARTRIDGE and the child's
// stdout and stderr files. The mounted volume's label is checked against that folder name.
class OrvaneEmu : public ::testing::Test {
protected:
    void SetUp() override {
        // Stops the test when the program is absent from this build.
        ASSERT_NE(test::kOrvaneEmu, nullptr) << "orvane-emu was not built: libfuse3-dev is missing";
        dir_ = folder_.path();
        ASSERT_FALSE(dir_.empty());
        mount_ = dir_ + "/CARTRIDGE";
        ASSERT_EQ(::mkdir(mount_.c_str(), 0755), 0);
    }

    // Stops the emulator before unmounting. ORVANE_DRIVES is cleared because
    // TheMountedDeviceAnswersTheDeviceLink sets it for the device link.
    void TearDown() override {
        emulator_.stop();
        if (!emulator_.unmount_left())
            ADD_FAILURE() << "could not unmount " << mount_;
        ::unsetenv("ORVANE_DRIVES");
    }

    // Runs orvane-emu to its end; its exit status, -1 when it hung and was killed.
    int run(const std::vector<std::string>& args) {
        const pid_t pid = test::start_child(test::kOrvaneEmu, args, dir_ + "/stdout", dir_ + "/stderr");
        // start_child gives 0 when it cannot start the program, reported as -2 so it is not
        // confused with -1 for a child killed after 10 seconds.
        return pid ? test::wait_child(pid, std::chrono::seconds(10)) : -2;
    }

    // Each run writes to the same two files, so these return the output of the latest run.
    std::string stdout_text() { return test::slurp(dir_ + "/stdout"); }
    std::string stderr_text() { return test::slurp(dir_ + "/stderr"); }

    // Mounts the device and waits until its files show; false with a reason when orvane-emu ended first.
    ::testing::AssertionResult mount(const std::vector<std::string>& args) {
        // The child's output goes to the same files as run(), so stderr_text() explains a failed
        // mount.
        return emulator_.mount(test::kOrvaneEmu, mount_, args, dir_ + "/stdout", dir_ + "/stderr");
    }

    TempFolder folder_;  // removed after TearDown, which unmounts what is in it
    std::string dir_;
    std::string mount_;
    test::MountedEmulator emulator_;
};

struct ArgumentCase {
    // "@" stands for a folder, "@rom" for an empty file, "@big" for one of 5 MiB + 1, "@fifo" for a FIFO
    // nobody writes.
    std::vector<std::string> args;
    // The expected start of the single stderr line after "orvane-emu: ", with the same "@"
    // placeholders expanded.
    std::string message;
};

// Every bad argument list must end with status 2 and exactly one stderr line starting with the
// expected message. The last case shows that a read delay of 60000 passes and the mount-point
// check then reports.
TEST_F(OrvaneEmu, ABadArgumentIsOneLineAndStatusTwo) {
    const ArgumentCase cases[] = {
        {{}, "--console is missing"},
        {{"--console"}, "--console needs a value"},
        {{"--console", "md", "--sample"}, "the mount point is missing"},
        {{"--console", "md", "--sample", "--fast", "@"}, "unknown option --fast"},
        {{"--console", "md", "@"}, "give either --rom FILE or --sample"},
        {{"--console", "md", "--sample", "--rom", "@rom", "@"}, "give either --rom FILE or --sample"},
        {{"--console", "md", "--sample", "--identity", "GEN_PCB02_FW31000", "@"},
         "--identity holds at most 16 characters"},
        {{"--console", "md", "--sample", "@", "@"}, "one mount point only"},
        {{"--console", "md", "--sample", "@/none"}, "the mount point @/none is no folder"},
        {{"--console", "nes", "--sample", "@"}, "unknown console nes"},
        {{"--console", "md", "--mapper", "ascii8", "--sample", "@"}, "the md console has no mapper ascii8"},
        {{"--console", "md", "--rom", "@/none.md", "@"},
         "cannot read ROM file @/none.md: No such file or directory"},
        {{"--console", "md", "--rom", "@rom", "@"}, "ROM file @rom is empty"},
        {{"--console", "md", "--rom", "@", "@"}, "ROM file @ is no regular file"},
        {{"--console", "gba", "--rom", "/dev/zero", "@"}, "ROM file /dev/zero is no regular file"},
        {{"--console", "md", "--rom", "@fifo", "@"}, "ROM file @fifo is no regular file"},
        {{"--console", "md", "--rom", "@big", "@"},
         "ROM file @big is larger than the family's largest ROM (5120 KB)"},
        {{"--console", "nes", "--rom", "@big", "@"}, "unknown console nes"},
        {{"--console", "md", "--sample", "--label", "X", "@"}, "unknown option --label"},
        {{"--console", "md", "--sample", "--trace", "@/none/trace.txt", "@"},
         "cannot write trace file @/none/trace.txt: No such file or directory"},
        {{"--console", "md", "--sample", "--read-delay"}, "--read-delay needs a value"},
        {{"--console", "md", "--sample", "--read-delay", "60001", "@"},
         "--read-delay takes a whole number of milliseconds from 0 to 60000"},
        {{"--console", "md", "--sample", "--read-delay", "-1", "@"},
         "--read-delay takes a whole number of milliseconds from 0 to 60000"},
        {{"--console", "md", "--sample", "--read-delay", "2.5", "@"},
         "--read-delay takes a whole number of milliseconds from 0 to 60000"},
        {{"--console", "md", "--sample", "--read-delay", "", "@"},
         "--read-delay takes a whole number of milliseconds from 0 to 60000"},
        // The largest delay passes, and the next check speaks.
        {{"--console", "md", "--sample", "--read-delay", "60000", "@/none"},
         "the mount point @/none is no folder"},
    };
    const std::string rom = dir_ + "/empty.md";
    write_file(rom, {});
    const std::string big = dir_ + "/big.md";
    write_file(big, {});
    // Grows the empty file to 5 MiB + 1 bytes without writing data, one byte over the 5120 KB
    // limit in the expected message.
    ASSERT_EQ(::truncate(big.c_str(), (5 << 20) + 1), 0);
    const std::string fifo = dir_ + "/fifo.md";
    // Nobody writes to this FIFO. The program must reject it as no regular file rather than block
    // reading it, which would end as -1 from the hang timeout.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // "@rom", "@big" and "@fifo" are replaced before the bare "@". Otherwise "@rom" would become
    // the mount path followed by "rom".
    const auto expand = [&](std::string text) {
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"@rom", rom},
                                       {"@big", big},
                                       {"@fifo", fifo},
                                       {"@", mount_}}) {
            // Searches from the start again after each replacement, so every occurrence of the
            // token is replaced.
            for (size_t at; (at = text.find(from)) != std::string::npos;)
                text.replace(at, from.size(), to);
        }
        return text;
    };
    for (const ArgumentCase& c : cases) {
        std::vector<std::string> args;
        for (const std::string& arg : c.args)
            args.push_back(expand(arg));
        EXPECT_EQ(run(args), 2) << c.message << " (-1: it hung and was killed)";
        const std::vector<std::string> lines = test::lines_of(stderr_text());
        ASSERT_EQ(lines.size(), 1u) << stderr_text();
        // An rfind from position 0 that finds a match at 0 is a prefix test. Messages are expanded
        // too, so "@/none" is compared as the real path.
        EXPECT_EQ(lines[0].rfind("orvane-emu: " + expand(c.message), 0), 0u) << lines[0];
    }
}

// Both help flags must exit 0 with the help on stdout and nothing on stderr. An unknown option
// must exit 2 with the usage on stderr only.
TEST_F(OrvaneEmu, HelpNamesEveryOptionFamilyAndMapper) {
    for (const char* option : {"--help", "-h"}) {
        EXPECT_EQ(run({option}), 0) << option;
        const std::string help = stdout_text();
        EXPECT_EQ(stderr_text(), "") << option;
        for (const char* text :
             {"--console", "--mapper", "--rom", "--sample", "--identity", "--trace", "--read-delay",
              "--wine-label", "ORVANE_DRIVES", "base name", "ascii8", "exhirom", "mbc5", "sega"})
            EXPECT_NE(help.find(text), std::string::npos) << option << " names " << text << ":\n" << help;
        // Each family's text runs to the next family's; it ends with the size and CRC of the sample's whole
        // dump, the CRC as karvex logs it.
        const std::vector<std::string>& consoles = console_names();
        for (size_t i = 0; i < consoles.size(); ++i) {
            // Each family's section is taken to begin at a line indented two spaces that starts
            // with the console name and a space.
            const size_t family = help.find("\n  " + consoles[i] + " ");
            ASSERT_NE(family, std::string::npos) << consoles[i] << ":\n" << help;
            // The +1 puts the end just past the newline that begins the next family's line, so the
            // slice keeps the newline the figures string ends with. The last family's slice runs
            // to the end of the help.
            const size_t next = i + 1 < consoles.size()
                                    ? help.find("\n  " + consoles[i + 1] + " ", family) + 1
                                    : std::string::npos;
            std::string error;
            const std::vector<uint8_t> sample = sample_rom(consoles[i], "", error);
            ASSERT_FALSE(sample.empty()) << error;
            // QString::number with base 16 writes lowercase hex without leading zeros, so a CRC of
            // 0x0ABC appears as "abc" after "0x".
            const uint32_t crc = crc32_calc(sample.data(), static_cast<unsigned>(sample.size()));
            const std::string figures = std::to_string(sample.size()) + " bytes, File CRC: 0x" +
                                        QString::number(crc, 16).toStdString() + "\n";
            EXPECT_NE(help.substr(family, next - family).find(figures), std::string::npos)
                << consoles[i] << ": " << figures << help;
        }
    }
    EXPECT_EQ(run({"--console", "md", "--bogus"}), 2);
    EXPECT_EQ(stdout_text(), "");
    EXPECT_NE(stderr_text().find("usage: orvane-emu"), std::string::npos) << stderr_text();
}

// Mounts a 384 KB ROM with a trace file and reaches it as drive G: through the device link.
// Commands are sent as whole sectors, as a bad seal, and split over several writes, and the trace
// is checked after unmounting.
TEST_F(OrvaneEmu, TheMountedDeviceAnswersTheDeviceLink) {
    // Without /dev/fuse the program cannot mount, so the test is skipped rather than failed.
    if (!test::fuse_available())
        GTEST_SKIP() << "no /dev/fuse here: the device cannot be mounted";
    const std::vector<uint8_t> rom = pattern_rom(384u << 10, 7);
    write_file(dir_ + "/game.md", rom);
    // Later checks read offset 0x1FF, where the ROM byte must differ from the open bus's 0xFF.
    ASSERT_NE(rom[0x1FF], 0xFF) << "the checks below tell the ROM from an empty bus at 0x1FF";
    ASSERT_TRUE(mount({"--console", "md", "--rom", dir_ + "/game.md", "--identity", "GEN_PCB02_FW311",
                       "--trace", dir_ + "/trace.txt"}));

    platform::install(nullptr);
    // Maps drive letter G to the mount point, so open_dump_device should find the drive there.
    ASSERT_EQ(::setenv("ORVANE_DRIVES", ("G=" + mount_).c_str(), 1), 0);
    // Cleared first, so the 'G' checked below must come from open_dump_device.
    g_drive_letter = 0;
    ASSERT_EQ(open_dump_device(0, nullptr), 1);
    EXPECT_EQ(g_drive_letter, 'G');
    EXPECT_STREQ(reinterpret_cast<const char*>(g_device_id), "GEN_PCB02_FW311");
    EXPECT_STREQ(g_volume_label, "CARTRIDGE");

    std::vector<uint8_t> chunk(131072, 0);
    // Before any command no mode is selected, so the first 1024 bytes read as the open bus.
    EXPECT_EQ(read_dump(0, chunk.data(), 1024), 1024);
    EXPECT_EQ(std::vector<uint8_t>(chunk.begin(), chunk.begin() + 1024), std::vector<uint8_t>(1024, 0xFF))
        << "no mode before the first command";

    // 512 is the sector size written for one command.
    EXPECT_EQ(send({0x13, 0x01}), 512);
    // Three 128 KB chunks at 0, 0x20000 and 0x40000 cover the 384 KB image exactly.
    for (uint32_t at : {0u, 131072u, 262144u}) {
        ASSERT_EQ(read_dump(static_cast<int>(at), chunk.data(), 131072), 131072);
        EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), rom.begin() + at)) << "chunk at " << at;
    }
    uint8_t byte = 0;
    EXPECT_EQ(read_dump(0x1FF, &byte, 1), 1);
    EXPECT_EQ(byte, rom[0x1FF]);

    // Flipping a bit of byte 511, the sector's last byte, breaks the seal. The trace must show
    // "rejected wrong-seal 12 01", and the md mode stays.
    std::vector<uint8_t> spoiled = sealed({0x12, 0x01});
    spoiled[511] ^= 1;
    // Written through the platform directly, because send() would seal the bytes again.
    EXPECT_EQ(platform::current().write_device_file("G:\\CMD.CMD", spoiled.data(), spoiled.size()), 512);
    EXPECT_EQ(read_dump(0x1FF, &byte, 1), 1);
    EXPECT_EQ(byte, rom[0x1FF]) << "a rejected sector changes nothing";

    // A correctly sealed 12 01 selects another family's mode, in which the md ROM byte reads as
    // 0xFF.
    EXPECT_EQ(send({0x12, 0x01}), 512);
    EXPECT_EQ(read_dump(0x1FF, &byte, 1), 1);
    EXPECT_EQ(byte, 0xFF) << "another family's mode";

    // A sector that arrives in two writes is one command; bytes left over at the close are rejected.
    const std::vector<uint8_t> md = sealed({0x13, 0x01});
    const int fd = ::open((mount_ + "/CMD.CMD").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    // The writes of 100 and 412 bytes make one 512-byte sector, traced as "command 13 01". The 3
    // bytes that follow are still pending at close() and are traced as "rejected incomplete 13
    // 01".
    EXPECT_EQ(::write(fd, md.data(), 100), 100);
    EXPECT_EQ(::write(fd, md.data() + 100, 412), 412);
    EXPECT_EQ(::write(fd, md.data(), 3), 3);
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(read_dump(0x1FF, &byte, 1), 1);
    EXPECT_EQ(byte, rom[0x1FF]);

    // A status of 0 means the program ended normally. DUMP.ROM can no longer be found once the
    // mount is gone.
    EXPECT_EQ(emulator_.stop(), 0) << stderr_text();
    struct stat info;
    EXPECT_NE(::stat((mount_ + "/DUMP.ROM").c_str(), &info), 0) << "unmounted";

    // Short reads reach the device as whole blocks of the mount's block size.
    EXPECT_THAT(test::lines_of(test::slurp(dir_ + "/trace.txt")),
                IsSupersetOf<std::vector<Matcher<std::string>>>(
                    {StartsWith("read O-DRIVER.DMP 0x8000 "), Eq("command 13 01"),
                     Eq("read DUMP.ROM 0x20000 131072"), StartsWith("read DUMP.ROM 0x0 "),
                     Eq("rejected wrong-seal 12 01"), Eq("command 12 01"), Eq("rejected incomplete 13 01")}));
}

}  // namespace
}  // namespace emu
