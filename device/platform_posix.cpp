// POSIX backend. Drives are the entries of ORVANE_DRIVES ("G=/folder,H=/other"), each a removable drive
// whose root is that folder, then the mounted file systems of removable disks, which take the free letters
// from D on in the order first seen. "G:\NAME" is "<root of G>/NAME".

#include <fcntl.h>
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

#include "device/platform.h"
#include "device/platform_posix.h"
#include "device/posix_files.h"

namespace platform {
namespace posix {

namespace {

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

long read_direct(int folder, const char* file, uint64_t offset, void* buf, size_t len) {
    Fd fd(::openat(folder, file, O_RDONLY | O_DIRECT | O_CLOEXEC));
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

long read_dropping_cache(int folder, const char* file, uint64_t offset, void* buf, size_t len) {
    Fd fd(::openat(folder, file, O_RDONLY | O_CLOEXEC));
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

std::string read_text(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
        const Located file = locate(path);
        if (file.name.empty())
            return -1;
        const long got = read_direct(file.folder, file.name.c_str(), offset, buf, len);
        return got == kDirectRefused ? read_dropping_cache(file.folder, file.name.c_str(), offset, buf, len)
                                     : got;
    }

    long write_device_file(const char* path, const void* buf, size_t len) override {
        const Located file = locate(path);
        if (file.name.empty())
            return -1;
        Fd fd(::openat(file.folder, file.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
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
        return posix::save_local_file(path, buf, len);
    }

    // The drive's own folder, whatever letter each process gave it.
    std::unique_ptr<DriveLock> drive_lock(char letter, std::string& where) override {
        letter = upper(letter);
        where = drive(letter, false).root;
        if (where.empty())
            return nullptr;
        if (char* resolved = ::realpath(where.c_str(), nullptr)) {
            where = resolved;
            std::free(resolved);
        }
        return lock_of_folder(where, letter, held_);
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

    // A device file: its name in the held drive's folder, else "<root of G>/NAME" for "G:\NAME".
    struct Located {
        int folder = AT_FDCWD;
        std::string name;  // empty when G is no drive
    };
    Located locate(const char* device_path) {
        if (!device_path || std::strlen(device_path) < 4 || device_path[1] != ':' || device_path[2] != '\\') {
            return {};
        }
        std::string name(device_path + 3);
        for (char& c : name) {
            if (c == '\\')
                c = '/';
        }
        const int held = held_.folder(upper(device_path[0]));
        if (held >= 0)
            return {held, name};
        const std::string root = drive(device_path[0], false).root;
        if (root.empty())
            return {};
        return {AT_FDCWD, root + "/" + name};
    }

    const SystemFiles files_;
    std::mutex mutex_;
    std::map<std::string, char> letters_;  // mount point -> letter, for the process's life
    HeldFolders held_;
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
