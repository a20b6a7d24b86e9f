#pragma once
// A child process that holds something for a test, as another program would: it takes it, says so, and lets
// go when told or when it is killed.

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace test {

class HoldingChild {
public:
    // Forks a child with none of the test's open files but the standard three, which runs take: true once it
    // holds what it takes, which it keeps until the child ends; false when it cannot (the child then ends
    // with status 3).
    explicit HoldingChild(const std::function<bool()>& take);
    // Kills a child still running.
    ~HoldingChild();
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;

    // Whether the child said within limit that it holds.
    bool holds(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Tells it to let go; it ends then.
    void let_go();
    // Still running, and so still holding once it said so.
    bool running() const;
    // Lets go and waits for it: its exit status, 128 + the signal for a killed one.
    int end();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int says_ = -1;
    int told_ = -1;
};

}  // namespace test
