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

// The mutex is owned by a thread, so a second thread stands for a second process that opened it by name.
TEST(Win32DriveLock, AHeldDriveMakesAnotherOwnerWait) {
    std::unique_ptr<platform::DriveLock> held = platform::native().lock_drive('G');
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(named_mutex_exists(L"Local\\karvex-drive-G"));

    std::atomic<bool> taken{false};
    std::thread other([&] {
        const std::unique_ptr<platform::DriveLock> lock = platform::native().lock_drive('G');
        taken = lock != nullptr;
    });
    std::thread free_drive([] { EXPECT_NE(platform::native().lock_drive('H'), nullptr); });
    free_drive.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(taken.load()) << "G was taken while held";
    held.reset();
    other.join();
    EXPECT_TRUE(taken.load());
}

}  // namespace
