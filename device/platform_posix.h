#pragma once
// The pieces of the POSIX backend, as plain functions over given text and folders, so that tests can feed
// them a made-up mount table and sysfs tree.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/platform.h"

namespace platform {
namespace posix {

// "G=/folder,H=/other" -> {G: /folder, H: /other}. Letters are taken without regard to case; entries that
// are not a letter, '=' and a folder are skipped; the first entry of a letter wins.
std::map<char, std::string> parse_drive_list(const char* text);

// The last component of a path, trailing slashes ignored ("/media/user/STICK/" -> "STICK").
std::string base_name(const std::string& path);

// Undoes the octal escapes of /proc/self/mountinfo (\040 blank, \011 tab, \012 newline, \134 backslash).
std::string decode_mount_field(const std::string& field);

struct MountEntry {
    std::string device;       // "major:minor"
    std::string mount_point;  // decoded
};

// The mounts of a mountinfo text that can be seen: where several stand at one mount point, the last one
// (the top of the stack) takes the place of the first.
std::vector<MountEntry> visible_mounts(const std::string& mountinfo);

// Whether the block device "major:minor" is a partition of (or is) a removable disk: its removable
// attribute is 1, or it hangs off the USB bus (USB card readers often report 0). sys_root is "/sys".
bool is_removable_disk(const std::string& sys_root, const std::string& device);

// The file-system label in a udev database record ("E:ID_FS_LABEL_ENC=..."); empty when it has none.
std::string udev_label(const std::string& record);

struct RemovableMount {
    std::string mount_point;
    std::string device;
    std::string label;
};

// The label of a mount: udev's record of its device under udev_root ("/run/udev/data") where readable,
// else the mount point's base name.
std::string mount_label(const std::string& udev_root, const MountEntry& mount);

// The mounted file systems of removable disks, in mountinfo order.
std::vector<RemovableMount> removable_mounts(const std::string& mountinfo, const std::string& sys_root,
                                             const std::string& udev_root);

// Gives each mount point not yet in kept the first free letter from D on; a letter is free when no kept
// mount point holds it and its bit in taken is clear. Letters are never taken back.
void assign_letters(std::map<std::string, char>& kept, const std::vector<std::string>& mount_points,
                    uint32_t taken);

// Result of read_direct when the file system refuses direct I/O.
constexpr long kDirectRefused = -2;

// Reads up to len bytes of the file at offset with O_DIRECT, aligned to the file's logical block size:
// straight into buf when buf, offset and len are aligned, else through an aligned bounce buffer. file is
// taken relative to the open folder (AT_FDCWD: the working folder). Count delivered, -1 on failure,
// kDirectRefused when the file system does not do direct I/O.
long read_direct(int folder, const char* file, uint64_t offset, void* buf, size_t len);

// Reads up to len bytes at offset after dropping the file's cached pages. Count delivered or -1.
long read_dropping_cache(int folder, const char* file, uint64_t offset, void* buf, size_t len);

// The folders of the drives whose lock this process holds, by letter: while a drive is held, its files are
// reached through the folder its lock opened, never through a path that an unmount would leave pointing
// at the folder below the volume.
class HeldFolders {
public:
    void hold(char letter, int folder);
    void let_go(char letter);
    // The open folder of the held drive at letter; -1 when it is not held.
    int folder(char letter) const;

private:
    mutable std::mutex mutex_;
    std::map<char, int> folders_;
};

// The lock of the drive at letter whose root is the folder root: the folder opened now, read-only, and an
// exclusive flock on it once taken, when held marks the folder as the drive's. nullptr when the folder
// cannot be opened.
std::unique_ptr<DriveLock> lock_of_folder(const std::string& root, char letter, HeldFolders& held);

// Saves a local file as Backend::save_local_file says.
bool save_local_file(const char* path, const void* buf, size_t len);

// Where the backend learns of mounted disks.
struct SystemFiles {
    std::string mountinfo = "/proc/self/mountinfo";
    std::string sys_root = "/sys";
    std::string udev_root = "/run/udev/data";
};

// A POSIX backend that reads the given files; native() is one over the system's own.
std::unique_ptr<Backend> make_backend(const SystemFiles& files);

}  // namespace posix
}  // namespace platform
