// The POSIX save of a local file: all or nothing through a temporary beside the target where that can be
// had, else in place as a plain create-or-truncate. The target is opened first as a plain create-or-truncate
// opens it, so that the kernel applies every rule of such opens (links, and other users' files and FIFOs in
// shared sticky folders) and refuses what it would refuse a plain write; what follows is decided on the
// file that open gave.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <linux/msdos_fs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "device/platform_posix.h"
#include "device/posix_files.h"
#include "device/temporary_name.h"

namespace platform {
namespace posix {

namespace {

// The temporaries are reached through a descriptor of their folder, so that a target of any path the
// kernel takes can be replaced: a temporary's name is longer than most names it stands beside.

// A name for a temporary, which no earlier call of this process gave.
std::string temporary_name() {
    return temporary_name_beside("", static_cast<unsigned long>(::getpid()));
}

// Creates a new file in folder with mode (less the umask); -1 when none can be made (no room, no right).
int create_beside(int folder, mode_t mode, std::string& temporary) {
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        temporary = temporary_name();
        const int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    temporary.clear();
    return -1;
}

// A file without a name in folder, which no one sees until it is linked in; -1 where the file system
// (or the system) makes none.
int create_nameless(int folder, mode_t mode) {
#ifdef O_TMPFILE
    return ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
#else
    (void)folder;
    (void)mode;
    return -1;
#endif
}

// Links the nameless file fd into folder under a temporary name; false (temporary empty) when it cannot
// be. Through /proc, as AT_EMPTY_PATH is for privileged callers only.
bool name_beside(int fd, int folder, std::string& temporary) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        temporary = temporary_name();
        if (::linkat(AT_FDCWD, self.c_str(), folder, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
#ifdef AT_EMPTY_PATH
        if (errno != EEXIST && ::linkat(fd, "", folder, temporary.c_str(), AT_EMPTY_PATH) == 0)
            return true;
#endif
        if (errno != EEXIST)
            break;
    }
    temporary.clear();
    return false;
}

// The folder that holds path, for calls that take a folder, and path's name in it.
std::string folder_of(const std::string& path, std::string& name) {
    const size_t slash = path.find_last_of('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The name path leads to once its links are followed; empty when the links run in a loop or cannot be read.
// Only a name: the kernel's rules for following links are not applied here.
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

// Whether the file system refused room: full, or the user's quota spent.
bool out_of_room(int error) {
    return error == ENOSPC || error == EDQUOT;
}

// Whether the volume of fd has room for len bytes of it, counting what fd holds already; true where the
// volume does not tell.
bool room_for(int fd, const struct stat& info, size_t len) {
    struct statvfs volume;
    if (::fstatvfs(fd, &volume) != 0 || volume.f_frsize == 0 || volume.f_blocks == 0)
        return true;
    const uint64_t block = volume.f_frsize;
    const uint64_t needed = (static_cast<uint64_t>(len) + block - 1) / block * block;
    const uint64_t held = static_cast<uint64_t>(info.st_blocks) * 512;
    return static_cast<uint64_t>(volume.f_bavail) * block + held >= needed;
}

// Makes sure that the first len bytes of the regular file fd have room on its volume before a byte of it
// changes: reserved where the file system takes a reservation, else counted against its free room. False,
// errno set, when they have none; the file then keeps its bytes and its size.
bool reserve(int fd, size_t len) {
    struct stat before;
    if (::fstat(fd, &before) != 0)
        return true;
    // What a file without holes holds already is overwritten where it lies; some file systems (xfs) ask
    // for room for the whole range of a reservation, what is there included.
    const auto size = static_cast<uint64_t>(before.st_size);
    const uint64_t from =
        static_cast<uint64_t>(before.st_blocks) * 512 >= size ? std::min<uint64_t>(size, len) : 0;
    if (from == len)
        return true;
    int result = -1;
    errno = EOPNOTSUPP;
#ifdef FALLOC_FL_KEEP_SIZE
    do {
        result =
            ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(len - from));
    } while (result != 0 && errno == EINTR);
#endif
    if (result == 0)
        return true;
    const int error = errno;
    if (!out_of_room(error) && error != EFBIG) {
        // No reservation here (EOPNOTSUPP): the free room tells.
        if (room_for(fd, before, len))
            return true;
        errno = ENOSPC;
        return false;
    }
    // A refused reservation may keep what it got beyond the file's end (ext4): that room goes back.
    struct stat after;
    if (::fstat(fd, &after) == 0 && after.st_blocks > before.st_blocks &&
        ::ftruncate(fd, before.st_size) == 0) {
        const struct timespec times[] = {before.st_atim, before.st_mtim};
        ::futimens(fd, times);
    }
    errno = error;
    return false;
}

// A list of names or a value of an extended attribute of fd, read whole; false when it cannot be read.
bool read_attribute(int fd, const char* name, std::vector<char>& bytes) {
    for (;;) {
        ssize_t size = name ? ::fgetxattr(fd, name, nullptr, 0) : ::flistxattr(fd, nullptr, 0);
        if (size < 0)
            return false;
        bytes.resize(static_cast<size_t>(size));
        if (size == 0)
            return true;
        size = name ? ::fgetxattr(fd, name, bytes.data(), bytes.size())
                    : ::flistxattr(fd, bytes.data(), bytes.size());
        if (size >= 0) {
            bytes.resize(static_cast<size_t>(size));
            return true;
        }
        if (errno != ERANGE)  // else it grew meanwhile
            return false;
    }
}

constexpr char kAccessAcl[] = "system.posix_acl_access";

// Gives to the extended attributes of from, its ACL among them, and takes from it an ACL that from lacks
// (one inherited from its folder). False where one cannot be copied: the user may not read or set it.
bool copy_attributes(int from, int to) {
    std::vector<char> names, value;
    if (!read_attribute(from, nullptr, names))
        return errno == ENOTSUP;  // a file system without them
    bool acl = false;
    for (size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
        const char* name = &names[at];
        // A plain write drops the file's capabilities.
        if (std::strcmp(name, "security.capability") == 0)
            continue;
        if (!read_attribute(from, name, value) || ::fsetxattr(to, name, value.data(), value.size(), 0) != 0) {
            return false;
        }
        acl = acl || std::strcmp(name, kAccessAcl) == 0;
    }
    return acl || ::fremovexattr(to, kAccessAcl) == 0 || errno == ENODATA || errno == ENOTSUP;
}

// Whether an ioctl or an attribute failed because the file system holds no such thing.
bool not_held(int error) {
    return error == ENOTTY || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS || error == ENODATA;
}

// Gives to the inode flags of from (chattr) that a plain write keeps, and takes from it those it would
// get from its folder alone. False where one cannot be set: the user may not.
bool copy_flags(int from, int to) {
#ifdef FS_IOC_GETFLAGS
    // Those users set, but immutable and append-only, whose files no write opens.
    constexpr int kKept = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL |
                          FS_NOCOMP_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL | FS_DAX_FL |
                          FS_PROJINHERIT_FL;
    int source = 0, flags = 0;
    if (::ioctl(from, FS_IOC_GETFLAGS, &source) != 0)
        return not_held(errno);
    if (::ioctl(to, FS_IOC_GETFLAGS, &flags) != 0)
        return false;
    int wanted = (flags & ~kKept) | (source & kKept);
    return wanted == flags || ::ioctl(to, FS_IOC_SETFLAGS, &wanted) == 0;
#else
    (void)from;
    (void)to;
    return true;
#endif
}

// The Windows attributes of FAT and NTFS volumes that a plain write keeps: read-only, hidden and system
// (the same bits on both), on NTFS also temporary, offline and not indexed; the archive bit is every
// written file's. FAT holds them behind an ioctl, ntfs-3g as an attribute that listxattr does not list.
// False where the volume holds them and they cannot be read or set.
bool copy_windows_attributes(int from, int to) {
    constexpr uint32_t kFatKept = 0x07, kNtfsKept = 0x07 | 0x100 | 0x1000 | 0x2000;
    uint32_t source = 0, attributes = 0;
#ifdef FAT_IOCTL_GET_ATTRIBUTES
    if (::ioctl(from, FAT_IOCTL_GET_ATTRIBUTES, &source) == 0) {
        if (::ioctl(to, FAT_IOCTL_GET_ATTRIBUTES, &attributes) != 0)
            return false;
        uint32_t wanted = (attributes & ~kFatKept) | (source & kFatKept);
        return wanted == attributes || ::ioctl(to, FAT_IOCTL_SET_ATTRIBUTES, &wanted) == 0;
    }
    if (!not_held(errno))
        return false;
#endif
    constexpr char kNtfs[] = "system.ntfs_attrib_be";  // big-endian
    unsigned char bytes[4];
    auto get = [&](int fd, uint32_t& value) {
        if (::fgetxattr(fd, kNtfs, bytes, sizeof bytes) != sizeof bytes)
            return false;
        value = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
        return true;
    };
    if (!get(from, source))
        return not_held(errno);
    if (!get(to, attributes))
        return false;
    const uint32_t wanted = (attributes & ~kNtfsKept) | (source & kNtfsKept);
    if (wanted == attributes)
        return true;
    for (int at = 0; at < 4; ++at)
        bytes[at] = static_cast<unsigned char>(wanted >> (24 - 8 * at));
    return ::fsetxattr(to, kNtfs, bytes, sizeof bytes, 0) == 0;
}

enum Replaced { kReplaced, kFailed, kWriteInPlace };

// Written whole to a temporary file in folder, flushed and renamed over target there, so that a failed save
// leaves the file open as source as it was. The temporary has no name until it is whole where the file
// system allows it, so that a process killed during the write leaves nothing behind; one that cannot be
// named (no /proc) is written again under a name. The older file's owner, extended attributes (its ACL
// among them), inode flags, Windows attributes and mode pass to the new one. kWriteInPlace, with no temporary
// left, when one of them cannot be kept, the dump has no room beside the older file, or the target cannot be
// renamed over (a file mounted on it), for the caller to write in place.
Replaced replace(int folder, const std::string& target, int source, const struct stat& existing,
                 const void* buf, size_t len, bool may_be_nameless = true) {
    // Until it has the older file's mode, no more open than that file is to its owner alone.
    const mode_t mode = existing.st_mode & 0700;
    std::string temporary;
    int raw = may_be_nameless ? create_nameless(folder, mode) : -1;
    const bool nameless = raw >= 0;
    if (!nameless)
        raw = create_beside(folder, mode, temporary);
    Fd fd(raw);
    if (fd.get() < 0)
        return out_of_room(errno) ? kWriteInPlace : kFailed;
    // The mode last: setting an ACL sets the mode's group bits from its mask, and a change of owner
    // clears the set-user-ID and set-group-ID bits.
    if (::fchown(fd.get(), existing.st_uid, existing.st_gid) != 0 || !copy_attributes(source, fd.get()) ||
        !copy_flags(source, fd.get()) || !copy_windows_attributes(source, fd.get())) {
        if (!temporary.empty())
            ::unlinkat(folder, temporary.c_str(), 0);
        return kWriteInPlace;
    }
    bool ok = ::fchmod(fd.get(), existing.st_mode & 07777) == 0;
    ok = ok && reserve(fd.get(), len) && write_all(fd.get(), buf, len) && ::fsync(fd.get()) == 0;
    // The dump may still have room in place of the older file.
    if (!ok && out_of_room(errno)) {
        if (!temporary.empty())
            ::unlinkat(folder, temporary.c_str(), 0);
        return kWriteInPlace;
    }
    if (ok && nameless && !name_beside(fd.get(), folder, temporary)) {
        fd.close();
        return replace(folder, target, source, existing, buf, len, false);
    }
    ok = fd.close() && ok;
    Replaced result = ok ? kReplaced : kFailed;
    if (ok && ::renameat(folder, temporary.c_str(), folder, target.c_str()) != 0)
        result = errno == EBUSY || errno == EXDEV ? kWriteInPlace : kFailed;
    if (result != kReplaced && !temporary.empty())
        ::unlinkat(folder, temporary.c_str(), 0);
    return result;
}

// Opens path for writing with flags as a plain open would, but without waiting for a reader of a FIFO: one
// that no process reads fails at once (ENXIO). The writes that follow wait as a plain write's do.
int open_for_writing(const std::string& path, int flags) {
    flags |= O_WRONLY | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags | O_NONBLOCK, 0666);
    // A regular file under a lease: a plain open waits for the lease to be given up.
    struct stat info;
    if (fd < 0 && errno == EWOULDBLOCK) {
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            errno = EWOULDBLOCK;
            return -1;
        }
        fd = ::open(path.c_str(), flags, 0666);
    }
    if (fd < 0)
        return -1;
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Writes into the open file fd as a plain create-or-truncate would: into a FIFO or a device, over every
// name of a hard-linked file. A regular file keeps its older bytes where the dump has no room; one whose
// write fails later on is left empty rather than holding part of a dump.
bool write_into(Fd& fd, const void* buf, size_t len) {
    struct stat info;
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        bool ok = write_all(fd.get(), buf, len);
        // A FIFO or a character device has nothing to flush and refuses fsync.
        ok = ok && (::fsync(fd.get()) == 0 || errno == EINVAL);
        return fd.close() && ok;
    }
    if (!reserve(fd.get(), len)) {
        fd.close();
        return false;
    }
    // Over the older bytes from the start, then cut to the dump's length.
    bool ok = write_all(fd.get(), buf, len);
    // A file system that writes what it overwrites anew (btrfs) may run out of room over the older bytes,
    // which are lost by then: the dump is written again once they are cut off, as a plain write would.
    if (!ok && out_of_room(errno)) {
        ok = ::ftruncate(fd.get(), 0) == 0 && ::lseek(fd.get(), 0, SEEK_SET) == 0 &&
             write_all(fd.get(), buf, len);
    }
    ok = ok && ::ftruncate(fd.get(), static_cast<off_t>(len)) == 0;
    ok = ok && ::fsync(fd.get()) == 0;
    if (!ok && ::ftruncate(fd.get(), 0) == 0)
        ::fsync(fd.get());
    return fd.close() && ok;
}

// Opens path as a plain create-or-truncate open does, but without truncating (an older file keeps its
// bytes until the dump is whole), so that the kernel applies all its rules for such opens. created tells
// whether this open made the file.
int open_target(const std::string& path, bool& created) {
    created = false;
    int fd = open_for_writing(path, O_CREAT | O_EXCL);
    if (fd >= 0) {
        created = true;
        return fd;
    }
    if (errno != EEXIST)
        return -1;
    // Something is there, or a link that an exclusive open does not follow. Where nothing is found where
    // it leads (a dangling link), the open makes the file: an empty one of this user's is taken as made.
    struct stat seen;
    const bool missing = ::stat(path.c_str(), &seen) != 0 && errno == ENOENT;
    fd = open_for_writing(path, O_CREAT);
    created = fd >= 0 && missing && ::fstat(fd, &seen) == 0 && S_ISREG(seen.st_mode) && seen.st_size == 0 &&
              seen.st_uid == ::geteuid();
    return fd;
}

// Removes the file that name gives in folder if it is still the one opened.
void remove_if_same(int folder, const std::string& name, const struct stat& opened) {
    struct stat seen;
    if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 && seen.st_dev == opened.st_dev &&
        seen.st_ino == opened.st_ino) {
        ::unlinkat(folder, name.c_str(), 0);
    }
}

// The folder in which opened, reached through path, can be replaced, open for the calls relative to it,
// and the file's name there: those of path with its links followed, if that still names the very file;
// -1 when it cannot be told.
int open_folder_of(const std::string& path, const struct stat& opened, std::string& name) {
    const std::string followed = follow_links(path);
    if (followed.empty())
        return -1;
#ifdef O_PATH
    constexpr int kFolder = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    constexpr int kFolder = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    const int folder = ::open(folder_of(followed, name).c_str(), kFolder);
    struct stat seen;
    if (folder >= 0 && (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
                        seen.st_dev != opened.st_dev || seen.st_ino != opened.st_ino)) {
        ::close(folder);
        return -1;
    }
    return folder;
}

bool writable_folder(int folder) {
    return ::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace

bool save_local_file(const char* path, const void* buf, size_t len) {
    const std::string target = path;
    bool created = false;
    Fd fd(open_target(target, created));
    struct stat opened;
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0)
        return false;
    if (!S_ISREG(opened.st_mode) || opened.st_nlink != 1)
        return write_into(fd, buf, len);
    // A file this open made is the target now, replaced as an older one would be.
    std::string name;
    Fd folder(open_folder_of(target, opened, name));
    bool saved = false;
    if (folder.get() < 0 || !writable_folder(folder.get())) {
        saved = write_into(fd, buf, len);
    } else {
        const Replaced result = replace(folder.get(), name, fd.get(), opened, buf, len);
        saved = result == kWriteInPlace ? write_into(fd, buf, len) : result == kReplaced;
    }
    // As though the save had never begun.
    if (!saved && created && folder.get() >= 0)
        remove_if_same(folder.get(), name, opened);
    return saved;
}

}  // namespace posix
}  // namespace platform
