// Local saves onto small file systems made for the test: nearly full ones, where a save must lose no older
// dump and must save wherever a plain write does, and foreign ones, whose inode flags and Windows
// attributes a replace must keep as a plain write keeps them. Every volume is mounted in a mount namespace
// of the test process's own, which no one else sees and which ends with the process, so that no mount and
// no loop device outlives it; a machine without what a volume needs skips that volume's rows.
#ifdef __linux__

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/device_link.h"
#include "device/posix_files.h"
#include "tests/device/byte_pattern.h"
#include "tests/device/private_mounts.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::posix::Fd;

constexpr uint64_t kMiB = 1024 * 1024;

enum class Kind { kTmpfs, kExt4, kXfs, kBtrfs, kNtfs, kVfat, kOverlay };

// In the order of Kind.
constexpr const char* kKindNames[] = {"tmpfs", "ext4", "xfs", "btrfs", "ntfs-3g", "vfat", "overlay"};

const char* name_of(Kind kind) {
    return kKindNames[static_cast<size_t>(kind)];
}

// Whether files on the kind keep POSIX owners and modes; the others are FAT and NTFS volumes mounted for
// everyone (umask=000), whose files all belong to the mounting user, root.
bool posix_owners(Kind kind) {
    return kind != Kind::kNtfs && kind != Kind::kVfat;
}

// The path of a system program, or empty where it is missing.
std::string program(const std::string& name) {
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string path = folder + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

// Whether the running kernel knows the file system type. The test loads no module.
bool kernel_has(const std::string& type) {
    std::ifstream known("/proc/filesystems");
    std::string line;
    while (std::getline(known, line)) {
        const size_t at = line.rfind('\t');
        if (at != std::string::npos && line.compare(at + 1, std::string::npos, type) == 0)
            return true;
    }
    return false;
}

// A loop device that shows image and lets go of it by itself once its last user (the mount) does: its open
// descriptor, -1 where none can be had.
int attach_loop(const std::string& image, std::string& device) {
    Fd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    Fd backing(::open(image.c_str(), O_RDWR | O_CLOEXEC));
    if (control.get() < 0 || backing.get() < 0)
        return -1;
    constexpr int kAttempts = 20;  // another process may take the free device first
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (number < 0)
            return -1;
        device = "/dev/loop" + std::to_string(number);
        const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue;
        loop_config config{};
        config.fd = static_cast<uint32_t>(backing.get());
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0)
            return fd;
        ::close(fd);
        if (errno != EBUSY)
            return -1;
    }
    return -1;
}

// Starts the daemon of a FUSE file system, which is killed when the test process ends, so that its mount
// cannot outlive the test; its output goes into log.
pid_t start_daemon(const std::string& path, const std::vector<std::string>& args, const std::string& log) {
    std::vector<char*> argv = {const_cast<char*>(path.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    return child;
}

constexpr long kFuseMagic = 0x65735546;

// A small file system of one kind mounted at root(), under a folder of the test's.
class Volume {
public:
    Volume(const std::string& under, Kind kind, uint64_t size) : under_(under), root_(under + "/volume") {
        lacks_ = mount(kind, size);
    }
    ~Volume() {
        if (mounted_)
            ::umount2(root_.c_str(), MNT_DETACH);
        if (daemon_ > 0)
            test::wait_child(daemon_, std::chrono::seconds(10));
    }
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    // What this machine lacks to make the volume; empty once it is mounted.
    const std::string& lacks() const { return lacks_; }
    const std::string& root() const { return root_; }

private:
    std::string mount(Kind kind, uint64_t size) {
        if (::geteuid() != 0)
            return "root, to mount file systems";
        if (!test::private_mounts())
            return "a mount namespace of its own (unshare)";
        if (::mkdir(root_.c_str(), 0755) != 0)
            return "a folder to mount on";
        const std::string type = kind == Kind::kNtfs ? "fuse" : name_of(kind);
        if (!kernel_has(type))
            return "the kernel's " + type + " file system";
        switch (kind) {
            case Kind::kTmpfs:
                return mounted("none", "tmpfs", "size=" + std::to_string(size));
            case Kind::kOverlay: {
                const std::string lower = under_ + "/lower", upper = under_ + "/upper",
                                  work = under_ + "/work";
                for (const std::string& folder : {lower, upper, work})
                    ::mkdir(folder.c_str(), 0755);
                return mounted("none", "overlay",
                               "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work);
            }
            case Kind::kExt4:
                return on_loop(size, "mkfs.ext4", {"-q", "-F", "-m", "0"}, "e2fsprogs", "ext4", "");
            case Kind::kXfs:
                return on_loop(size, "mkfs.xfs", {"-q", "-f"}, "xfsprogs", "xfs", "");
            case Kind::kBtrfs:
                return on_loop(size, "mkfs.btrfs", {"-q", "-f"}, "btrfs-progs", "btrfs", "");
            case Kind::kVfat:
                return on_loop(size, "mkfs.vfat", {}, "dosfstools", "vfat", "umask=000");
            case Kind::kNtfs:
                return through_fuse(size);
        }
        return "a kind of volume the test knows";
    }

    std::string mounted(const std::string& source, const std::string& type, const std::string& options) {
        if (::mount(source.c_str(), root_.c_str(), type.c_str(), 0, options.c_str()) != 0)
            return "a mount of " + type + " (" + std::strerror(errno) + ")";
        mounted_ = true;
        return {};
    }

    // Makes the image of size bytes with the maker's program; what is missing, or empty.
    std::string image(uint64_t size, const std::string& maker, std::vector<std::string> args,
                      const std::string& package) {
        const std::string path = program(maker);
        if (path.empty())
            return maker + " (" + package + ")";
        const std::string image = under_ + "/volume.img";
        {
            Fd fd(::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (fd.get() < 0 || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
                return "room for an image of the volume";
        }
        args.push_back(image);
        const pid_t pid = test::start_child(path, args, under_ + "/mkfs.out", under_ + "/mkfs.err");
        if (pid <= 0 || test::wait_child(pid, std::chrono::seconds(60)) != 0)
            return maker + " that makes the volume (see " + under_ + "/mkfs.err)";
        return {};
    }

    std::string on_loop(uint64_t size, const std::string& maker, const std::vector<std::string>& args,
                        const std::string& package, const std::string& type, const std::string& options) {
        if (::access("/dev/loop-control", R_OK | W_OK) != 0)
            return "loop devices (/dev/loop-control)";
        std::string missing = image(size, maker, args, package);
        if (!missing.empty())
            return missing;
        std::string device;
        Fd loop(attach_loop(under_ + "/volume.img", device));
        if (loop.get() < 0)
            return "a free loop device";
        return mounted(device, type, options);
    }

    std::string through_fuse(uint64_t size) {
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            return "FUSE (/dev/fuse)";
        const std::string daemon = program("ntfs-3g");
        if (daemon.empty())
            return "ntfs-3g (ntfs-3g)";
        std::string missing = image(size, "mkntfs", {"-F", "-Q", "-q"}, "ntfs-3g");
        if (!missing.empty())
            return missing;
        daemon_ = start_daemon(daemon, {"-o", "no_detach,umask=000", under_ + "/volume.img", root_},
                               under_ + "/ntfs-3g.log");
        if (daemon_ <= 0)
            return "a process for ntfs-3g";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            struct statfs seen;
            if (::statfs(root_.c_str(), &seen) == 0 && seen.f_type == kFuseMagic) {
                mounted_ = true;
                return {};
            }
            int status = 0;
            if (::waitpid(daemon_, &status, WNOHANG) == daemon_) {
                daemon_ = 0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "ntfs-3g that mounts the volume (see " + under_ + "/ntfs-3g.log)";
    }

    std::string under_, root_, lacks_;
    bool mounted_ = false;
    pid_t daemon_ = 0;
};

// Writes bytes into a new file at path, flushed; false when they do not all go in.
bool put(const std::string& path, const std::vector<uint8_t>& bytes, uid_t owner) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    return fd.get() >= 0 &&
           ::write(fd.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
           ::fsync(fd.get()) == 0 && ::fchown(fd.get(), owner, owner) == 0 && fd.close();
}

uint64_t free_room(const std::string& folder) {
    struct statvfs volume;
    return ::statvfs(folder.c_str(), &volume) == 0 ? volume.f_bavail * volume.f_frsize : 0;
}

// Takes the free room of the volume at root down to about left bytes with a file of its own; false when
// it cannot. Each step takes half of what is left to take, so that what the file system spends besides
// the file's bytes cannot take it below left.
bool leave_room(const std::string& root, uint64_t left) {
    Fd fd(::open((root + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return false;
    constexpr uint64_t kNear = kMiB / 4, kBlock = 4096;
    const std::vector<char> zeros(kMiB);
    off_t size = 0;
    constexpr int kMostSteps = 40;
    for (int step = 0; step < kMostSteps; ++step) {
        const uint64_t now = free_room(root);
        if (now <= left + kNear)
            return now + kNear >= left;
        const off_t more = static_cast<off_t>((now - left) / 2 / kBlock * kBlock);
        if (::fallocate(fd.get(), 0, size, more) == 0) {
            size += more;
        } else {
            for (const off_t end = size + more; size < end;) {
                const size_t chunk = static_cast<size_t>(std::min<off_t>(end - size, zeros.size()));
                if (::pwrite(fd.get(), zeros.data(), chunk, size) != static_cast<ssize_t>(chunk))
                    return false;
                size += static_cast<off_t>(chunk);
            }
        }
        // Where the count of free room lags behind the writes (btrfs), it is brought up to date.
        if (::syncfs(fd.get()) != 0)
            return false;
    }
    return false;
}

// Runs save as the user: as root in this process, as kNobody in a child of it. Whether it saved.
bool saved_as(uid_t user, const std::function<bool()>& save) {
    return user == 0 ? save() : test::as_nobody(save);
}

// What a file carries besides its bytes and owner, which a plain write keeps: inode flags (chattr), the
// Windows attributes that ntfs-3g shows as an extended attribute, those of FAT behind an ioctl.
enum class Mark { kInodeFlags, kNtfsAttributes, kFatAttributes };

constexpr char kNtfsAttributes[] = "system.ntfs_attrib_be";

// The file's mark; -1 where it cannot be read.
int64_t mark_of(const std::string& path, Mark mark) {
    if (mark == Mark::kNtfsAttributes) {
        uint8_t bytes[4];
        if (::getxattr(path.c_str(), kNtfsAttributes, bytes, sizeof bytes) != sizeof bytes)
            return -1;
        return int64_t{bytes[0]} << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
    }
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (mark == Mark::kInodeFlags) {
        int flags = 0;
        return ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 ? flags : -1;
    }
    uint32_t attributes = 0;
    return ::ioctl(fd.get(), FAT_IOCTL_GET_ATTRIBUTES, &attributes) == 0 ? attributes : -1;
}

// Adds the bits to the file's mark; false where the file system keeps no such mark.
bool add_mark(const std::string& path, Mark mark, uint32_t bits) {
    const int64_t was = mark_of(path, mark);
    if (was < 0)
        return false;
    if (mark == Mark::kNtfsAttributes) {
        const uint32_t now = static_cast<uint32_t>(was) | bits;
        const uint8_t bytes[] = {uint8_t(now >> 24), uint8_t(now >> 16), uint8_t(now >> 8), uint8_t(now)};
        return ::setxattr(path.c_str(), kNtfsAttributes, bytes, sizeof bytes, 0) == 0;
    }
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (mark == Mark::kInodeFlags) {
        int flags = static_cast<int>(was | bits);
        return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
    }
    uint32_t attributes = static_cast<uint32_t>(was) | bits;
    return ::ioctl(fd.get(), FAT_IOCTL_SET_ATTRIBUTES, &attributes) == 0;
}

class LocalSaveOnVolumes : public ::testing::Test {
protected:
    // A fresh volume of the kind for each row, in a folder that kNobody may pass through.
    std::unique_ptr<Volume> volume(Kind kind, uint64_t size) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_ / "row", ignored);
        ::chmod(dir_.path().c_str(), 0755);
        EXPECT_EQ(::mkdir((dir_ / "row").c_str(), 0755), 0);
        return std::make_unique<Volume>(dir_ / "row", kind, size);
    }

    // The size each kind's volume is made with: a small one where the kind allows it.
    static uint64_t size_of(Kind kind) {
        return kind == Kind::kXfs ? 300 * kMiB : kind == Kind::kBtrfs ? 256 * kMiB : 32 * kMiB;
    }

    TempFolder dir_;
};

// On a nearly full volume a save fails, leaving the older dump as it was, where a plain write fails too;
// and it saves wherever a plain write does. A save is written in place where the user may not write the
// folder (a volume with POSIX owners) or does not own the file (FAT and NTFS volumes mounted for everyone).
TEST_F(LocalSaveOnVolumes, ANearlyFullVolumeLosesNoDumpAndTakesWhatFits) {
    const std::vector<uint8_t> older(6 * kMiB, 0xAB);
    const std::vector<uint8_t> dump = pattern(8 * kMiB);
    const unsigned len = static_cast<unsigned>(dump.size());
    enum class Where { kInPlace, kBeside, kNew };
    const struct {
        const char* name;
        Where where;
        uint64_t left;  // the volume's free room before the save
        bool saved;     // as a plain write of the same user
    } cases[] = {
        {"in place without room for the dump: refused, the older dump whole", Where::kInPlace, 1 * kMiB,
         false},
        {"in place with room for the dump", Where::kInPlace, 4 * kMiB, true},
        {"room in place but not beside the older dump: saved in place", Where::kBeside, 4 * kMiB, true},
        {"a new file without room: refused, nothing left", Where::kNew, 1 * kMiB, false},
    };
    for (const Kind kind : {Kind::kTmpfs, Kind::kExt4, Kind::kXfs, Kind::kBtrfs, Kind::kNtfs, Kind::kVfat}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << name_of(kind) << ": " << c.name);
            const auto made = volume(kind, size_of(kind));
            if (!made->lacks().empty()) {
                std::printf("[ NOTE     ] %s: \"%s\" needs %s: left out\n", name_of(kind), c.name,
                            made->lacks().c_str());
                continue;
            }
            [&] {
                const std::string folder = made->root() + "/saves", game = folder + "/game.bin";
                const uid_t owner = posix_owners(kind) ? test::kNobody : 0;
                ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
                ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
                if (c.where != Where::kNew) {
                    ASSERT_TRUE(put(game, older, owner));
                }
                uid_t user = owner;
                if (c.where == Where::kInPlace) {
                    if (posix_owners(kind))
                        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
                    else
                        user = test::kNobody;
                }
                ASSERT_TRUE(leave_room(made->root(), c.left)) << free_room(made->root()) << " bytes free";
                struct stat before {};
                ::stat(game.c_str(), &before);

                const bool saved = saved_as(
                    user, [&] { return write_local_file(game.c_str(), dump.data(), len) == int(len); });
                EXPECT_EQ(saved, c.saved);
                if (c.where == Where::kNew && !saved) {
                    EXPECT_TRUE(names_in(folder).empty());
                    return;
                }
                EXPECT_EQ(read_file(game), saved ? dump : older);
                EXPECT_EQ(names_in(folder), std::vector<std::string>{"game.bin"});
                struct stat after;
                ASSERT_EQ(::stat(game.c_str(), &after), 0);
                if (c.where != Where::kNew) {
                    EXPECT_EQ(after.st_ino, before.st_ino) << "not written in place";
                }
            }();
        }
    }
}

// A replace keeps the marks a plain write keeps. Saved by the file's owner: kNobody on volumes with POSIX
// owners, root on the others.
TEST_F(LocalSaveOnVolumes, AReplaceKeepsWhatAPlainWriteKeeps) {
    const std::vector<uint8_t> dump = pattern(300000);
    const unsigned len = static_cast<unsigned>(dump.size());
    const struct {
        const char* name;
        Kind kind;
        Mark mark;
        uint32_t bits;
        bool on_folder = false;  // the folder's alone, which its new files take
    } cases[] = {
        {"no dump, no atime", Kind::kExt4, Mark::kInodeFlags, FS_NODUMP_FL | FS_NOATIME_FL},
        {"no dump, no atime", Kind::kXfs, Mark::kInodeFlags, FS_NODUMP_FL | FS_NOATIME_FL},
        {"no dump, no atime", Kind::kBtrfs, Mark::kInodeFlags, FS_NODUMP_FL | FS_NOATIME_FL},
        {"no dump, no atime", Kind::kTmpfs, Mark::kInodeFlags, FS_NODUMP_FL | FS_NOATIME_FL},
        {"no dump, no atime", Kind::kOverlay, Mark::kInodeFlags, FS_NODUMP_FL | FS_NOATIME_FL},
        {"no dump on the folder alone", Kind::kExt4, Mark::kInodeFlags, FS_NODUMP_FL, true},
        {"hidden", Kind::kNtfs, Mark::kNtfsAttributes, 0x02},
        {"read-only", Kind::kNtfs, Mark::kNtfsAttributes, 0x01},
        {"hidden", Kind::kVfat, Mark::kFatAttributes, ATTR_HIDDEN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << name_of(c.kind) << ": " << c.name);
        const auto made = volume(c.kind, size_of(c.kind));
        if (!made->lacks().empty()) {
            std::printf("[ NOTE     ] %s: \"%s\" needs %s: left out\n", name_of(c.kind), c.name,
                        made->lacks().c_str());
            continue;
        }
        [&] {
            const std::string folder = made->root() + "/saves", game = folder + "/game.bin";
            const uid_t owner = posix_owners(c.kind) ? test::kNobody : 0;
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
            ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
            ASSERT_TRUE(put(game, std::vector<uint8_t>(200000, 0xAB), owner));
            if (!add_mark(c.on_folder ? folder : game, c.mark, c.bits)) {
                std::printf("[ NOTE     ] %s keeps no such mark here: \"%s\" left out\n", name_of(c.kind),
                            c.name);
                return;
            }
            const int64_t mark = mark_of(game, c.mark);
            struct stat before;
            ASSERT_EQ(::stat(game.c_str(), &before), 0);

            EXPECT_TRUE(saved_as(
                owner, [&] { return write_local_file(game.c_str(), dump.data(), len) == int(len); }));
            EXPECT_EQ(read_file(game), dump);
            EXPECT_EQ(names_in(folder), std::vector<std::string>{"game.bin"});
            EXPECT_EQ(mark_of(game, c.mark), mark);
            struct stat after;
            ASSERT_EQ(::stat(game.c_str(), &after), 0);
            EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not replaced";
        }();
    }
}

}  // namespace

#endif  // __linux__
