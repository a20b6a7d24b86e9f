// POSIX backend: drives come from ORVANE_DRIVES ("G=/folder,H=/other"), each a removable drive whose root
// is that folder and whose label is the folder's base name.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "device/platform.h"

namespace platform {

namespace {

class PosixBackend : public Backend {
public:
    uint32_t logical_drives() override {
        uint32_t bits = 0;
        for (const auto& entry : drives()) bits |= 1u << (entry.first - 'A');
        return bits;
    }

    bool is_removable(char letter) override { return !root(letter).empty(); }

    bool volume_label(char letter, char* label, size_t size) override {
        std::string folder = root(letter);
        if (folder.empty() || size == 0) return false;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        const std::string base = folder.substr(folder.find_last_of('/') + 1);
        const size_t count = base.size() < size - 1 ? base.size() : size - 1;
        std::memcpy(label, base.data(), count);
        label[count] = 0;
        return true;
    }

    long read_uncached(const char* path, uint32_t offset, void* buf, size_t len) override {
        const std::string local = local_path(path);
        if (local.empty()) return -1;
        int fd = ::open(local.c_str(), O_RDONLY);
        if (fd < 0) return -1;
        // Drop whatever the page cache holds, so the read sees the device's current data.
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        size_t done = 0;
        while (done < len) {
            const ssize_t got = ::pread(fd, static_cast<char*>(buf) + done, len - done,
                                        static_cast<off_t>(offset) + static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                ::close(fd);
                return -1;
            }
            if (got == 0) break;
            done += static_cast<size_t>(got);
        }
        ::close(fd);
        return static_cast<long>(done);
    }

    long write_device_file(const char* path, const void* buf, size_t len) override {
        const std::string local = local_path(path);
        if (local.empty()) return -1;
        int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return -1;
        const ssize_t written = len ? ::write(fd, buf, len) : 0;
        const bool flushed = ::fsync(fd) == 0;
        const bool closed = ::close(fd) == 0;
        if (written < 0 || !flushed || !closed) return -1;
        return static_cast<long>(written);
    }

    bool save_local_file(const char* path, const void* buf, size_t len) override {
        int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return false;
        bool ok = true;
        size_t done = 0;
        while (ok && done < len) {
            const ssize_t wrote = ::write(fd, static_cast<const char*>(buf) + done, len - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) ok = false;
            else done += static_cast<size_t>(wrote);
        }
        ok = ::fsync(fd) == 0 && ok;
        ok = ::close(fd) == 0 && ok;
        if (!ok) ::unlink(path);
        return ok;
    }

private:
    static std::map<char, std::string> drives() {
        std::map<char, std::string> result;
        const char* spec = std::getenv("ORVANE_DRIVES");
        if (!spec) return result;
        std::string text(spec);
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find(',', start);
            if (end == std::string::npos) end = text.size();
            const std::string entry = text.substr(start, end - start);
            if (entry.size() > 2 && entry[1] == '=') {
                const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(entry[0])));
                struct stat info;
                if (letter >= 'A' && letter <= 'Z' && ::stat(entry.c_str() + 2, &info) == 0 &&
                    S_ISDIR(info.st_mode)) {
                    result.emplace(letter, entry.substr(2));
                }
            }
            start = end + 1;
        }
        return result;
    }

    static std::string root(char letter) {
        const auto all = drives();
        auto it = all.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
        return it == all.end() ? std::string() : it->second;
    }

    // "G:\NAME" -> "<root of G>/NAME"; empty when G is no drive.
    static std::string local_path(const char* device_path) {
        if (!device_path || std::strlen(device_path) < 4 || device_path[1] != ':' || device_path[2] != '\\') {
            return {};
        }
        const std::string folder = root(device_path[0]);
        if (folder.empty()) return {};
        return folder + "/" + (device_path + 3);
    }
};

}  // namespace

Backend& native() {
    static PosixBackend backend;
    return backend;
}

}  // namespace platform
