// The POSIX drive lock: an flock on the drive's own folder. The kernel keys it by that folder, so every
// process that sees the volume meets it whatever its environment or user, nothing is written for it, and
// no one can lay anything in its way.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#include "device/platform_posix.h"
#include "device/posix_files.h"

namespace platform {
namespace posix {

void HeldFolders::hold(char letter, int folder) {
    std::lock_guard<std::mutex> guard(mutex_);
    folders_[letter] = folder;
}

void HeldFolders::let_go(char letter) {
    std::lock_guard<std::mutex> guard(mutex_);
    folders_.erase(letter);
}

int HeldFolders::folder(char letter) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = folders_.find(letter);
    return found == folders_.end() ? -1 : found->second;
}

namespace {

class FolderLock : public DriveLock {
public:
    FolderLock(int folder, char letter, HeldFolders& held) : folder_(folder), letter_(letter), held_(held) {}
    ~FolderLock() override {
        if (taken_)
            held_.let_go(letter_);
    }

    Attempt try_take() override {
        if (::flock(folder_.get(), LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK || errno == EINTR ? Attempt::kBusy : Attempt::kFailed;
        taken_ = true;
        held_.hold(letter_, folder_.get());
        return Attempt::kTaken;
    }

private:
    Fd folder_;  // closing it releases the lock
    const char letter_;
    HeldFolders& held_;
    bool taken_ = false;
};

}  // namespace

std::unique_ptr<DriveLock> lock_of_folder(const std::string& root, char letter, HeldFolders& held) {
    const int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return nullptr;
    return std::make_unique<FolderLock>(folder, letter, held);
}

}  // namespace posix
}  // namespace platform
