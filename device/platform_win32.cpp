// Win32 backend. Device files are read without the file cache (FILE_FLAG_NO_BUFFERING), which wants
// sector-aligned positions, lengths and buffers; local files are named in UTF-8 and opened through the
// wide-character calls, so every name a save dialog returns can be written.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "device/platform.h"
#include "device/temporary_name.h"

namespace platform {

namespace {

constexpr DWORD kFallbackSector = 4096;
constexpr DWORD kSaveChunk = 1u << 30;

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (valid())
            ::CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    // Closes now and reports whether the close succeeded.
    bool close() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return ::CloseHandle(handle) != 0;
    }

private:
    HANDLE handle_;
};

// Page-aligned and zero-filled.
class BounceBuffer {
public:
    explicit BounceBuffer(size_t size)
        : data_(::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {}
    ~BounceBuffer() {
        if (data_)
            ::VirtualFree(data_, 0, MEM_RELEASE);
    }
    BounceBuffer(const BounceBuffer&) = delete;
    BounceBuffer& operator=(const BounceBuffer&) = delete;
    void* get() const { return data_; }

private:
    void* data_;
};

struct DriveRoot {
    char text[4];
    explicit DriveRoot(char letter) : text{letter, ':', '\\', 0} {}
};

// The sector size of the volume that holds path ("G:\DUMP.ROM").
DWORD sector_size(const char* path) {
    if (path[0] == 0 || path[1] != ':')
        return kFallbackSector;
    DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, clusters = 0;
    if (!::GetDiskFreeSpaceA(DriveRoot(path[0]).text, &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                             &clusters)) {
        return kFallbackSector;
    }
    const bool power_of_two = bytes_per_sector != 0 && (bytes_per_sector & (bytes_per_sector - 1)) == 0;
    return power_of_two ? bytes_per_sector : kFallbackSector;
}

bool to_wide(const char* utf8, std::wstring& wide) {
    const int count = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (count <= 1)
        return false;
    wide.assign(static_cast<size_t>(count), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, &wide[0], count) != count)
        return false;
    wide.resize(static_cast<size_t>(count) - 1);
    return true;
}

// Creates a new file beside path (UTF-8); INVALID_HANDLE_VALUE when none can be made.
HANDLE create_beside(const char* path, std::wstring& temporary) {
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!to_wide(temporary_name_beside(path, ::GetCurrentProcessId()).c_str(), temporary))
            return INVALID_HANDLE_VALUE;
        const HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS)
            return file;
    }
    return INVALID_HANDLE_VALUE;
}

// Writes all len bytes, in pieces that fit a DWORD; false at the first failure.
bool write_all(HANDLE file, const void* buf, size_t len) {
    size_t done = 0;
    while (done < len) {
        const DWORD chunk = len - done < kSaveChunk ? static_cast<DWORD>(len - done) : kSaveChunk;
        DWORD wrote = 0;
        if (!::WriteFile(file, static_cast<const char*>(buf) + done, chunk, &wrote, nullptr) || wrote == 0)
            return false;
        done += wrote;
    }
    return true;
}

// A named mutex, opened at each try until one takes it: another user's process may hold it under a name this
// user may not open, which is busy as well. A mutex left by a process that ended holding it is taken over.
class NamedMutex : public DriveLock {
public:
    explicit NamedMutex(std::wstring name) : name_(std::move(name)) {}
    ~NamedMutex() override {
        if (taken_)
            ::ReleaseMutex(mutex_);
        if (mutex_)
            ::CloseHandle(mutex_);
    }
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    Attempt try_take() override {
        if (!mutex_) {
            mutex_ = ::CreateMutexW(nullptr, FALSE, name_.c_str());
            if (!mutex_)
                return ::GetLastError() == ERROR_ACCESS_DENIED ? Attempt::kBusy : Attempt::kFailed;
        }
        switch (::WaitForSingleObject(mutex_, 0)) {
            case WAIT_OBJECT_0:
            case WAIT_ABANDONED:
                taken_ = true;
                return Attempt::kTaken;
            case WAIT_TIMEOUT:
                return Attempt::kBusy;
            default:
                return Attempt::kFailed;
        }
    }

private:
    const std::wstring name_;
    HANDLE mutex_ = nullptr;
    bool taken_ = false;
};

class Win32Backend : public Backend {
public:
    uint32_t logical_drives() override { return static_cast<uint32_t>(::GetLogicalDrives()); }

    bool is_removable(char letter) override {
        return ::GetDriveTypeA(DriveRoot(letter).text) == DRIVE_REMOVABLE;
    }

    bool volume_label(char letter, char* label, size_t size) override {
        if (size == 0)
            return false;
        label[0] = 0;
        return ::GetVolumeInformationA(DriveRoot(letter).text, label, static_cast<DWORD>(size), nullptr,
                                       nullptr, nullptr, nullptr, 0) != 0;
    }

    long read_uncached(const char* path, uint32_t offset, void* buf, size_t len) override {
        Handle file(::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr));
        if (!file.valid())
            return -1;
        if (len == 0)
            return 0;

        const uint64_t sector = sector_size(path);
        const uint64_t start = offset - offset % sector;
        const uint64_t end = (offset + len + sector - 1) / sector * sector;
        if (end - start > MAXDWORD)
            return -1;
        const DWORD span = static_cast<DWORD>(end - start);
        const bool straight = start == offset && span == len &&
                              reinterpret_cast<uintptr_t>(buf) % static_cast<uintptr_t>(sector) == 0;

        BounceBuffer bounce(straight ? 0 : span);
        void* target = straight ? buf : bounce.get();
        if (target == nullptr)
            return -1;
        LONG high = static_cast<LONG>(start >> 32);
        ::SetFilePointer(file.get(), static_cast<LONG>(start & 0xFFFFFFFFu), &high, FILE_BEGIN);
        DWORD got = 0;
        if (!::ReadFile(file.get(), target, span, &got, nullptr))
            return -1;
        if (straight)
            return static_cast<long>(got);

        const DWORD skip = static_cast<DWORD>(offset - start);
        if (got <= skip)
            return 0;
        const size_t count = got - skip < len ? got - skip : len;
        std::memcpy(buf, static_cast<const char*>(target) + skip, count);
        return static_cast<long>(count);
    }

    long write_device_file(const char* path, const void* buf, size_t len) override {
        if (len > MAXDWORD)
            return -1;
        Handle file(
            ::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid())
            return -1;
        DWORD written = 0;
        const bool wrote =
            len == 0 || ::WriteFile(file.get(), buf, static_cast<DWORD>(len), &written, nullptr);
        // Whatever the drive's write-caching policy, the command reaches the device before the next read.
        const bool flushed = ::FlushFileBuffers(file.get()) != 0;
        const bool closed = file.close();
        if (!wrote || !flushed || !closed)
            return -1;
        return static_cast<long>(written);
    }

    bool save_local_file(const char* path, const void* buf, size_t len) override {
        std::wstring target;
        if (!to_wide(path, target))
            return false;
        const DWORD attributes = ::GetFileAttributesW(target.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return ::GetLastError() == ERROR_FILE_NOT_FOUND && replace(path, target, nullptr, buf, len);
        // Refused as a plain open for writing would refuse it.
        if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
            return false;
        // A link is followed by the open, and so written where it points and kept.
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return write_in_place(target, buf, len);
        BY_HANDLE_FILE_INFORMATION info{};
        {
            Handle probe(::CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
            if (!probe.valid())
                return false;
            if (::GetFileType(probe.get()) != FILE_TYPE_DISK ||
                !::GetFileInformationByHandle(probe.get(), &info) || info.nNumberOfLinks > 1) {
                probe.close();
                return write_in_place(target, buf, len);
            }
        }
        return replace(path, target, &attributes, buf, len);
    }

private:
    // Written whole beside the target and then put in its place, so that a failed save leaves an older
    // file as it was. A folder that lets the user write the file but create none beside it is written in
    // place, and so is a file that cannot be replaced (another program holds it open without sharing its
    // deletion, the user may not delete it, or what it keeps cannot be passed on) where a plain write
    // could still write into it.
    static bool replace(const char* path, const std::wstring& target, const DWORD* existing, const void* buf,
                        size_t len) {
        std::wstring temporary;
        Handle file(create_beside(path, temporary));
        if (!file.valid()) {
            return existing && ::GetLastError() == ERROR_ACCESS_DENIED && write_in_place(target, buf, len);
        }
        bool ok = write_all(file.get(), buf, len);
        ok = ::FlushFileBuffers(file.get()) && ok;
        ok = file.close() && ok;
        // ReplaceFileW passes these on too, but Wine's does not.
        const DWORD kept = existing
                               ? *existing & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED)
                               : 0;
        ok = ok && (kept == 0 || ::SetFileAttributesW(temporary.c_str(), kept));
        bool in_place = false;
        if (ok && existing) {
            const DWORD error = replace_with(target, temporary);
            in_place = error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_SHARING_VIOLATION ||
                       error == ERROR_ACCESS_DENIED;
            ok = error == ERROR_SUCCESS;
        } else if (ok) {
            ok = ::MoveFileExW(temporary.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        }
        if (!ok) {
            ::SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
            ::DeleteFileW(temporary.c_str());
        }
        return ok || (in_place && write_in_place(target, buf, len));
    }

    // Puts temporary in the place of the existing target through ReplaceFileW, which passes on what a
    // plain write keeps of the target: its attributes, access list, owner, creation time and streams.
    // ERROR_SUCCESS, or why it could not be done.
    static DWORD replace_with(const std::wstring& target, const std::wstring& temporary) {
        {
            // Asked first: Wine's ReplaceFileW moves a target that cannot be deleted aside under another
            // name and leaves it there, where Windows refuses.
            Handle replaced(::CreateFileW(target.c_str(), DELETE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
            if (!replaced.valid())
                return ::GetLastError();
        }
        if (::ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, 0, nullptr, nullptr))
            return ERROR_SUCCESS;
        const DWORD error = ::GetLastError();
        // The target has left its name already: the whole dump takes it.
        if ((error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) &&
            ::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
            return ERROR_SUCCESS;
        }
        return error;
    }

    // As a plain write would: opened without replacing it (so a hidden file opens), emptied, written and
    // flushed. A file whose save fails is left empty rather than holding part of a dump.
    static bool write_in_place(const std::wstring& target, const void* buf, size_t len) {
        Handle file(::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid())
            return false;
        const bool disk = ::GetFileType(file.get()) == FILE_TYPE_DISK;
        bool ok = !disk || ::SetEndOfFile(file.get());
        ok = ok && write_all(file.get(), buf, len);
        ok = ok && (::FlushFileBuffers(file.get()) || !disk);
        if (!ok && disk) {
            LARGE_INTEGER start{};
            if (::SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN))
                ::SetEndOfFile(file.get());
        }
        return file.close() && ok;
    }

    // Named after the letter in the global namespace, where every process of every session meets it.
    std::unique_ptr<DriveLock> drive_lock(char letter, std::string& where) override {
        where.clear();
        if (letter >= 'a' && letter <= 'z')
            letter = static_cast<char>(letter - 'a' + 'A');
        if (letter < 'A' || letter > 'Z')
            return nullptr;
        where = std::string("Global\\karvex-drive-") + letter;
        return std::make_unique<NamedMutex>(std::wstring(where.begin(), where.end()));
    }
};

}  // namespace

Backend& native() {
    static Win32Backend backend;
    return backend;
}

}  // namespace platform
