// The POSIX save of a local file: all or nothing through a temporary beside the target where that can be
// had, else in place as a plain create-or-truncate.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "device/platform_posix.h"
#include "device/posix_files.h"
#include "device/temporary_name.h"

namespace platform {
namespace posix {

namespace {

// Creates a new file beside path; -1 when none can be made (no such folder, no room, no right). It gets
// what a plain create gives (0666 less the umask).
int create_beside(const std::string& path, std::string& temporary) {
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        temporary = temporary_name_beside(path, static_cast<unsigned long>(::getpid()));
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    temporary.clear();
    return -1;
}

// A file without a name in folder, which no one sees until it is linked in; -1 where the file system
// (or the system) makes none.
int create_nameless(const std::string& folder) {
#ifdef O_TMPFILE
    return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#else
    (void)folder;
    return -1;
#endif
}

// Links the nameless file fd in beside path under a temporary name; false (temporary empty) when it
// cannot be. Through /proc, as AT_EMPTY_PATH is for privileged callers only.
bool name_beside(int fd, const std::string& path, std::string& temporary) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        temporary = temporary_name_beside(path, static_cast<unsigned long>(::getpid()));
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
#ifdef AT_EMPTY_PATH
        if (errno != EEXIST && ::linkat(fd, "", AT_FDCWD, temporary.c_str(), AT_EMPTY_PATH) == 0)
            return true;
#endif
        if (errno != EEXIST)
            break;
    }
    temporary.clear();
    return false;
}

// The folder that holds path, for calls that take a folder.
std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file that path names once its links are followed; the last link may point at nothing yet. Empty
// when the links run in a loop or cannot be read.
std::string follow_links(const std::string& path) {
    constexpr int kMostLinks = 40;
    std::string current = path;
    for (int hop = 0; hop < kMostLinks; ++hop) {
        struct stat info;
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        std::string points(4096, '\0');
        const ssize_t size = ::readlink(current.c_str(), &points[0], points.size());
        if (size <= 0 || static_cast<size_t>(size) == points.size())
            return {};
        points.resize(static_cast<size_t>(size));
        if (points[0] != '/') {
            const size_t slash = current.find_last_of('/');
            points = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + points;
        }
        current = points;
    }
    return {};
}

// Writes all len bytes, retrying interrupted and short writes; false at the first failure.
bool write_all(int fd, const void* buf, size_t len) {
    size_t done = 0;
    while (done < len) {
        const ssize_t wrote = ::write(fd, static_cast<const char*>(buf) + done, len - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

enum Replaced { kReplaced, kFailed, kKeptOwnerRefused };

// Written whole to a temporary file beside target, flushed and renamed over it, so that a failed save
// leaves an older file as it was. The temporary has no name until it is whole where the file system
// allows it, so that a process killed during the write leaves nothing behind; one that cannot be named
// (no /proc) is written again under a name. An older file's owner and mode pass to the new one;
// kKeptOwnerRefused when its owner cannot be kept, for the caller to write in place.
Replaced replace(const std::string& target, const struct stat* existing, const void* buf, size_t len,
                 bool may_be_nameless = true) {
    std::string temporary;
    int raw = may_be_nameless ? create_nameless(folder_of(target)) : -1;
    const bool nameless = raw >= 0;
    if (!nameless)
        raw = create_beside(target, temporary);
    Fd fd(raw);
    if (fd.get() < 0)
        return kFailed;
    bool ok = true;
    if (existing) {
        if (::fchown(fd.get(), existing->st_uid, existing->st_gid) != 0) {
            if (!temporary.empty())
                ::unlink(temporary.c_str());
            return kKeptOwnerRefused;
        }
        ok = ::fchmod(fd.get(), existing->st_mode & 07777) == 0;
    }
    ok = ok && write_all(fd.get(), buf, len);
    ok = ok && ::fsync(fd.get()) == 0;
    if (ok && nameless && !name_beside(fd.get(), target, temporary)) {
        fd.close();
        return replace(target, existing, buf, len, false);
    }
    ok = fd.close() && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok && !temporary.empty())
        ::unlink(temporary.c_str());
    return ok ? kReplaced : kFailed;
}

// As a plain create-or-truncate would: into a FIFO or a device, over every name of a hard-linked
// file. A regular file whose save fails is left empty rather than holding part of a dump.
bool write_in_place(const std::string& target, const void* buf, size_t len) {
    Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return false;
    struct stat info;
    const bool regular = ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode);
    bool ok = write_all(fd.get(), buf, len);
    // A FIFO or a character device has nothing to flush and refuses fsync.
    ok = ok && (::fsync(fd.get()) == 0 || (!regular && errno == EINVAL));
    if (!ok && regular && ::ftruncate(fd.get(), 0) == 0)
        ::fsync(fd.get());
    return fd.close() && ok;
}

}  // namespace

bool save_local_file(const char* path, const void* buf, size_t len) {
    const std::string target = follow_links(path);
    if (target.empty())
        return false;
    struct stat existing;
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT)
        return false;
    if (exists && S_ISDIR(existing.st_mode))
        return false;
    const bool replaceable = (!exists || (S_ISREG(existing.st_mode) && existing.st_nlink == 1)) &&
                             ::faccessat(AT_FDCWD, folder_of(target).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    if (!replaceable)
        return write_in_place(target, buf, len);
    if (exists) {
        // Refused as a plain open for writing would refuse it.
        Fd check(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (check.get() < 0)
            return false;
    }
    const Replaced result = replace(target, exists ? &existing : nullptr, buf, len);
    return result == kKeptOwnerRefused ? write_in_place(target, buf, len) : result == kReplaced;
}

}  // namespace posix
}  // namespace platform
