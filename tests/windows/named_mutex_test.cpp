// The Win32 backend's drive lock: a named mutex that every process of the session can open by the letter.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "device/platform.h"

namespace {

bool named_mutex_exists(const wchar_t* name) {
    const HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, name);
    if (mutex == nullptr)
        return false;
    ::CloseHandle(mutex);
    return true;
}

std::unique_ptr<platform::DriveLock> lock_drive(char letter) {
    std::string where;
    return platform::native().lock_drive(letter, where);
}

// The mutex is owned by a thread, so a second thread stands for a second process that opened it by name.
TEST(Win32DriveLock, AHeldDriveMakesAnotherOwnerWait) {
    std::unique_ptr<platform::DriveLock> held = lock_drive('G');
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(named_mutex_exists(L"Local\\karvex-drive-G"));

    std::atomic<bool> taken{false};
    std::thread other([&] {
        const std::unique_ptr<platform::DriveLock> lock = lock_drive('G');
        taken = lock != nullptr;
    });
    std::thread free_drive([] { EXPECT_NE(lock_drive('H'), nullptr); });
    free_drive.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(taken.load()) << "G was taken while held";
    held.reset();
    other.join();
    EXPECT_TRUE(taken.load());
}

// A name taken by another kind of object cannot be a mutex: the lock names it, and no letter names nothing.
TEST(Win32DriveLock, SaysWhichMutexItCouldNotHave) {
    const HANDLE squatter = ::CreateEventW(nullptr, FALSE, FALSE, L"Local\\karvex-drive-K");
    ASSERT_NE(squatter, nullptr);
    std::string where;
    EXPECT_EQ(platform::native().lock_drive('k', where), nullptr);
    EXPECT_EQ(where, "Local\\karvex-drive-K");
    ::CloseHandle(squatter);

    where = "before";
    EXPECT_EQ(platform::native().lock_drive('?', where), nullptr);
    EXPECT_EQ(where, "");
}

}  // namespace
