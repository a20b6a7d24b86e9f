/*
 * Forks a child that takes something and holds it until told to let go, talking over two pipes.
 * The child writes 'L' on one pipe once it holds, then blocks reading the other. Closing the
 * parent's end of that pipe releases it. Both end and the destructor close that end first and then
 * reap the child.
 */
#include "tests/support/holding_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/child_process.h"

namespace test {

HoldingChild::HoldingChild(const std::function<bool()>& take) {
    int says[2], told[2];
    // O_CLOEXEC keeps these pipes out of any program the test starts later.
    if (::pipe2(says, O_CLOEXEC) != 0)
        return;
    if (::pipe2(told, O_CLOEXEC) != 0) {
        ::close(says[0]);
        ::close(says[1]);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        // A forked child shares the parent's open files, their locks among them; another program would not.
        for (int fd = 3; fd < 1024; ++fd) {
            // Only the child's two pipe ends stay open besides the standard three.
            if (fd != says[1] && fd != told[0])
                ::close(fd);
        }
        if (!take())
            ::_exit(3);
        (void)!::write(says[1], "L", 1);
        char ignored;
        (void)!::read(told[0], &ignored, 1);
        ::_exit(0);
    }
    ::close(says[1]);
    ::close(told[0]);
    // The parent keeps the read end of says and the write end of told; closing its copies of the
    // other ends lets each side see end of file.
    says_ = says[0];
    told_ = told[1];
}

HoldingChild::~HoldingChild() {
    let_go();
    if (says_ >= 0)
        ::close(says_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait_child(pid_);
    }
}

bool HoldingChild::holds(std::chrono::milliseconds limit) {
    pollfd ready{says_, POLLIN, 0};
    char got = 0;
    // A child that ended without writing closes its end, so poll reports ready but read returns 0
    // and holds is false.
    return says_ >= 0 && ::poll(&ready, 1, static_cast<int>(limit.count())) == 1 &&
           ::read(says_, &got, 1) == 1 && got == 'L';
}

void HoldingChild::let_go() {
    if (told_ >= 0)
        ::close(told_);
    told_ = -1;
}

bool HoldingChild::running() const {
    // waitpid with WNOHANG returns 0 only while the child has not ended.
    return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

int HoldingChild::end() {
    let_go();
    const int status = wait_child(pid_);
    pid_ = -1;
    return status;
}

}  // namespace test
