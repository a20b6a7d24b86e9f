/*
 * Sets up a test fixture. The constructor clears the device link's remembered device, installs the
 * in-memory backend and attaches the recording device; the destructor detaches it.
 */
#include "emulator/rig.h"

#include <cstring>

#include "device/device_link.h"

namespace emu {

namespace {

// Runs inside scope_'s initializer, so the globals are cleared before the backend is installed.
platform::MemoryBackend& forget_device(platform::MemoryBackend& backend) {
    g_drive_letter = 0;
    std::memset(g_device_id, 0, sizeof g_device_id);
    std::memset(g_volume_label, 0, sizeof g_volume_label);
    return backend;
}

}  // namespace

Rig::Rig(std::unique_ptr<Cartridge> cartridge, char letter)
    : device_(std::move(cartridge)), letter_(letter), scope_(forget_device(backend_)) {
    device_.keep_traffic(true);
    attach(backend_, letter_, device_);
}

Rig::~Rig() {
    detach(backend_, letter_, device_);
}

}  // namespace emu
