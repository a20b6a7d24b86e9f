// The POSIX drive lock: an flock on a file of the user's own, never on the device.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "device/crc.h"
#include "device/platform_posix.h"
#include "device/posix_files.h"

namespace platform {
namespace posix {

namespace {

// Whether name in folder stands for the file open at fd, links not followed.
bool names(int folder, const std::string& name, int fd) {
    struct stat named, opened;
    return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

class FileLock : public DriveLock {
public:
    FileLock(int folder, std::string name, int fd) : folder_(folder), name_(std::move(name)), fd_(fd) {}
    // Removed while still held. Whoever waits for it finds, once it has it, that the name stands for it no
    // more and opens the name again, so the lock goes on to one file at a time.
    ~FileLock() override {
        if (names(folder_.get(), name_, fd_.get()))
            ::unlinkat(folder_.get(), name_.c_str(), 0);
    }

private:
    Fd folder_;
    std::string name_;
    Fd fd_;  // closing it releases the lock
};

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// An open descriptor of the folder at path when it is a real folder (no link) of this user that no one
// else may enter, so that no one else can lay anything in it; -1 otherwise.
int open_private_folder(const std::string& path) {
    if (path.empty())
        return -1;
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        return -1;
    }
    return fd.release();
}

// The folder of the lock files, opened, and its path: $XDG_RUNTIME_DIR where it is private, else the
// private folder of the temporary folder, created where missing. -1 when that one is not private: a folder
// that others could lay files in would let them turn the lock off.
int open_lock_folder(std::string& path) {
    path = environment("XDG_RUNTIME_DIR");
    const int runtime = open_private_folder(path);
    if (runtime >= 0)
        return runtime;
    std::string temporary = environment("TMPDIR");
    if (temporary.empty() || !is_folder(temporary))
        temporary = "/tmp";
    path = temporary + "/karvex-" + std::to_string(::geteuid());
    ::mkdir(path.c_str(), 0700);
    return open_private_folder(path);
}

// Waits for an exclusive flock on the file name in folder, created with mode 0600 where missing. Takes
// folder over; nullptr when the file is no regular file of this user or cannot be locked.
std::unique_ptr<DriveLock> lock_file(Fd folder, const std::string& name) {
    for (;;) {
        // No link is followed and a FIFO does not hold up the open: only the folder's owner could have
        // laid one there, but the lock is no reason to hang on it.
        Fd fd(::openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                       0600));
        struct stat info;
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            return nullptr;
        }
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                return nullptr;
        }
        if (names(folder.get(), name, fd.get()))
            return std::make_unique<FileLock>(folder.release(), name, fd.release());
        // The one before removed it at its end: the lock is now the file that stands there, if any.
    }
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

std::unique_ptr<DriveLock> lock_mount_point(const std::string& mount_point, std::string& where) {
    std::string folder;
    const int fd = open_lock_folder(folder);
    const std::string name = lock_file_name(mount_point);
    std::unique_ptr<DriveLock> lock = fd >= 0 ? lock_file(Fd(fd), name) : nullptr;
    where = lock ? "" : folder + "/" + name;
    return lock;
}

}  // namespace posix
}  // namespace platform
