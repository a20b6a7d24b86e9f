// The drives' locks that other processes share: where the POSIX backend keeps them, and that a process
// holding one makes another wait.
#ifndef _WIN32

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "device/device_link.h"
#include "device/memory_backend.h"
#include "device/platform.h"
#include "device/platform_posix.h"
#include "tests/device/temp_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"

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

// A forked child shares the parent's open files, its locks among them; another program would not (they are
// opened close-on-exec), so the child lets go of all but those it keeps.
void close_inherited(int keep, int keep_too = -1) {
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keep && fd != keep_too)
            ::close(fd);
    }
}

// True when a byte is waiting in the pipe (which is read without blocking).
bool arrived(int fd, char expected) {
    char got = 0;
    return ::read(fd, &got, 1) == 1 && got == expected;
}

// Waits for what to come true, for long enough that only a hang misses it.
bool eventually(const std::function<bool()>& what) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!what()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Whether the process waits in flock for a lock that another holds, as the kernel's lock table shows it.
bool waits_in_flock(pid_t pid) {
    std::ifstream table("/proc/locks");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, mode, owner;
        if (fields >> number >> arrow >> kind >> advisory >> mode >> owner && arrow == "->" &&
            kind == "FLOCK" && owner == std::to_string(pid)) {
            return true;
        }
    }
    return false;
}

std::unique_ptr<platform::DriveLock> lock_drive(char letter) {
    std::string where;
    return platform::native().lock_drive(letter, where);
}

struct stat lstat_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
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

    // The name of G's lock file.
    std::string g_lock_name() const { return lock_file_name(std::filesystem::canonical(drive_g_).string()); }

    // A child that holds G's lock for a while: it says 'L' once it holds it and 'U' just before it lets go.
    pid_t hold_in_child(int pipe_out) {
        const pid_t child = ::fork();
        if (child == 0) {
            close_inherited(pipe_out);
            std::unique_ptr<platform::DriveLock> lock = lock_drive('G');
            if (!lock)
                ::_exit(3);
            (void)!::write(pipe_out, "L", 1);
            ::usleep(300 * 1000);
            (void)!::write(pipe_out, "U", 1);
            ::_exit(0);
        }
        return child;
    }

    TempFolder drives_;
    TempFolder runtime_;
    std::string drive_g_;
    std::string drive_h_;
    test::ScopedEnv listed_{"ORVANE_DRIVES",
                            ("G=" + drives_.path() + "/G,H=" + drives_.path() + "/H").c_str()};
    test::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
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

    const std::unique_ptr<platform::DriveLock> h = lock_drive('H');
    EXPECT_NE(h, nullptr) << "another drive is free";
    EXPECT_FALSE(arrived(fds[0], 'U')) << "taken at once, while the child held G";
    std::unique_ptr<platform::DriveLock> g = lock_drive('G');
    EXPECT_NE(g, nullptr);
    EXPECT_TRUE(arrived(fds[0], 'U')) << "G was taken before the child let go";
    EXPECT_EQ(test::wait_child(child), 0);
    ::close(fds[0]);

    // The locks live in the runtime folder, one per drive, for this user alone; never on the drive.
    EXPECT_EQ(names_in(runtime_.path()).size(), 2u);
    EXPECT_EQ(lstat_of(runtime_ / g_lock_name()).st_mode & 07777, 0600u);
    EXPECT_EQ(names_in(drive_g_), std::vector<std::string>{"O-DRIVER.DMP"});
    EXPECT_TRUE(names_in(drive_h_).empty());
    g.reset();
    EXPECT_EQ(names_in(runtime_.path()).size(), 1u) << "G's lock file outlived its lock";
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
        const bool locked = lock_drive('G') != nullptr;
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
    EXPECT_EQ(test::wait_child(child), 0);
    ::close(fds[0]);

    // Without a run, a search takes no lock.
    ASSERT_EQ(open_dump_device(0, nullptr), 1);
    const pid_t free_child = ::fork();
    if (free_child == 0) {
        close_inherited(-1);
        const bool locked = lock_drive('G') != nullptr;
        ::_exit(locked ? 0 : 3);
    }
    EXPECT_EQ(test::wait_child(free_child), 0);
    EXPECT_TRUE(names_in(runtime_.path()).empty()) << "a lock file outlived its run";
}

TEST_F(PosixDriveLock, APrivateFolderOfTheTemporaryFolderWithoutARuntimeFolder) {
    TempFolder temporary;
    const test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
    const test::ScopedEnv tmpdir("TMPDIR", temporary.path().c_str());
    const std::string folder = temporary / ("karvex-" + std::to_string(::geteuid()));
    {
        const std::unique_ptr<platform::DriveLock> lock = lock_drive('G');
        ASSERT_NE(lock, nullptr);
        EXPECT_EQ(names_in(temporary.path()),
                  std::vector<std::string>{"karvex-" + std::to_string(::geteuid())});
        const struct stat info = lstat_of(folder);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        EXPECT_EQ(names_in(folder), std::vector<std::string>{g_lock_name()});
        EXPECT_EQ(lstat_of(folder + "/" + g_lock_name()).st_mode & 07777, 0600u);
    }
    EXPECT_TRUE(names_in(folder).empty()) << "the lock file outlived its lock";

    std::string where = "before";
    EXPECT_EQ(platform::native().lock_drive('Q', where), nullptr) << "no such drive";
    EXPECT_EQ(where, "");
}

enum class RuntimeFolder {
    kNone,    // no XDG_RUNTIME_DIR: what is laid goes at the private folder's path
    kOthers,  // XDG_RUNTIME_DIR is another user's folder; what is laid goes at the lock file's path in it
    kShared,  // XDG_RUNTIME_DIR is this user's folder that everyone may write, as /tmp
    kLink,    // XDG_RUNTIME_DIR is another user's link to another user's folder
};
enum class Laid { kFile, kFolder, kFifo, kLink, kOwnOpenFolder /* this user's, made 0777 */ };
enum class Outcome { kLocked, kRefused };

struct PlantedCase {
    const char* name;
    RuntimeFolder runtime;
    Laid laid;
    Outcome outcome;
};

// Lays what at path, as the user nobody but for kOwnOpenFolder; a link leads to an open folder of nobody's.
bool lay(Laid what, const std::string& path, const std::string& nobodys_folder) {
    switch (what) {
        case Laid::kFile:
            return test::as_nobody([&] {
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::close(fd) == 0;
            });
        case Laid::kFolder:
            return test::as_nobody(
                [&] { return ::mkdir(path.c_str(), 0777) == 0 && ::chmod(path.c_str(), 0777) == 0; });
        case Laid::kFifo:
            return test::as_nobody([&] { return ::mkfifo(path.c_str(), 0666) == 0; });
        case Laid::kLink:
            return test::as_nobody([&] { return ::symlink(nobodys_folder.c_str(), path.c_str()) == 0; });
        case Laid::kOwnOpenFolder:
            return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), 0777) == 0;
    }
    return false;
}

// Whatever another user lays at the paths of the lock, a run holds a lock of this user's own, or does not
// open the device and says which lock it could not have.
TEST_F(PosixDriveLock, PathsLaidByAnotherUserNeverLeaveARunUnlocked) {
    const PlantedCase cases[] = {
        {"a file at the private folder's path", RuntimeFolder::kNone, Laid::kFile, Outcome::kRefused},
        {"a folder at the private folder's path", RuntimeFolder::kNone, Laid::kFolder, Outcome::kRefused},
        {"a FIFO at the private folder's path", RuntimeFolder::kNone, Laid::kFifo, Outcome::kRefused},
        {"a link at the private folder's path", RuntimeFolder::kNone, Laid::kLink, Outcome::kRefused},
        {"an own folder others may enter", RuntimeFolder::kNone, Laid::kOwnOpenFolder, Outcome::kRefused},
        {"a file in another's runtime folder", RuntimeFolder::kOthers, Laid::kFile, Outcome::kLocked},
        {"a folder in another's runtime folder", RuntimeFolder::kOthers, Laid::kFolder, Outcome::kLocked},
        {"a FIFO in another's runtime folder", RuntimeFolder::kOthers, Laid::kFifo, Outcome::kLocked},
        {"a link in another's runtime folder", RuntimeFolder::kOthers, Laid::kLink, Outcome::kLocked},
        {"a file in a shared runtime folder", RuntimeFolder::kShared, Laid::kFile, Outcome::kLocked},
        {"a FIFO in a shared runtime folder", RuntimeFolder::kShared, Laid::kFifo, Outcome::kLocked},
        {"a link in a linked runtime folder", RuntimeFolder::kLink, Laid::kLink, Outcome::kLocked},
    };
    const std::string name = g_lock_name();
    for (const PlantedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary folder is shared as /tmp is.
        TempFolder temporary;
        ASSERT_EQ(::chmod(temporary.path().c_str(), 01777), 0);
        const test::ScopedEnv tmpdir("TMPDIR", temporary.path().c_str());
        const std::string folder = temporary / ("karvex-" + std::to_string(::geteuid()));
        const std::string nobodys = temporary / "nobodys";
        ASSERT_TRUE(test::as_nobody(
            [&] { return ::mkdir(nobodys.c_str(), 0777) == 0 && ::chmod(nobodys.c_str(), 0777) == 0; }));

        std::string runtime;
        switch (c.runtime) {
            case RuntimeFolder::kNone:
                break;
            case RuntimeFolder::kOthers:
                runtime = nobodys;
                break;
            case RuntimeFolder::kShared:
                runtime = temporary / "shared";
                ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
                ASSERT_EQ(::chmod(runtime.c_str(), 01777), 0);
                break;
            case RuntimeFolder::kLink:
                runtime = temporary / "run";
                ASSERT_TRUE(
                    test::as_nobody([&] { return ::symlink(nobodys.c_str(), runtime.c_str()) == 0; }));
                break;
        }
        const test::ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.empty() ? nullptr : runtime.c_str());
        const std::string laid_at = runtime.empty() ? folder : runtime + "/" + name;
        ASSERT_TRUE(lay(c.laid, laid_at, nobodys));
        const struct stat laid = lstat_of(laid_at);
        const std::vector<std::string> nobodys_names = names_in(nobodys);

        device_lock().lock();
        std::string unlocked;
        const int opened = open_dump_device(0, nullptr, &unlocked);
        const std::string lock_path = folder + "/" + name;
        if (c.outcome == Outcome::kLocked) {
            EXPECT_EQ(opened, 1);
            EXPECT_EQ(unlocked, "");
            const struct stat private_folder = lstat_of(folder);
            EXPECT_TRUE(S_ISDIR(private_folder.st_mode));
            EXPECT_EQ(private_folder.st_uid, ::geteuid());
            EXPECT_EQ(private_folder.st_mode & 07777, 0700u);
            const struct stat lock_file = lstat_of(lock_path);
            EXPECT_TRUE(S_ISREG(lock_file.st_mode));
            EXPECT_EQ(lock_file.st_uid, ::geteuid());
            // The run's lock is that file's: another opening of it cannot have it now.
            const int other = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_GE(other, 0);
            const int locked = ::flock(other, LOCK_EX | LOCK_NB);
            const int error = errno;
            EXPECT_NE(locked, 0) << "the run does not hold " << lock_path;
            EXPECT_EQ(error, EWOULDBLOCK);
            ::close(other);
        } else {
            EXPECT_EQ(opened, 0) << "the run goes on without a lock of its own";
            EXPECT_EQ(unlocked, lock_path);
        }
        device_lock().unlock();

        // What the other user laid is left as it was, and nothing went where it leads.
        const struct stat after = lstat_of(laid_at);
        EXPECT_EQ(after.st_ino, laid.st_ino);
        EXPECT_EQ(after.st_uid, laid.st_uid);
        EXPECT_EQ(names_in(nobodys), nobodys_names);
        if (S_ISDIR(after.st_mode)) {
            EXPECT_TRUE(names_in(laid_at).empty());
        }
        if (c.outcome == Outcome::kLocked) {
            std::error_code missing;
            EXPECT_TRUE(std::filesystem::is_empty(folder, missing)) << "the lock file outlived its run";
        }
    }
}

// A holder removes its lock file at its end, while a second process waits for that file: the second must
// not keep a lock of a file that is gone while a third locks the file that stands at the path now.
TEST_F(PosixDriveLock, AWaiterWhoseFileWasRemovedOpensThePathAgain) {
    if (!std::ifstream("/proc/locks"))
        GTEST_SKIP() << "needs /proc/locks to see a process wait in flock";

    // A child that says 'L' once it holds G and lets go when told.
    struct Holder {
        pid_t pid = 0;
        int says = -1;
        int told = -1;
        bool holds = false;
        bool poll() { return holds = holds || arrived(says, 'L'); }
        void let_go() { (void)!::write(told, "U", 1); }
    };
    const auto start_holder = [] {
        int says[2], told[2];
        Holder holder;
        if (::pipe2(says, O_CLOEXEC) != 0 || ::pipe2(told, O_CLOEXEC) != 0)
            return holder;
        holder.pid = ::fork();
        if (holder.pid == 0) {
            close_inherited(says[1], told[0]);
            std::unique_ptr<platform::DriveLock> lock = lock_drive('G');
            if (!lock)
                ::_exit(3);
            (void)!::write(says[1], "L", 1);
            char go = 0;
            (void)!::read(told[0], &go, 1);
            lock.reset();
            ::_exit(0);
        }
        ::close(says[1]);
        ::close(told[0]);
        ::fcntl(says[0], F_SETFL, O_NONBLOCK);
        holder.says = says[0];
        holder.told = told[1];
        return holder;
    };

    std::unique_ptr<platform::DriveLock> first = lock_drive('G');
    ASSERT_NE(first, nullptr);
    Holder waiting = start_holder();
    ASSERT_GT(waiting.pid, 0);
    ASSERT_TRUE(eventually([&] { return waits_in_flock(waiting.pid); }));
    first.reset();
    Holder arriving = start_holder();
    ASSERT_GT(arriving.pid, 0);

    // One of them holds the lock and the other waits for it, or both hold one: whichever comes true stays.
    ASSERT_TRUE(eventually([&] {
        const bool w = waiting.poll(), a = arriving.poll();
        return (w && a) || (w && waits_in_flock(arriving.pid)) || (a && waits_in_flock(waiting.pid));
    }));
    EXPECT_FALSE(waiting.holds && arriving.holds) << "two processes held G's lock at once";
    Holder& holding = waiting.holds ? waiting : arriving;
    Holder& next = waiting.holds ? arriving : waiting;
    holding.let_go();
    EXPECT_TRUE(eventually([&] { return next.poll(); })) << "the other never had the lock";
    next.let_go();
    EXPECT_EQ(test::wait_child(waiting.pid), 0);
    EXPECT_EQ(test::wait_child(arriving.pid), 0);
    for (const Holder& holder : {waiting, arriving}) {
        ::close(holder.says);
        ::close(holder.told);
    }
    EXPECT_TRUE(names_in(runtime_.path()).empty()) << "a lock file outlived its lock";
}

TEST(MemoryDriveLock, HoldsWithinTheProcess) {
    platform::MemoryBackend backend;
    backend.add_volume('G', platform::Volume{});
    backend.add_volume('H', platform::Volume{});
    std::string where;
    EXPECT_EQ(backend.lock_drive('Q', where), nullptr);
    std::unique_ptr<platform::DriveLock> held = backend.lock_drive('G', where);
    ASSERT_NE(held, nullptr);
    std::atomic<bool> taken{false};
    std::thread other([&] {
        std::string other_where;
        const std::unique_ptr<platform::DriveLock> lock = backend.lock_drive('G', other_where);
        taken = lock != nullptr;
    });
    EXPECT_NE(backend.lock_drive('H', where), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(taken.load()) << "taken while held";
    held.reset();
    other.join();
    EXPECT_TRUE(taken.load());
}

}  // namespace

#endif
