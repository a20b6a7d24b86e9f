#pragma once
// The platform seam: everything the device link needs from the operating system, one function per need.
// A process-wide current backend serves every call; the native one unless a test installs another.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// A drive's lock, which every process that sees the drive meets, whatever its environment or user. Made
// free; held from the try that takes it until it is destroyed.
class DriveLock {
public:
    enum class Attempt { kTaken, kBusy, kFailed };
    virtual ~DriveLock() = default;
    // Takes the lock if it is free, without waiting: kBusy while another holds it, kFailed when it cannot
    // be had at all. Called on the thread that later destroys the lock.
    virtual Attempt try_take() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Existing drive letters, one bit each, bit 0 for A.
    virtual uint32_t logical_drives() = 0;
    // Only removable drives pass; absent, fixed, network, optical and RAM drives do not.
    virtual bool is_removable(char letter) = 0;
    // Fills label (NUL-terminated, at most size - 1 characters); false when the label cannot be read.
    virtual bool volume_label(char letter, char* label, size_t size) = 0;
    // Reads up to len bytes of an existing file at offset, bypassing the system's file cache, so that a
    // read after a command sees the device's current data. Returns the count delivered, or -1 when the
    // file cannot be opened or read. path is a device path such as "G:\DUMP.ROM".
    virtual long read_uncached(const char* path, uint32_t offset, void* buf, size_t len) = 0;
    // Creates or truncates the device file and writes len bytes in one write; the bytes reach the device
    // before the call returns. Returns the count written, or -1 when the file cannot be created or written.
    virtual long write_device_file(const char* path, const void* buf, size_t len) = 0;
    // Saves a file on the computer as a plain create-or-truncate would, and all or nothing where that can
    // be had. The target is opened first as such an open opens it, by all the system's rules: a link is
    // followed as a plain open follows it (written where it points, it stays a link), and what the system
    // refuses a plain write (a link it will not follow, another user's file or FIFO in a shared folder) is
    // refused and left as it was. A regular file with one link, or a new one, in a folder the user may
    // write is written whole to a temporary file beside it and renamed over it: it keeps the older file's
    // owner, mode, extended attributes and ACL (a new one gets 0666 less the umask), on Windows what
    // ReplaceFileW keeps (its attributes and security among them), and a failure leaves no partial file,
    // an older file as it was and no file that the save's own open made.
    // Anything else (a FIFO or a device, a hard-linked file, a file in a folder the user may not write, a
    // file that cannot be replaced: one mounted over the target, one with an attribute the user may not
    // set on a new file, or on Windows one another program holds open without sharing its deletion) is
    // written into in place; a failure there leaves a regular file empty. A FIFO that no process reads is
    // refused at once. A file the user may not write (read-only on Windows) is refused and left as it was.
    // false on any failure. path is UTF-8 on Windows and in the file-system encoding elsewhere.
    virtual bool save_local_file(const char* path, const void* buf, size_t len) = 0;
    // The drive's lock, not yet taken. Nothing is written for it anywhere. where names it (a folder, a
    // mutex) for the user to see, and is left empty when there is no such drive; nullptr then, or when no
    // lock can be made.
    virtual std::unique_ptr<DriveLock> drive_lock(char letter, std::string& where) = 0;
};

// The native backend of this build (POSIX or Win32).
Backend& native();
// The backend that serves the device link now.
Backend& current();
// Installs a backend; nullptr restores the native one. Not for use while a device operation runs.
void install(Backend* backend);

// Installs a backend for the lifetime of the guard.
class ScopedBackend {
public:
    explicit ScopedBackend(Backend& backend) { install(&backend); }
    ~ScopedBackend() { install(nullptr); }
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;
};

}  // namespace platform
