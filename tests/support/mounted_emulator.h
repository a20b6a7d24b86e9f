#pragma once
// orvane-emu serving a device through FUSE at a folder, for the tests that reach it as a mounted drive.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace test {

// Whether this machine can mount through FUSE at all.
bool fuse_available();

class MountedEmulator {
public:
    MountedEmulator() = default;
    // Stops a running one and unmounts what is left, saying nothing.
    ~MountedEmulator();

    MountedEmulator(const MountedEmulator&) = delete;
    MountedEmulator& operator=(const MountedEmulator&) = delete;

    // Starts program (orvane-emu) with args and mount_point, an existing folder, and waits until the device's
    // files show there; a failure with the reason when it did not start or ended first. Its standard output
    // and error go into out_path and err_path (an empty path leaves the stream the test's own).
    ::testing::AssertionResult mount(const std::string& program, const std::string& mount_point,
                                     const std::vector<std::string>& args, const std::string& out_path = "",
                                     const std::string& err_path = "");

    // Asks it to end and waits: its exit status (see wait_child); -3 when none runs.
    int stop();
    int stop(std::chrono::milliseconds limit);

    // Whether the device's files show at the mount point.
    bool mounted() const;
    // Unmounts what a stopped one left; false when it could not.
    bool unmount_left();

    pid_t pid() const { return pid_; }
    const std::string& mount_point() const { return mount_; }

private:
    std::string mount_;
    pid_t pid_ = 0;
};

}  // namespace test
