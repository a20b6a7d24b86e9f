// The Win32 backend's drive lock: a named mutex that every process can open by the letter.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "device/platform.h"

namespace {

using Attempt = platform::DriveLock::Attempt;

bool named_mutex_exists(const wchar_t* name) {
    const HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, name);
    if (mutex == nullptr)
        return false;
    ::CloseHandle(mutex);
    return true;
}

std::unique_ptr<platform::DriveLock> drive_lock(char letter) {
    std::string where;
    return platform::native().drive_lock(letter, where);
}

Attempt try_in_thread(char letter) {
    Attempt got = Attempt::kFailed;
    std::thread([&] { got = drive_lock(letter)->try_take(); }).join();
    return got;
}

// The mutex is owned by a thread, so a second thread stands for a second process that opened it by name.
TEST(Win32DriveLock, AHeldDriveIsBusyForAnotherOwner) {
    const std::unique_ptr<platform::DriveLock> held = drive_lock('G');
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(held->try_take(), Attempt::kTaken);
    EXPECT_TRUE(named_mutex_exists(L"Global\\karvex-drive-G"));
    EXPECT_EQ(try_in_thread('G'), Attempt::kBusy);
    EXPECT_EQ(try_in_thread('H'), Attempt::kTaken) << "another drive is free";
}

// A name taken by another kind of object cannot be a mutex: the lock names it, and no letter names nothing.
TEST(Win32DriveLock, SaysWhichMutexItCouldNotHave) {
    const HANDLE squatter = ::CreateEventW(nullptr, FALSE, FALSE, L"Global\\karvex-drive-K");
    ASSERT_NE(squatter, nullptr);
    std::string where;
    const std::unique_ptr<platform::DriveLock> lock = platform::native().drive_lock('k', where);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->try_take(), Attempt::kFailed);
    EXPECT_EQ(where, "Global\\karvex-drive-K");
    ::CloseHandle(squatter);

    where = "before";
    EXPECT_EQ(platform::native().drive_lock('?', where), nullptr);
    EXPECT_EQ(where, "");
}

constexpr const wchar_t* kHeldEvent = L"Local\\karvex-test-drive-held";
constexpr const wchar_t* kReleaseEvent = L"Local\\karvex-test-drive-release";

// The other process of the next test: holds G until told, or until it is ended.
TEST(Win32LockHolder, HoldsDriveG) {
    if (::GetEnvironmentVariableW(L"KARVEX_HOLD_DRIVE", nullptr, 0) == 0)
        GTEST_SKIP() << "run by Win32DriveLock.AnotherProcessHoldsItUntilItEnds";
    const std::unique_ptr<platform::DriveLock> lock = drive_lock('G');
    ASSERT_EQ(lock->try_take(), Attempt::kTaken);
    const HANDLE held = ::CreateEventW(nullptr, TRUE, FALSE, kHeldEvent);
    const HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, kReleaseEvent);
    ::SetEvent(held);
    ::WaitForSingleObject(release, 60000);
    ::CloseHandle(held);
    ::CloseHandle(release);
}

// The test program again, as the holder.
HANDLE start_holder() {
    wchar_t self[MAX_PATH];
    if (::GetModuleFileNameW(nullptr, self, MAX_PATH) == 0)
        return nullptr;
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=Win32LockHolder.HoldsDriveG";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ::SetEnvironmentVariableW(L"KARVEX_HOLD_DRIVE", L"1");
    const BOOL started = ::CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                          &startup, &process);
    ::SetEnvironmentVariableW(L"KARVEX_HOLD_DRIVE", nullptr);
    if (!started)
        return nullptr;
    ::CloseHandle(process.hThread);
    return process.hProcess;
}

// Held by another process, the drive is busy; free once that process lets go, or once it is ended outright.
TEST(Win32DriveLock, AnotherProcessHoldsItUntilItEnds) {
    const HANDLE held = ::CreateEventW(nullptr, TRUE, FALSE, kHeldEvent);
    const HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, kReleaseEvent);
    ASSERT_NE(held, nullptr);
    ASSERT_NE(release, nullptr);
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "ended outright" : "let go");
        ::ResetEvent(held);
        ::ResetEvent(release);
        const HANDLE holder = start_holder();
        ASSERT_NE(holder, nullptr);
        ASSERT_EQ(::WaitForSingleObject(held, 30000), WAIT_OBJECT_0) << "the holder never held G";
        const std::unique_ptr<platform::DriveLock> lock = drive_lock('G');
        EXPECT_EQ(lock->try_take(), Attempt::kBusy);
        if (killed)
            ::TerminateProcess(holder, 9);
        else
            ::SetEvent(release);
        EXPECT_EQ(::WaitForSingleObject(holder, 30000), WAIT_OBJECT_0);
        ::CloseHandle(holder);
        EXPECT_EQ(lock->try_take(), Attempt::kTaken);
    }
    ::CloseHandle(held);
    ::CloseHandle(release);
}

}  // namespace
