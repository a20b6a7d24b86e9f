#pragma once
// The in-process backend: the emulated device's three files on a volume of a MemoryBackend.

#include "device/memory_backend.h"
#include "emulator/device.h"

namespace emu {

// Puts a removable volume at letter whose label is the device's and whose files are the device's; when the
// device is unplugged the volume goes, and comes back when it is plugged in. The device must outlive the
// volume, or be detached first.
void attach(platform::MemoryBackend& backend, char letter, Device& device);
// Removes the volume and forgets the backend.
void detach(platform::MemoryBackend& backend, char letter, Device& device);

}  // namespace emu
