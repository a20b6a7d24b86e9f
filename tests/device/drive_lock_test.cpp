// The drives' locks that other processes share: where the POSIX backend keeps them, and that a process
// holding one makes another wait.
#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/device_link.h"
#include "device/memory_backend.h"
#include "device/platform.h"
#include "device/platform_posix.h"
#include "tests/device/temp_folder.h"

namespace {

using platform::posix::lock_file_name;

TEST(DriveLockName, TellsEveryMountPointApart) {
    EXPECT_EQ(lock_file_name("/media/u/ORVANE"), "karvex-drive-_2Fmedia_2Fu_2FORVANE.lock");
    EXPECT_EQ(lock_file_name("/run/a b.-x"), "karvex-drive-_2Frun_2Fa_20b.-x.lock");
    EXPECT_NE(lock_file_name("/a_b"), lock_file_name("/a/b"));

    const std::string deep(300, 'x');
    const std::string name = lock_file_name("/" + deep);
    EXPECT_LE(name.size(), 255u);
    EXPECT_NE(name, lock_file_name("/" + deep + "y")) << "a cut name still ends in the whole path's CRC";
}

// Sets an environment variable for the test's length.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (old)
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// A forked child shares the parent's open files, its locks among them; another program would not (they are
// opened close-on-exec), so the child lets go of all but keep.
void close_inherited(int keep) {
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keep)
            ::close(fd);
    }
}

// True when a byte is waiting in the pipe (which is read without blocking).
bool arrived(int fd, char expected) {
    char got = 0;
    return ::read(fd, &got, 1) == 1 && got == expected;
}

class PosixDriveLock : public ::testing::Test {
protected:
    void SetUp() override {
        drive_g_ = drives_.path() + "/G";
        drive_h_ = drives_.path() + "/H";
        std::filesystem::create_directories(drive_g_);
        std::filesystem::create_directories(drive_h_);
        std::string identity(kIdentityOffset + 512, '\0');
        std::memcpy(&identity[kIdentityOffset], "GEN_PCB02_FW310", 15);
        drives_.write("G/O-DRIVER.DMP", identity);
        g_drive_letter = 0;
    }
    void TearDown() override { g_drive_letter = 0; }

    // A child that holds G's lock for a while: it says 'L' once it holds it and 'U' just before it lets go.
    pid_t hold_in_child(int pipe_out) {
        const pid_t child = ::fork();
        if (child == 0) {
            close_inherited(pipe_out);
            std::unique_ptr<platform::DriveLock> lock = platform::native().lock_drive('G');
            if (!lock)
                ::_exit(3);
            (void)!::write(pipe_out, "L", 1);
            ::usleep(300 * 1000);
            (void)!::write(pipe_out, "U", 1);
            ::_exit(0);
        }
        return child;
    }

    int wait_child(pid_t child) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TempFolder drives_;
    TempFolder runtime_;
    std::string drive_g_;
    std::string drive_h_;
    ScopedEnv listed_{"ORVANE_DRIVES", ("G=" + drives_.path() + "/G,H=" + drives_.path() + "/H").c_str()};
    ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
    platform::ScopedBackend native_{platform::native()};
};

TEST_F(PosixDriveLock, AProcessHoldingADriveMakesAnotherWait) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t child = hold_in_child(fds[1]);
    ASSERT_GT(child, 0);
    ::close(fds[1]);
    char held = 0;
    ASSERT_EQ(::read(fds[0], &held, 1), 1);
    ASSERT_EQ(held, 'L');
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);

    EXPECT_NE(platform::native().lock_drive('H'), nullptr) << "another drive is free";
    EXPECT_FALSE(arrived(fds[0], 'U')) << "taken at once, while the child held G";
    EXPECT_NE(platform::native().lock_drive('G'), nullptr);
    EXPECT_TRUE(arrived(fds[0], 'U')) << "G was taken before the child let go";
    EXPECT_EQ(wait_child(child), 0);
    ::close(fds[0]);

    // The locks live in the runtime folder, one per drive, for this user alone; never on the drive.
    const std::vector<std::string> names = names_in(runtime_.path());
    EXPECT_EQ(names.size(), 2u);
    struct stat info;
    const std::string lock = platform::posix::lock_file_path(std::filesystem::canonical(drive_g_).string());
    ASSERT_EQ(::stat(lock.c_str(), &info), 0) << lock;
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(names_in(drive_g_), std::vector<std::string>{"O-DRIVER.DMP"});
    EXPECT_TRUE(names_in(drive_h_).empty());
}

TEST_F(PosixDriveLock, TheSearchOfARunTakesTheDrivesLockUntilTheRunEnds) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    device_lock().lock();
    ASSERT_EQ(open_dump_device(0, nullptr), 1);
    ASSERT_EQ(g_drive_letter, 'G');

    const pid_t child = ::fork();
    if (child == 0) {
        close_inherited(fds[1]);
        (void)!::write(fds[1], "W", 1);
        const bool locked = platform::native().lock_drive('G') != nullptr;
        (void)!::write(fds[1], "L", 1);
        ::_exit(locked ? 0 : 3);
    }
    ASSERT_GT(child, 0);
    ::close(fds[1]);
    char step = 0;
    ASSERT_EQ(::read(fds[0], &step, 1), 1);
    ::usleep(300 * 1000);
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    EXPECT_FALSE(arrived(fds[0], 'L')) << "the child took G while this run held it";
    device_lock().unlock();
    EXPECT_EQ(wait_child(child), 0);
    ::close(fds[0]);

    // Without a run, a search takes no lock.
    ASSERT_EQ(open_dump_device(0, nullptr), 1);
    const pid_t free_child = ::fork();
    if (free_child == 0) {
        close_inherited(-1);
        ::_exit(platform::native().lock_drive('G') ? 0 : 3);
    }
    EXPECT_EQ(wait_child(free_child), 0);
}

TEST_F(PosixDriveLock, TheTemporaryFolderWithoutARuntimeFolder) {
    TempFolder temporary;
    const ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
    const ScopedEnv tmpdir("TMPDIR", temporary.path().c_str());
    EXPECT_NE(platform::native().lock_drive('G'), nullptr);
    const std::vector<std::string> names = names_in(temporary.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("karvex-" + std::to_string(::geteuid()) + "-karvex-drive-", 0), 0u) << names[0];

    EXPECT_EQ(platform::native().lock_drive('Q'), nullptr) << "no such drive";
    const std::string link = temporary / "link";
    ASSERT_EQ(::symlink((temporary / "elsewhere").c_str(), link.c_str()), 0);
    EXPECT_EQ(platform::posix::lock_file(link), nullptr) << "a link laid in a shared folder is not followed";
}

TEST(MemoryDriveLock, HoldsWithinTheProcess) {
    platform::MemoryBackend backend;
    backend.add_volume('G', platform::Volume{});
    backend.add_volume('H', platform::Volume{});
    EXPECT_EQ(backend.lock_drive('Q'), nullptr);
    std::unique_ptr<platform::DriveLock> held = backend.lock_drive('G');
    ASSERT_NE(held, nullptr);
    std::atomic<bool> taken{false};
    std::thread other([&] {
        const std::unique_ptr<platform::DriveLock> lock = backend.lock_drive('G');
        taken = lock != nullptr;
    });
    EXPECT_NE(backend.lock_drive('H'), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(taken.load()) << "taken while held";
    held.reset();
    other.join();
    EXPECT_TRUE(taken.load());
}

}  // namespace

#endif
