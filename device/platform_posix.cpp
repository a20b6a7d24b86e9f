// POSIX backend. Drives are the entries of ORVANE_DRIVES ("G=/folder,H=/other"), each a removable drive
// whose root is that folder, then the mounted file systems of removable disks, which take the free letters
// from D on in the order first seen. "G:\NAME" is "<root of G>/NAME".

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "device/crc.h"
#include "device/platform.h"
#include "device/platform_posix.h"
#include "device/temporary_name.h"

namespace platform {
namespace posix {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now and reports whether the close succeeded.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

struct Alignment {
    size_t offset = 0;  // 0: the file system does not do direct I/O
    size_t memory = 0;
};

bool power_of_two(size_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

Alignment direct_alignment(int fd) {
#ifdef STATX_DIOALIGN
    struct statx info;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) == 0 && (info.stx_mask & STATX_DIOALIGN)) {
        return {info.stx_dio_offset_align, info.stx_dio_mem_align};
    }
#endif
    // Without the kernel's answer, the file system's block size is a multiple of the device's logical
    // block size and so safe for both.
    struct stat st;
    size_t block = 4096;
    if (::fstat(fd, &st) == 0 && st.st_blksize >= 512 && power_of_two(static_cast<size_t>(st.st_blksize))) {
        block = static_cast<size_t>(st.st_blksize);
    }
    return {block, block};
}

// Reads span bytes at an aligned position; stops at the end of the file. -1 on failure, kDirectRefused
// when the very first read is refused.
long read_aligned_span(int fd, void* target, size_t span, uint64_t start, size_t align) {
    size_t done = 0;
    while (done < span) {
        const ssize_t got =
            ::pread(fd, static_cast<char*>(target) + done, span - done, static_cast<off_t>(start + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return (errno == EINVAL && done == 0) ? kDirectRefused : -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
        // A count off the block size means the end of the file; a further read would be misaligned.
        if (static_cast<size_t>(got) % align != 0)
            break;
    }
    return static_cast<long>(done);
}

}  // namespace

long read_direct(const char* file, uint64_t offset, void* buf, size_t len) {
    Fd fd(::open(file, O_RDONLY | O_DIRECT | O_CLOEXEC));
    if (fd.get() < 0)
        return errno == EINVAL ? kDirectRefused : -1;
    const Alignment align = direct_alignment(fd.get());
    if (!power_of_two(align.offset))
        return kDirectRefused;
    if (len == 0)
        return 0;

    const uint64_t start = offset - offset % align.offset;
    const uint64_t end = (offset + len + align.offset - 1) / align.offset * align.offset;
    const size_t span = static_cast<size_t>(end - start);
    const bool straight = start == offset && span == len &&
                          reinterpret_cast<uintptr_t>(buf) % (align.memory ? align.memory : 1) == 0;
    if (straight)
        return read_aligned_span(fd.get(), buf, span, start, align.offset);

    size_t memory_align = align.memory > align.offset ? align.memory : align.offset;
    if (memory_align < sizeof(void*))
        memory_align = sizeof(void*);
    void* raw = nullptr;
    if (::posix_memalign(&raw, memory_align, span) != 0)
        return -1;
    std::unique_ptr<void, FreeDeleter> bounce(raw);
    std::memset(raw, 0, span);
    const long got = read_aligned_span(fd.get(), raw, span, start, align.offset);
    if (got < 0)
        return got;
    const size_t skip = static_cast<size_t>(offset - start);
    if (static_cast<size_t>(got) <= skip)
        return 0;
    const size_t count = static_cast<size_t>(got) - skip < len ? static_cast<size_t>(got) - skip : len;
    std::memcpy(buf, static_cast<const char*>(raw) + skip, count);
    return static_cast<long>(count);
}

long read_dropping_cache(const char* file, uint64_t offset, void* buf, size_t len) {
    Fd fd(::open(file, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return -1;
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    size_t done = 0;
    while (done < len) {
        const ssize_t got =
            ::pread(fd.get(), static_cast<char*>(buf) + done, len - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<long>(done);
}

namespace {

bool is_folder(const std::string& path);

class FileLock : public DriveLock {
public:
    explicit FileLock(int fd) : fd_(fd) {}

private:
    Fd fd_;  // closing it releases the lock
};

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

std::string lock_file_name(const std::string& mount_point) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : mount_point) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '.' || c == '-') {
            escaped += c;
        } else {
            escaped += '_';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0x0F];
        }
    }
    // Well below the 255 bytes a file name may hold, with the prefix and the suffix.
    constexpr size_t kLongest = 160;
    if (escaped.size() > kLongest) {
        const uint32_t crc = crc32_calc(reinterpret_cast<const uint8_t*>(mount_point.data()),
                                        static_cast<unsigned>(mount_point.size()));
        escaped.resize(kLongest);
        escaped += '-';
        for (int shift = 28; shift >= 0; shift -= 4)
            escaped += kHex[(crc >> shift) & 0x0F];
    }
    return "karvex-drive-" + escaped + ".lock";
}

std::string lock_file_path(const std::string& mount_point) {
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    if (!runtime.empty() && is_folder(runtime))
        return runtime + "/" + lock_file_name(mount_point);
    std::string temporary = environment("TMPDIR");
    if (temporary.empty() || !is_folder(temporary))
        temporary = "/tmp";
    return temporary + "/karvex-" + std::to_string(::geteuid()) + "-" + lock_file_name(mount_point);
}

std::unique_ptr<DriveLock> lock_file(const std::string& path) {
    // No link is followed, nothing but a regular file of this user is taken, and a FIFO does not hold up
    // the open: in a shared folder any of them could be laid there to make every operation wait.
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (fd.get() < 0)
        return nullptr;
    struct stat info;
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return nullptr;
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return nullptr;
    }
    return std::make_unique<FileLock>(fd.release());
}

namespace {

std::string read_text(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool is_folder(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

char upper(char letter) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
}

uint32_t bits_of(const std::map<char, std::string>& drives) {
    uint32_t bits = 0;
    for (const auto& entry : drives)
        bits |= 1u << (entry.first - 'A');
    return bits;
}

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

struct Drive {
    std::string root;
    std::string label;
};

class PosixBackend : public Backend {
public:
    explicit PosixBackend(SystemFiles files) : files_(std::move(files)) {}

    uint32_t logical_drives() override {
        const std::map<char, std::string> listed = parse_drive_list(std::getenv("ORVANE_DRIVES"));
        uint32_t bits = 0;
        for (const auto& entry : listed) {
            if (is_folder(entry.second))
                bits |= 1u << (entry.first - 'A');
        }
        std::vector<std::string> mount_points;
        for (const RemovableMount& mount :
             removable_mounts(read_text(files_.mountinfo), files_.sys_root, files_.udev_root)) {
            mount_points.push_back(mount.mount_point);
        }
        std::lock_guard<std::mutex> hold(mutex_);
        assign_letters(letters_, mount_points, bits_of(listed));
        for (const std::string& mount_point : mount_points) {
            const char letter = letters_.count(mount_point) ? letters_[mount_point] : 0;
            if (letter && !listed.count(letter))
                bits |= 1u << (letter - 'A');
        }
        return bits;
    }

    bool is_removable(char letter) override { return drive(letter, false).root.size() != 0; }

    bool volume_label(char letter, char* label, size_t size) override {
        const Drive found = drive(letter, true);
        if (found.root.empty() || size == 0)
            return false;
        const size_t count = found.label.size() < size - 1 ? found.label.size() : size - 1;
        std::memcpy(label, found.label.data(), count);
        label[count] = 0;
        return true;
    }

    long read_uncached(const char* path, uint32_t offset, void* buf, size_t len) override {
        const std::string local = local_path(path);
        if (local.empty())
            return -1;
        const long got = read_direct(local.c_str(), offset, buf, len);
        return got == kDirectRefused ? read_dropping_cache(local.c_str(), offset, buf, len) : got;
    }

    long write_device_file(const char* path, const void* buf, size_t len) override {
        const std::string local = local_path(path);
        if (local.empty())
            return -1;
        Fd fd(::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (fd.get() < 0)
            return -1;
        const ssize_t written = len ? ::write(fd.get(), buf, len) : 0;
        // The page cache would otherwise hold the command back while the next read goes to the device.
        const bool flushed = ::fsync(fd.get()) == 0;
        const bool closed = fd.close();
        if (written < 0 || !flushed || !closed)
            return -1;
        return static_cast<long>(written);
    }

    bool save_local_file(const char* path, const void* buf, size_t len) override {
        const std::string target = follow_links(path);
        if (target.empty())
            return false;
        struct stat existing;
        const bool exists = ::stat(target.c_str(), &existing) == 0;
        if (!exists && errno != ENOENT)
            return false;
        if (exists && S_ISDIR(existing.st_mode))
            return false;
        const bool replaceable =
            (!exists || (S_ISREG(existing.st_mode) && existing.st_nlink == 1)) &&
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

    // Keyed by where the drive is mounted, links resolved, so that every process that sees the device
    // meets at one file, whatever letter each gave it.
    std::unique_ptr<DriveLock> lock_drive(char letter) override {
        std::string root = drive(letter, false).root;
        if (root.empty())
            return nullptr;
        if (char* resolved = ::realpath(root.c_str(), nullptr)) {
            root = resolved;
            std::free(resolved);
        }
        return lock_file(lock_file_path(root));
    }

private:
    // The drive at letter now; an empty root when there is none. A mounted drive is looked up alone, so
    // that a read costs one pass over the mount table and the sysfs of one disk.
    Drive drive(char letter, bool with_label) {
        letter = upper(letter);
        const std::map<char, std::string> listed = parse_drive_list(std::getenv("ORVANE_DRIVES"));
        const auto entry = listed.find(letter);
        if (entry != listed.end()) {
            if (!is_folder(entry->second))
                return {};
            return {entry->second, with_label ? base_name(entry->second) : std::string()};
        }
        std::string mount_point;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            for (const auto& kept : letters_) {
                if (kept.second == letter)
                    mount_point = kept.first;
            }
        }
        if (mount_point.empty())
            return {};
        for (const MountEntry& mount : visible_mounts(read_text(files_.mountinfo))) {
            if (mount.mount_point != mount_point)
                continue;
            if (!is_removable_disk(files_.sys_root, mount.device))
                return {};
            return {mount.mount_point, with_label ? mount_label(files_.udev_root, mount) : std::string()};
        }
        return {};
    }

    // "G:\NAME" -> "<root of G>/NAME"; empty when G is no drive.
    std::string local_path(const char* device_path) {
        if (!device_path || std::strlen(device_path) < 4 || device_path[1] != ':' || device_path[2] != '\\') {
            return {};
        }
        const std::string root = drive(device_path[0], false).root;
        if (root.empty())
            return {};
        std::string name(device_path + 3);
        for (char& c : name) {
            if (c == '\\')
                c = '/';
        }
        return root + "/" + name;
    }

    const SystemFiles files_;
    std::mutex mutex_;
    std::map<std::string, char> letters_;  // mount point -> letter, for the process's life
};

}  // namespace

std::unique_ptr<Backend> make_backend(const SystemFiles& files) {
    return std::make_unique<PosixBackend>(files);
}

}  // namespace posix

Backend& native() {
    static posix::PosixBackend backend{posix::SystemFiles()};
    return backend;
}

}  // namespace platform
