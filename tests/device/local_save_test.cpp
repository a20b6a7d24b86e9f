// Local saves through the POSIX backend on real folders: what each kind of target becomes, as root and as
// an unprivileged user, with nameless temporary files and on a system that refuses them. Each save runs in
// a forked child, which may mount in a namespace of its own, filter its system calls, drop to an
// unprivileged user, change its umask or limit the file size.
#ifndef _WIN32

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "device/device_link.h"
#include "tests/device/byte_pattern.h"
#include "tests/device/private_mounts.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr uid_t kNobody = 65534;

struct stat lstat_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

enum class Temporaries { kNameless, kNamedOnly, kNamelessUnlinkable };

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
// Installs a filter of system calls: rules see the call's number loaded and return what becomes of it;
// a call no rule takes is allowed. False when the filter cannot be installed.
bool filter_calls(const std::vector<sock_filter>& rules) {
#ifdef __x86_64__
    constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#else
    constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    filter.insert(filter.end(), rules.begin(), rules.end());
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}
#endif

// Makes this process's system refuse what temporaries asks: nameless files, as a file system without
// them does, or giving them a name, as where /proc is missing. False when no filter can be installed.
bool restrict_temporaries(Temporaries temporaries) {
    if (temporaries == Temporaries::kNameless)
        return true;
#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
    constexpr uint32_t kNamelessBit = 020000000;  // O_TMPFILE without O_DIRECTORY
    const std::vector<sock_filter> refuse_nameless = {
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),  // the flags' low half
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kNamelessBit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
    };
    const std::vector<sock_filter> refuse_linking = {
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOENT),
    };
    return filter_calls(temporaries == Temporaries::kNamedOnly ? refuse_nameless : refuse_linking);
#else
    return false;
#endif
}

// Ends this process (SIGSYS) at its first change of a file's owner or mode, which a save makes just
// after it creates its temporary: what is left shows that temporary as it was created.
bool kill_at_owner_or_mode_change() {
#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
#ifdef SECCOMP_RET_KILL_PROCESS
    constexpr uint32_t kKill = SECCOMP_RET_KILL_PROCESS;
#else
    constexpr uint32_t kKill = SECCOMP_RET_KILL;
#endif
    std::vector<long> calls = {__NR_fchown, __NR_fchownat, __NR_fchmod, __NR_fchmodat};
#ifdef __NR_fchmodat2
    calls.push_back(__NR_fchmodat2);
#endif
    std::vector<sock_filter> rules;
    for (const long call : calls) {
        rules.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 1));
        rules.push_back(BPF_STMT(BPF_RET | BPF_K, kKill));
    }
    return filter_calls(rules);
#else
    return false;
#endif
}

// Makes this process's system refuse every create-open that may open an existing file (O_CREAT without
// O_EXCL) as the kernel refuses one of another user's file in a shared folder (fs.protected_regular);
// plain opens and exclusive creates pass. False when no filter can be installed.
bool refuse_create_opens() {
#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
    return filter_calls({
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CREAT, 0, 2),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_EXCL, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
    });
#else
    return false;
#endif
}

const Temporaries kEveryTemporaries[] = {Temporaries::kNameless, Temporaries::kNamedOnly,
                                         Temporaries::kNamelessUnlinkable};

// How the child saves.
struct SaveRun {
    bool unprivileged = false;
    mode_t umask = 022;
    Temporaries temporaries = Temporaries::kNameless;
    rlim_t size_limit = RLIM_INFINITY;
    bool killed_at_limit = false;  // SIGXFSZ ends the child, as a kill during the write would
    bool killed_at_owner_or_mode_change = false;
    // Run as root before anything else; false when this system cannot set up what it needs.
    std::function<bool()> set_up_as_root;
};

constexpr int kSaved = 0, kRefused = 1, kChildSetupFailed = 2, kCannotSetUpHere = 4;
// Long enough for any save on a loaded machine; a child still waiting then has hung.
constexpr unsigned kHungAfterSeconds = 10;

// Runs act (which returns the child's exit status) in a child set up as run asks: act's status,
// kChildSetupFailed, kCannotSetUpHere, or 128 + the signal that ended the child (SIGALRM when it hung).
int in_child(const SaveRun& run, const std::function<int()>& act) {
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        if (run.set_up_as_root && !run.set_up_as_root())
            ::_exit(kCannotSetUpHere);
        if (run.unprivileged &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(kChildSetupFailed);
        }
        ::umask(run.umask);
        if (!restrict_temporaries(run.temporaries))
            ::_exit(kChildSetupFailed);
        if (run.size_limit != RLIM_INFINITY) {
            if (!run.killed_at_limit)
                std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{run.size_limit, run.size_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(kChildSetupFailed);
        }
        if (run.killed_at_owner_or_mode_change && !kill_at_owner_or_mode_change())
            ::_exit(kChildSetupFailed);
        ::alarm(kHungAfterSeconds);
        ::_exit(act());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// kSaved, kRefused, or what in_child gives otherwise.
int save_in_child(const std::string& path, const std::vector<uint8_t>& bytes, const SaveRun& run) {
    return in_child(run, [&] {
        const unsigned len = static_cast<unsigned>(bytes.size());
        const int written = write_local_file(path.c_str(), bytes.data(), len);
        return written == static_cast<int>(len) ? kSaved : written == 0 ? kRefused : 3;
    });
}

// Mounts folder over itself with symbolic links in it not followed, as a mount with nosymfollow does;
// false where that cannot be had or the kernel still follows the link.
bool links_not_followed(const std::string& folder, const std::string& link) {
#ifdef __linux__
    constexpr unsigned long kNoSymFollow = 256;  // MS_NOSYMFOLLOW, which older headers lack
    if (!test::private_mounts() || ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | kNoSymFollow, nullptr) != 0) {
        return false;
    }
    const int fd = ::open(link.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    return fd < 0 && errno == ELOOP;
#else
    (void)folder;
    (void)link;
    return false;
#endif
}

// The setting fs.protected_<kind> ("symlinks", "regular", "fifos"): "0" when the kernel treats other
// users' links, files or FIFOs in sticky folders anyone may write as anywhere else; empty when unreadable.
std::string protected_setting(const char* kind) {
    std::ifstream in(std::string("/proc/sys/fs/protected_") + kind);
    std::string setting;
    in >> setting;
    return setting;
}

constexpr char kNoAttribute[] = "(none)";

// The value of the extended attribute, kNoAttribute, or what keeps it from being read.
std::string attribute(const std::string& path, const char* name) {
    std::string value(4096, '\0');
    const ssize_t size = ::lgetxattr(path.c_str(), name, &value[0], value.size());
    if (size < 0 && errno == ENODATA)
        return kNoAttribute;
    if (size < 0)
        return std::string("(unreadable: ") + std::strerror(errno) + ")";
    value.resize(static_cast<size_t>(size));
    return value;
}

constexpr char kAclName[] = "system.posix_acl_access";
constexpr char kUserAttribute[] = "user.karvex.origin";
constexpr char kSecurityAttribute[] = "security.karvex";

// An ACL as the kernel takes it in system.posix_acl_access or system.posix_acl_default (version 2, then
// tag, permissions and id of each entry, little-endian, sorted by tag): the owner rw, user 4242 rw, the
// owning group r, mask rw, others r, which make a file's mode 0664.
std::string sample_acl() {
    constexpr uint32_t kNoId = 0xFFFFFFFF;
    const struct {
        uint16_t tag, permissions;
        uint32_t id;
    } entries[] = {{0x01, 6, kNoId}, {0x02, 6, 4242}, {0x04, 4, kNoId}, {0x10, 6, kNoId}, {0x20, 4, kNoId}};
    std::string value;
    auto put = [&](uint32_t number, int bytes) {
        for (int i = 0; i < bytes; ++i)
            value.push_back(static_cast<char>(number >> (8 * i) & 0xFF));
    };
    put(2, 4);
    for (const auto& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return value;
}

enum class Target {
    kNew,
    kExisting,
    kOthersFile,   // an existing file of another user, saved over by root
    kOthersGroup,  // the user's own file in a group the user is not in
    kReadOnly,
    kLink,  // "game.bin" -> "data/real.bin"
    kDanglingLink,
    kOthersLinkInSharedFolder,  // a link of another user in a sticky folder anyone may write
    kLinkNotFollowed,           // in a folder where the kernel follows no link
    kOthersFileInSharedFolder,  // another user's 0666 file in a sticky folder of root's anyone may write
    kOthersFifoInSharedFolder,  // the same with a FIFO that a process reads
    kCreateOpenRefused,         // an existing file on a system that refuses create-opens of it
    kFifo,
    kUnreadFifo,
    kBindMounted,  // "data/real.bin" mounted over "game.bin"
    kDeviceNode,   // a copy of /dev/null
    kHardLink,     // "game.bin" and "other.bin"
    kInReadOnlyFolder,
    kNonAscii,
    kAttributed,              // with a user.* attribute and an ACL
    kAttributeUserMayNotSet,  // with a security.* attribute, which only root may set
    kInFolderWithDefaultAcl,  // a file without an ACL in a folder whose new files get one
};

// What this system lacks for the target, when a case cannot be laid out or set up.
const char* needs(Target target) {
    switch (target) {
        case Target::kLinkNotFollowed:
        case Target::kBindMounted:
            return "a mount namespace of its own (unshare, mount as root)";
        case Target::kDeviceNode:
            return "a device node under the test's temporary folder";
        case Target::kCreateOpenRefused:
            return "a system call filter (seccomp on Linux, x86-64 or AArch64)";
        case Target::kAttributed:
            return "user.* attributes and ACLs on the file system of the test's temporary folder";
        case Target::kInFolderWithDefaultAcl:
            return "ACLs on the file system of the test's temporary folder";
        case Target::kAttributeUserMayNotSet:
            return "security.* attributes on the file system of the test's temporary folder";
        default:
            return "what this system lacks";
    }
}

const char* const kNonAsciiName =
    "\xE3\x82\xAB\xE3\x83\xBC\xE3\x83\x88\xE3\x83\xAA\xE3\x83\x83\xE3\x82\xB8 (\xCE\xA9).bin";

class LocalSave : public ::testing::Test {
protected:
    static const std::vector<uint8_t>& older() {
        static const std::vector<uint8_t> bytes(200000, 0xAB);
        return bytes;
    }

    // Lays out a fresh folder holding the target; its path, or empty when this system cannot make it.
    std::string prepare(Target target, bool unprivileged) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        ::chmod(dir_.path().c_str(), 0755);
        EXPECT_EQ(::mkdir(folder_.c_str(), 0755), 0);
        owner_ = unprivileged || target == Target::kOthersFile ? kNobody : 0;
        if (target != Target::kInReadOnlyFolder)
            ::chown(folder_.c_str(), owner_, owner_);
        const std::string game = folder_ + "/game.bin";
        auto put = [&](const std::string& name, mode_t mode) {
            const std::string path = dir_.write("saves/" + name, older());
            ::chmod(path.c_str(), mode);
            ::chown(path.c_str(), owner_, owner_);
        };
        auto data_folder = [&] {
            ::mkdir((folder_ + "/data").c_str(), 0755);
            ::chown((folder_ + "/data").c_str(), owner_, owner_);
        };
        switch (target) {
            case Target::kNew:
                break;
            case Target::kExisting:
            case Target::kOthersFile:
            case Target::kCreateOpenRefused:
                put("game.bin", 0640);
                break;
            case Target::kOthersFileInSharedFolder:
            case Target::kOthersFifoInSharedFolder:
                if (target == Target::kOthersFifoInSharedFolder)
                    EXPECT_EQ(::mkfifo(game.c_str(), 0666), 0);
                else
                    put("game.bin", 0666);
                EXPECT_EQ(::chown(game.c_str(), kNobody, kNobody), 0);
                EXPECT_EQ(::chmod(folder_.c_str(), 01777), 0);
                break;
            case Target::kAttributed: {
                put("game.bin", 0600);
                const std::string acl = sample_acl();
                if (::setxattr(game.c_str(), kUserAttribute, "cartridge", 9, 0) != 0 ||
                    ::setxattr(game.c_str(), kAclName, acl.data(), acl.size(), 0) != 0) {
                    return {};
                }
                acl_ = attribute(game, kAclName);
                EXPECT_EQ(lstat_of(game).st_mode & 07777, 0664u);
                break;
            }
            case Target::kInFolderWithDefaultAcl: {
                put("game.bin", 0640);
                const std::string acl = sample_acl();
                if (::setxattr(folder_.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0)
                    return {};
                break;
            }
            case Target::kAttributeUserMayNotSet:
                put("game.bin", 0640);
                if (::setxattr(game.c_str(), kSecurityAttribute, "kept", 4, 0) != 0)
                    return {};
                inode_ = lstat_of(game).st_ino;
                break;
            case Target::kReadOnly:
                put("game.bin", 0444);
                break;
            case Target::kOthersGroup:
                put("game.bin", 0664);
                ::chown(game.c_str(), kNobody, 0);
                break;
            case Target::kLink:
            case Target::kLinkNotFollowed:
                data_folder();
                put("data/real.bin", 0600);
                EXPECT_EQ(::symlink("data/real.bin", game.c_str()), 0);
                break;
            case Target::kDanglingLink:
                data_folder();
                EXPECT_EQ(::symlink("data/real.bin", game.c_str()), 0);
                break;
            case Target::kOthersLinkInSharedFolder:
                data_folder();
                put("data/real.bin", 0600);
                ::chmod(folder_.c_str(), 01777);
                EXPECT_EQ(::symlink("data/real.bin", game.c_str()), 0);
                EXPECT_EQ(::lchown(game.c_str(), owner_ == 0 ? kNobody : 0, owner_ == 0 ? kNobody : 0), 0);
                break;
            case Target::kBindMounted:
                put("game.bin", 0640);
                data_folder();
                put("data/real.bin", 0600);
                break;
            case Target::kFifo:
            case Target::kUnreadFifo:
                EXPECT_EQ(::mkfifo(game.c_str(), 0666), 0);
                ::chown(game.c_str(), owner_, owner_);
                break;
            case Target::kDeviceNode: {
                if (::mknod(game.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                    return {};
                // A folder on a file system mounted without devices cannot serve.
                const int fd = ::open(game.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd < 0)
                    return {};
                ::close(fd);
                break;
            }
            case Target::kHardLink:
                put("game.bin", 0644);
                EXPECT_EQ(::link(game.c_str(), (folder_ + "/other.bin").c_str()), 0);
                break;
            case Target::kInReadOnlyFolder:
                put("game.bin", 0644);
                break;
            case Target::kNonAscii:
                return folder_ + "/" + kNonAsciiName;
        }
        return game;
    }

    TempFolder dir_;
    const std::string folder_ = dir_ / "saves";
    uid_t owner_ = 0;
    std::string acl_;  // as the kernel gives it back
    ino_t inode_ = 0;
};

std::ostream& operator<<(std::ostream& out, Temporaries temporaries) {
    switch (temporaries) {
        case Temporaries::kNameless:
            return out << "nameless temporaries";
        case Temporaries::kNamedOnly:
            return out << "named temporaries only";
        case Temporaries::kNamelessUnlinkable:
            return out << "nameless temporaries that cannot be named";
    }
    return out;
}

// What becomes of the target where the kernel would let a plain create-or-truncate open through, or not.
constexpr int kAsAPlainOpen = -2;

// Why this system cannot show what becomes of the target; empty when it can.
std::string left_out(Target target) {
    const char* kind = target == Target::kOthersLinkInSharedFolder   ? "symlinks"
                       : target == Target::kOthersFileInSharedFolder ? "regular"
                       : target == Target::kOthersFifoInSharedFolder ? "fifos"
                                                                     : nullptr;
    if (kind == nullptr)
        return {};
    const std::string setting = protected_setting(kind);
    // Links are protected at 1 alone; files and FIFOs at 1 and 2.
    if (!setting.empty() && setting != "0" && (target != Target::kOthersLinkInSharedFolder || setting == "1"))
        return {};
    return std::string("fs.protected_") + kind + " is " + (setting.empty() ? "unreadable" : setting) +
           ", and the kernel treats the target in a shared folder as anywhere else";
}

TEST_F(LocalSave, EachKindOfTargetAsAPlainWriteWouldLeaveIt) {
    const std::vector<uint8_t> dump = pattern(60000);  // fits a pipe's buffer
    const struct {
        const char* name;
        Target target;
        bool unprivileged;
        mode_t umask;
        int result;
    } cases[] = {
        {"a new file", Target::kNew, false, 022, kSaved},
        {"a new file, umask 002", Target::kNew, true, 002, kSaved},
        {"an existing file keeps its mode", Target::kExisting, true, 022, kSaved},
        {"another user's file keeps its owner", Target::kOthersFile, false, 022, kSaved},
        {"a file in another group keeps its group", Target::kOthersGroup, true, 022, kSaved},
        {"a file the user may not write is refused", Target::kReadOnly, true, 022, kRefused},
        {"a link is written where it points", Target::kLink, false, 022, kSaved},
        {"a dangling link is written where it points", Target::kDanglingLink, true, 027, kSaved},
        {"another user's link in a shared folder, as the kernel allows", Target::kOthersLinkInSharedFolder,
         false, 022, kAsAPlainOpen},
        {"a link the kernel does not follow is refused", Target::kLinkNotFollowed, false, 022, kRefused},
        {"another user's file in a shared folder, as the kernel allows", Target::kOthersFileInSharedFolder,
         false, 022, kAsAPlainOpen},
        {"another user's FIFO in a shared folder, as the kernel allows", Target::kOthersFifoInSharedFolder,
         false, 022, kAsAPlainOpen},
        {"a file the kernel refuses a create-open of is refused", Target::kCreateOpenRefused, false, 022,
         kRefused},
        {"a FIFO is written into", Target::kFifo, false, 022, kSaved},
        {"a FIFO that no one reads is refused", Target::kUnreadFifo, false, 022, kRefused},
        {"a file mounted over the target is written into", Target::kBindMounted, false, 022, kSaved},
        {"a device node is written into", Target::kDeviceNode, false, 022, kSaved},
        {"a hard-linked file is written in place", Target::kHardLink, false, 022, kSaved},
        {"a writable file in a folder the user may not write", Target::kInReadOnlyFolder, true, 022, kSaved},
        {"a non-ASCII name", Target::kNonAscii, false, 022, kSaved},
        {"a file keeps its attributes and its ACL", Target::kAttributed, true, 022, kSaved},
        {"a file without an ACL stays without one in a folder with a default ACL",
         Target::kInFolderWithDefaultAcl, true, 022, kSaved},
        {"a file with an attribute the user may not set is written in place", Target::kAttributeUserMayNotSet,
         true, 022, kSaved},
    };
    for (const Temporaries temporaries : kEveryTemporaries) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (c.unprivileged ? ", unprivileged" : ", as root")
                                            << ", " << temporaries);
            const std::string why = left_out(c.target);
            if (!why.empty()) {
                std::printf("[ NOTE     ] \"%s\" is left out: %s\n", c.name, why.c_str());
                continue;
            }
            const std::string path = prepare(c.target, c.unprivileged);
            if (path.empty()) {
                std::printf("[ NOTE     ] \"%s\" needs %s: that case is left out\n", c.name, needs(c.target));
                continue;
            }
            const std::string game = folder_ + "/game.bin", real = folder_ + "/data/real.bin";
            int fifo = -1;
            if (c.target == Target::kFifo || c.target == Target::kOthersFifoInSharedFolder)
                fifo = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            SaveRun run;
            run.unprivileged = c.unprivileged;
            run.umask = c.umask;
            run.temporaries = temporaries;
            if (c.target == Target::kLinkNotFollowed)
                run.set_up_as_root = [&] { return links_not_followed(folder_, game); };
            if (c.target == Target::kBindMounted) {
                run.set_up_as_root = [&] {
                    return test::private_mounts() &&
                           ::mount(real.c_str(), game.c_str(), nullptr, MS_BIND, nullptr) == 0;
                };
            }
            if (c.target == Target::kCreateOpenRefused)
                run.set_up_as_root = refuse_create_opens;
            int expected = c.result;
            if (expected == kAsAPlainOpen) {
                // Without truncating: only whether the kernel lets the open through matters here.
                expected = in_child(run, [&] {
                    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
                    return fd >= 0 ? kSaved : kRefused;
                });
            }
            const int result = save_in_child(path, dump, run);
            if (result == kCannotSetUpHere) {
                std::printf("[ NOTE     ] \"%s\" needs %s: that case is left out\n", c.name, needs(c.target));
                continue;
            }
            EXPECT_EQ(result, expected);
            if (result != expected) {
                ::close(fifo);
                continue;
            }

            const mode_t created = 0666 & ~c.umask;
            switch (c.target) {
                case Target::kNew:
                case Target::kNonAscii:
                    EXPECT_EQ(read_file(path), dump);
                    EXPECT_TRUE(S_ISREG(lstat_of(path).st_mode));
                    EXPECT_EQ(lstat_of(path).st_mode & 07777, created);
                    EXPECT_EQ(names_in(folder_), std::vector<std::string>{path.substr(folder_.size() + 1)});
                    break;
                case Target::kExisting:
                case Target::kOthersFile:
                    EXPECT_EQ(read_file(game), dump);
                    EXPECT_EQ(lstat_of(game).st_mode & 07777, 0640u);
                    EXPECT_EQ(lstat_of(game).st_uid, owner_);
                    EXPECT_EQ(lstat_of(game).st_gid, owner_);
                    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"game.bin"});
                    break;
                case Target::kOthersGroup:
                    EXPECT_EQ(read_file(game), dump);
                    EXPECT_EQ(lstat_of(game).st_gid, 0u);
                    EXPECT_EQ(lstat_of(game).st_mode & 07777, 0664u);
                    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"game.bin"});
                    break;
                case Target::kReadOnly:
                case Target::kCreateOpenRefused:
                    EXPECT_EQ(read_file(game), older());
                    EXPECT_EQ(lstat_of(game).st_mode & 07777, c.target == Target::kReadOnly ? 0444u : 0640u);
                    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"game.bin"});
                    break;
                case Target::kOthersFileInSharedFolder:
                    EXPECT_EQ(read_file(game), result == kSaved ? dump : older());
                    EXPECT_EQ(lstat_of(game).st_mode & 07777, 0666u);
                    EXPECT_EQ(lstat_of(game).st_uid, kNobody);
                    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"game.bin"});
                    break;
                case Target::kAttributed:
                    EXPECT_EQ(read_file(game), dump);
                    EXPECT_EQ(lstat_of(game).st_mode & 07777, 0664u);
                    EXPECT_EQ(attribute(game, kAclName), acl_);
                    EXPECT_EQ(attribute(game, kUserAttribute), "cartridge");
                    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"game.bin"});
                    break;
                case Target::kInFolderWithDefaultAcl:
                    EXPECT_EQ(read_file(game), dump);
                    EXPECT_EQ(lstat_of(game).st_mode & 07777, 0640u);
                    EXPECT_EQ(attribute(game, kAclName), kNoAttribute);
                    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"game.bin"});
                    break;
                case Target::kAttributeUserMayNotSet:
                    EXPECT_EQ(read_file(game), dump);
                    EXPECT_EQ(lstat_of(game).st_ino, inode_);
                    EXPECT_EQ(attribute(game, kSecurityAttribute), "kept");
                    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"game.bin"});
                    break;
                case Target::kLink:
                case Target::kDanglingLink:
                case Target::kOthersLinkInSharedFolder:
                case Target::kLinkNotFollowed: {
                    std::error_code no_link;
                    EXPECT_EQ(std::filesystem::read_symlink(game, no_link), "data/real.bin");
                    EXPECT_EQ(read_file(real), result == kSaved ? dump : older());
                    EXPECT_EQ(lstat_of(real).st_mode & 07777,
                              c.target == Target::kDanglingLink ? created : 0600u);
                    EXPECT_EQ(lstat_of(real).st_uid, owner_);
                    EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"data", "game.bin"}));
                    EXPECT_EQ(names_in(folder_ + "/data"), std::vector<std::string>{"real.bin"});
                    break;
                }
                case Target::kBindMounted:
                    // What the save saw at the target's name is the mounted file; the one below is untouched.
                    EXPECT_EQ(read_file(real), dump);
                    EXPECT_EQ(lstat_of(real).st_mode & 07777, 0600u);
                    EXPECT_EQ(read_file(game), older());
                    EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"data", "game.bin"}));
                    EXPECT_EQ(names_in(folder_ + "/data"), std::vector<std::string>{"real.bin"});
                    break;
                case Target::kFifo:
                case Target::kOthersFifoInSharedFolder: {
                    EXPECT_TRUE(S_ISFIFO(lstat_of(game).st_mode));
                    std::vector<uint8_t> got(dump.size() + 1);
                    const ssize_t count = ::read(fifo, got.data(), got.size());
                    got.resize(count > 0 ? static_cast<size_t>(count) : 0);
                    EXPECT_EQ(got, result == kSaved ? dump : std::vector<uint8_t>{});
                    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"game.bin"});
                    ::close(fifo);
                    break;
                }
                case Target::kUnreadFifo:
                    EXPECT_TRUE(S_ISFIFO(lstat_of(game).st_mode));
                    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"game.bin"});
                    break;
                case Target::kDeviceNode:
                    EXPECT_TRUE(S_ISCHR(lstat_of(game).st_mode));
                    EXPECT_EQ(lstat_of(game).st_rdev, makedev(1, 3));
                    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"game.bin"});
                    break;
                case Target::kHardLink:
                    EXPECT_EQ(read_file(game), dump);
                    EXPECT_EQ(lstat_of(game).st_ino, lstat_of(folder_ + "/other.bin").st_ino);
                    EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"game.bin", "other.bin"}));
                    break;
                case Target::kInReadOnlyFolder:
                    EXPECT_EQ(read_file(game), dump);
                    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"game.bin"});
                    break;
            }
        }
    }
}

// A file size limit stops the save part-way, as a full disk would.
TEST_F(LocalSave, FailedSaveLeavesNoPartialFile) {
    const std::vector<uint8_t> dump = pattern(256 * 1024);
    const struct {
        const char* name;
        Target target;
        bool unprivileged;
    } cases[] = {
        {"a new file", Target::kNew, false},
        {"an existing file is kept", Target::kExisting, true},
        {"the file a link points at is kept", Target::kLink, false},
        {"the file created where a dangling link points is removed", Target::kDanglingLink, true},
        {"a hard-linked file is left empty", Target::kHardLink, false},
        {"a file in a folder the user may not write is left empty", Target::kInReadOnlyFolder, true},
    };
    for (const Temporaries temporaries : kEveryTemporaries) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << temporaries);
            const std::string path = prepare(c.target, c.unprivileged);
            SaveRun run;
            run.unprivileged = c.unprivileged;
            run.temporaries = temporaries;
            run.size_limit = 64 * 1024;
            ASSERT_EQ(save_in_child(path, dump, run), kRefused);

            const std::string game = folder_ + "/game.bin";
            switch (c.target) {
                case Target::kNew:
                    EXPECT_TRUE(names_in(folder_).empty());
                    break;
                case Target::kExisting:
                    EXPECT_EQ(read_file(game), older());
                    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"game.bin"});
                    break;
                case Target::kLink:
                    EXPECT_TRUE(S_ISLNK(lstat_of(game).st_mode));
                    EXPECT_EQ(read_file(folder_ + "/data/real.bin"), older());
                    EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"data", "game.bin"}));
                    EXPECT_EQ(names_in(folder_ + "/data"), std::vector<std::string>{"real.bin"});
                    break;
                case Target::kDanglingLink:
                    EXPECT_TRUE(S_ISLNK(lstat_of(game).st_mode));
                    EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"data", "game.bin"}));
                    EXPECT_TRUE(names_in(folder_ + "/data").empty());
                    break;
                case Target::kHardLink:
                    EXPECT_EQ(lstat_of(game).st_size, 0);
                    EXPECT_EQ(lstat_of(game).st_ino, lstat_of(folder_ + "/other.bin").st_ino);
                    EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"game.bin", "other.bin"}));
                    break;
                case Target::kInReadOnlyFolder:
                    EXPECT_EQ(lstat_of(game).st_size, 0);
                    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"game.bin"});
                    break;
                default:
                    FAIL() << "no check for this target";
            }
        }
    }
}

// A target whose path is 4,094 bytes long, one short of the longest the kernel takes: a temporary's path
// beside it would be longer than that. It is replaced as any other, new or over an older file.
TEST_F(LocalSave, ATargetOfTheLongestPathIsReplaced) {
    constexpr size_t kLongest = 4094;
    const std::string name = "game.bin";
    const std::vector<uint8_t> dump = pattern(60000);
    for (const Temporaries temporaries : kEveryTemporaries) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << (existing ? "over an older file" : "a new file") << ", " << temporaries);
            prepare(Target::kNew, true);
            std::string folder = folder_;
            for (size_t left; (left = kLongest - name.size() - 1 - folder.size()) > 0;) {
                size_t part = std::min<size_t>(200, left - 1);
                if (left - 1 - part == 1)  // the last part needs its '/' and a character
                    --part;
                folder += "/" + std::string(part, 'f');
                ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
                ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
            }
            const std::string path = folder + "/" + name;
            ASSERT_EQ(path.size(), kLongest);
            ino_t older_inode = 0;
            if (existing) {
                dir_.write(path.substr(dir_.path().size() + 1), older());
                ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
                ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
                older_inode = lstat_of(path).st_ino;
            }
            SaveRun run;
            run.unprivileged = true;
            run.temporaries = temporaries;
            const int result = save_in_child(path, dump, run);
            EXPECT_EQ(result, kSaved);
            if (result != kSaved)
                continue;
            EXPECT_EQ(read_file(path), dump);
            EXPECT_EQ(names_in(folder), std::vector<std::string>{name});
            if (existing) {
                EXPECT_NE(lstat_of(path).st_ino, older_inode) << "written in place, not replaced";
                EXPECT_EQ(lstat_of(path).st_mode & 07777, 0640u);
                EXPECT_EQ(lstat_of(path).st_uid, kNobody);
            }
        }
    }
}

// The child is killed in the middle of the write (SIGXFSZ at the size limit): where the file system makes
// nameless files, no temporary and no part of the dump is left to be seen. A new file's own open has
// created it, as a plain write's would, and only a save that ends can remove it again.
TEST_F(LocalSave, KilledDuringTheWriteLeavesNothingVisible) {
    {
        const int probe = ::open(dir_.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (probe < 0)
            GTEST_SKIP() << "the file system under " << dir_.path() << " makes no nameless files";
        ::close(probe);
    }
    const std::vector<uint8_t> dump = pattern(256 * 1024);
    for (const Target target : {Target::kNew, Target::kExisting}) {
        const bool existing = target == Target::kExisting;
        SCOPED_TRACE(existing ? "over an older file" : "a new file");
        const std::string path = prepare(target, false);
        SaveRun run;
        run.size_limit = 64 * 1024;
        run.killed_at_limit = true;
        ASSERT_EQ(save_in_child(path, dump, run), 128 + SIGXFSZ);
        EXPECT_EQ(read_file(path), existing ? older() : std::vector<uint8_t>{});
        EXPECT_EQ(names_in(folder_), std::vector<std::string>{"game.bin"});
    }
}

// Where only named temporaries can be had, one is visible from its creation: it must never let anyone
// read what the file it replaces keeps from them. The child is ended as it first sets an owner or a mode,
// which leaves the temporary as it was created.
TEST_F(LocalSave, ANamedTemporaryIsNoMoreOpenThanTheFileItReplaces) {
    const std::vector<uint8_t> dump = pattern(60000);
    for (const Target target : {Target::kExisting, Target::kOthersFile}) {
        const bool unprivileged = target == Target::kExisting;
        SCOPED_TRACE(unprivileged ? "the user's own file" : "another user's file, saved over by root");
        const std::string path = prepare(target, unprivileged);
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        SaveRun run;
        run.unprivileged = unprivileged;
        run.temporaries = Temporaries::kNamedOnly;
        run.killed_at_owner_or_mode_change = true;
        ASSERT_EQ(save_in_child(path, dump, run), 128 + SIGSYS);

        EXPECT_EQ(read_file(path), older());
        const std::vector<std::string> names = names_in(folder_);
        ASSERT_EQ(names.size(), 2u) << "no temporary left to see";
        const std::string temporary = folder_ + "/" + (names[0] == "game.bin" ? names[1] : names[0]);
        const mode_t mode = lstat_of(temporary).st_mode & 07777;
        EXPECT_EQ(mode & ~0600u, 0u) << "created with mode 0" << std::oct << mode;
    }
}

int leased = -1;

// A lease holder is told that someone opens the file for writing and gives the lease up.
void give_up_lease(int) {
    ::fcntl(leased, F_SETLEASE, F_UNLCK);
}

// A plain open for writing waits until a lease on the file is given up, and so does a save.
TEST_F(LocalSave, AFileUnderALeaseIsSavedOnceTheLeaseIsGivenUp) {
    const std::vector<uint8_t> dump = pattern(60000);
    const std::string path = prepare(Target::kExisting, false);
    leased = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(leased, 0);
    struct sigaction told {
    }, before{};
    told.sa_handler = give_up_lease;
    told.sa_flags = SA_RESTART;
    ::sigaction(SIGIO, &told, &before);
    if (::fcntl(leased, F_SETLEASE, F_RDLCK) != 0) {
        ::sigaction(SIGIO, &before, nullptr);
        ::close(leased);
        GTEST_SKIP() << "no lease can be taken on a file under " << dir_.path() << " (fs.leases-enable)";
    }
    const int result = save_in_child(path, dump, SaveRun{});
    ::fcntl(leased, F_SETLEASE, F_UNLCK);
    ::sigaction(SIGIO, &before, nullptr);
    ::close(leased);
    EXPECT_EQ(result, kSaved);
    EXPECT_EQ(read_file(path), dump);
}

}  // namespace

#endif  // _WIN32
