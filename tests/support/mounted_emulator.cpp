/*
 * Runs orvane-emu as a child that serves a device through FUSE, and tracks where it is mounted.
 * mount starts it and polls until DUMP.ROM shows at the mount point. stop sends SIGTERM and reaps
 * the child. The destructor stops it, then lazily unmounts anything it left mounted.
 */
#include "tests/support/mounted_emulator.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "tests/support/child_process.h"

namespace test {

bool fuse_available() {
    // FUSE mounts need read and write access to /dev/fuse.
    return ::access("/dev/fuse", R_OK | W_OK) == 0;
}

MountedEmulator::~MountedEmulator() {
    stop();
    unmount_left();
}

::testing::AssertionResult MountedEmulator::mount(const std::string& program, const std::string& mount_point,
                                                  const std::vector<std::string>& args,
                                                  const std::string& out_path, const std::string& err_path) {
    mount_ = mount_point;
    std::vector<std::string> all = args;
    // The mount point goes last, after the caller's arguments.
    all.push_back(mount_);
    pid_ = start_child(program, all, out_path, err_path);
    if (!pid_)
        return ::testing::AssertionFailure() << "orvane-emu did not start";
    // Polls every 20 ms with no deadline, until DUMP.ROM appears or the child ends.
    while (!mounted()) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is already reaped here, so pid_ is cleared and a later stop returns -3.
            pid_ = 0;
            if (err_path.empty())
                return ::testing::AssertionFailure() << "orvane-emu ended before it mounted";
            return ::testing::AssertionFailure() << "orvane-emu ended: " << slurp(err_path);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ::testing::AssertionSuccess();
}

int MountedEmulator::stop() {
    if (pid_ <= 0)
        return -3;
    ::kill(pid_, SIGTERM);
    // There is no limit here, so a program that ignores SIGTERM keeps the test waiting.
    const int status = wait_child(pid_);
    pid_ = 0;
    return status;
}

int MountedEmulator::stop(std::chrono::milliseconds limit) {
    if (pid_ <= 0)
        return -3;
    ::kill(pid_, SIGTERM);
    const int status = wait_child(pid_, limit);
    pid_ = 0;
    return status;
}

bool MountedEmulator::mounted() const {
    struct stat info;
    return !mount_.empty() && ::stat((mount_ + "/DUMP.ROM").c_str(), &info) == 0;
}

bool MountedEmulator::unmount_left() {
    if (!mounted())
        return true;
    // With -z, fusermount3 detaches the mount lazily even while it is busy; single quotes keep the
    // path whole for the shell.
    return std::system(("fusermount3 -uz '" + mount_ + "' 2>/dev/null").c_str()) == 0;
}

}  // namespace test
