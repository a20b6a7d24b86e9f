// The drives' locks that other processes share: every process that sees a drive meets one lock, whatever
// its environment or user; a process holding it makes another wait, and a wait hears its caller.
#ifndef _WIN32

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/device_link.h"
#include "device/memory_backend.h"
#include "device/platform.h"
#include "tests/support/child_process.h"
#include "tests/support/holding_child.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace {

// How a process was started: its environment and working folder, its user.
struct Start {
    const char* runtime = nullptr;  // XDG_RUNTIME_DIR, under the test's folder; nullptr: unset
    const char* tmpdir = nullptr;   // TMPDIR, relative to the working folder where not absolute
    const char* cwd = nullptr;      // the working folder, under the test's folder; nullptr: the test's own
    bool other_user = false;        // started as test::kNobody
};

// What a process started as Start says does to take G's lock: it waits for it, and is false when it cannot
// have it.
std::function<bool()> taking_g(const Start& start, const std::string& base) {
    return [start, base] {
        if (start.other_user &&
            (::setgroups(0, nullptr) != 0 || ::setgid(test::kNobody) != 0 || ::setuid(test::kNobody) != 0)) {
            return false;
        }
        if (start.runtime)
            ::setenv("XDG_RUNTIME_DIR", (base + "/" + start.runtime).c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        if (start.tmpdir)
            ::setenv("TMPDIR", start.tmpdir, 1);
        else
            ::unsetenv("TMPDIR");
        if (start.cwd && ::chdir((base + "/" + start.cwd).c_str()) != 0)
            return false;
        // Through the backend: a device lock the parent held at the fork stays held in the child.
        std::string where;
        std::unique_ptr<platform::DriveLock> lock = platform::native().drive_lock('G', where);
        platform::DriveLock::Attempt attempt = platform::DriveLock::Attempt::kFailed;
        while (lock && (attempt = lock->try_take()) == platform::DriveLock::Attempt::kBusy)
            ::usleep(10 * 1000);
        (void)lock.release();  // held until the child ends
        return attempt == platform::DriveLock::Attempt::kTaken;
    };
}

class PosixDriveLock : public ::testing::Test {
protected:
    void SetUp() override {
        // Another user reaches the drives through the test's folder.
        ASSERT_EQ(::chmod(drives_.path().c_str(), 0755), 0);
        drive_g_ = drives_.path() + "/G";
        drive_h_ = drives_.path() + "/H";
        std::string identity(kIdentityOffset + 512, '\0');
        std::memcpy(&identity[kIdentityOffset], "GEN_PCB02_FW310", 15);
        drives_.write("G/O-DRIVER.DMP", identity);
        std::filesystem::create_directories(drive_h_);
        for (const char* folder : {"run-a", "run-b", "tmp-a", "tmp-b", "work-a/tmp", "work-b/tmp"}) {
            std::filesystem::create_directories(drives_ / folder);
        }
        for (const char* folder : {"run-a", "run-b"})
            ASSERT_EQ(::chmod((drives_ / folder).c_str(), 0700), 0);
        for (const char* folder : {"tmp-a", "tmp-b", "work-a", "work-a/tmp", "work-b", "work-b/tmp"})
            ASSERT_EQ(::chmod((drives_ / folder).c_str(), 0777), 0);
        g_drive_letter = 0;
    }
    void TearDown() override { g_drive_letter = 0; }

    // Everything but the drives' own files, as the runs left it: nothing is written for a lock.
    std::vector<std::string> laid_files() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(drives_.path())) {
            const std::string name = entry.path().string().substr(drives_.path().size() + 1);
            if (entry.is_regular_file() && name != "G/O-DRIVER.DMP")
                found.push_back(name);
        }
        return found;
    }

    TempFolder drives_;
    std::string drive_g_;
    std::string drive_h_;
    test::ScopedEnv listed_{"ORVANE_DRIVES",
                            ("G=" + drives_.path() + "/G,H=" + drives_.path() + "/H").c_str()};
    platform::ScopedBackend native_{platform::native()};
};

struct StartPair {
    const char* name;
    Start first;
    Start second;
};

// Two programs on one drive, each started its own way: the second waits while the first holds the drive.
TEST_F(PosixDriveLock, ProcessesStartedApartMeetAtOneLock) {
    const std::string tmp_a = drives_ / "tmp-a";
    const std::string tmp_b = drives_ / "tmp-b";
    const StartPair pairs[] = {
        {"a private runtime folder and none", {"run-a", tmp_a.c_str()}, {nullptr, tmp_b.c_str()}},
        {"two runtime folders", {"run-a", nullptr}, {"run-b", nullptr}},
        {"two temporary folders", {nullptr, tmp_a.c_str()}, {nullptr, tmp_b.c_str()}},
        {"a relative temporary folder from two working folders",
         {nullptr, "tmp", "work-a"},
         {nullptr, "tmp", "work-b"}},
        {"this user and another", {"run-a", nullptr}, {nullptr, tmp_b.c_str(), nullptr, true}},
    };
    for (const StartPair& pair : pairs) {
        SCOPED_TRACE(pair.name);
        test::HoldingChild first(taking_g(pair.first, drives_.path()));
        ASSERT_TRUE(first.holds()) << "the first never held the drive";
        test::HoldingChild second(taking_g(pair.second, drives_.path()));
        EXPECT_FALSE(second.holds(std::chrono::milliseconds(300)))
            << "the second held the drive while the first did";
        EXPECT_EQ(first.end(), 0);
        EXPECT_TRUE(second.holds()) << "the second never held the drive";
        EXPECT_EQ(second.end(), 0);
    }
    EXPECT_TRUE(laid_files().empty()) << laid_files().front();
}

TEST_F(PosixDriveLock, AHolderKilledOutrightFreesTheDrive) {
    test::HoldingChild first(taking_g(Start{}, drives_.path()));
    ASSERT_TRUE(first.holds());
    test::HoldingChild second(taking_g(Start{}, drives_.path()));
    EXPECT_FALSE(second.holds(std::chrono::milliseconds(300)));
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    EXPECT_EQ(first.end(), 128 + SIGKILL);
    EXPECT_TRUE(second.holds()) << "the drive stayed held after its holder was killed";
    EXPECT_EQ(second.end(), 0);
}

// A run holds the lock from its search to its end; a search outside a run takes none; another drive is free.
TEST_F(PosixDriveLock, TheSearchOfARunTakesTheDrivesLockUntilTheRunEnds) {
    device_lock().lock();
    ASSERT_EQ(open_dump_device(0, nullptr), 1);
    ASSERT_EQ(g_drive_letter, 'G');
    std::string where;
    const std::unique_ptr<platform::DriveLock> h = platform::native().drive_lock('H', where);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->try_take(), platform::DriveLock::Attempt::kTaken) << "another drive is free";

    test::HoldingChild other(taking_g(Start{}, drives_.path()));
    EXPECT_FALSE(other.holds(std::chrono::milliseconds(300))) << "taken while this run held G";
    device_lock().unlock();
    EXPECT_TRUE(other.holds());
    EXPECT_EQ(other.end(), 0);

    ASSERT_EQ(open_dump_device(0, nullptr), 1);
    test::HoldingChild free_drive(taking_g(Start{}, drives_.path()));
    EXPECT_TRUE(free_drive.holds()) << "a search outside a run held the drive";
    EXPECT_EQ(free_drive.end(), 0);

    where = "before";
    EXPECT_EQ(platform::native().drive_lock('Q', where), nullptr) << "no such drive";
    EXPECT_EQ(where, "");
}

// While another program holds the drive, a run says so once and asks between tries whether to go on: it
// takes the drive once it is free, or gives up without naming a lock it could not have.
TEST_F(PosixDriveLock, AWaitSaysOnceAndHearsItsCaller) {
    for (const bool give_up : {false, true}) {
        SCOPED_TRACE(give_up ? "given up" : "waited out");
        test::HoldingChild holder(taking_g(Start{}, drives_.path()));
        ASSERT_TRUE(holder.holds());

        int told = 0;
        int asked = 0;
        LockWait wait;
        wait.busy = [&] { ++told; };
        wait.go_on = [&] {
            if (++asked == 3 && !give_up)
                holder.let_go();
            return !(give_up && asked == 3);
        };
        std::string unlocked;
        device_lock().lock();
        const int opened = open_dump_device(0, nullptr, &unlocked, &wait);
        device_lock().unlock();
        EXPECT_EQ(opened, give_up ? 0 : 1);
        EXPECT_EQ(wait.gave_up, give_up);
        EXPECT_EQ(told, 1);
        EXPECT_GE(asked, 3);
        EXPECT_EQ(unlocked, "");
        EXPECT_EQ(holder.end(), 0);
    }
}

TEST(MemoryDriveLock, HoldsWithinTheProcess) {
    platform::MemoryBackend backend;
    backend.add_volume('G', platform::Volume{});
    backend.add_volume('H', platform::Volume{});
    using Attempt = platform::DriveLock::Attempt;
    std::string where;
    EXPECT_EQ(backend.drive_lock('Q', where), nullptr);
    const std::unique_ptr<platform::DriveLock> held = backend.drive_lock('G', where);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(held->try_take(), Attempt::kTaken);
    Attempt other = Attempt::kFailed;
    std::thread([&] { other = backend.drive_lock('G', where)->try_take(); }).join();
    EXPECT_EQ(other, Attempt::kBusy);
    EXPECT_EQ(backend.drive_lock('H', where)->try_take(), Attempt::kTaken);

    backend.refuse_lock('G', "/media/ORVANE");
    EXPECT_EQ(backend.drive_lock('G', where), nullptr);
    EXPECT_EQ(where, "/media/ORVANE");
}

}  // namespace

#endif
