#pragma once
// Mounts of a test process's own, which no other process sees and which go when it ends.

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

namespace test {

// Gives this process mounts of its own, once, none of which reaches the rest of the system; false where
// namespaces or mounts are refused.
inline bool private_mounts() {
#ifdef __linux__
    static const bool own =
        ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return own;
#else
    return false;
#endif
}

}  // namespace test
