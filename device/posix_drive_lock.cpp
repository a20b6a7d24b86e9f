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

#include "device/crc.h"
#include "device/platform_posix.h"
#include "device/posix_files.h"

namespace platform {
namespace posix {

namespace {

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

}  // namespace posix
}  // namespace platform
