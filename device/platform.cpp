/*
 * Holds the installed backend in an atomic pointer; current() falls back to native() while none is
 * installed.
 */
#include "device/platform.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<Backend*> g_installed{nullptr};
}

Backend& current() {
    Backend* installed = g_installed.load(std::memory_order_acquire);
    return installed ? *installed : native();
}

void install(Backend* backend) {
    g_installed.store(backend, std::memory_order_release);
}

}  // namespace platform
