#pragma once
// A test fixture: an emulated device attached at a letter of an in-memory backend, installed as the current
// backend for the rig's lifetime. The device link's remembered device is cleared, so every rig starts as a
// freshly started program would.
//
//   emu::Rig rig(std::make_unique<emu::MdCartridge>(rom));
//   ... run a reader ...
//   EXPECT_THAT(rig.device().trace(), ElementsAre("read O-DRIVER.DMP 0x8000 2048", "command 13 01", ...));

#include <memory>

#include "device/memory_backend.h"
#include "device/platform.h"
#include "emulator/backend.h"
#include "emulator/device.h"

namespace emu {

class Rig {
public:
    explicit Rig(std::unique_ptr<Cartridge> cartridge = nullptr, char letter = 'G');
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    Device& device() { return device_; }
    platform::MemoryBackend& backend() { return backend_; }
    char letter() const { return letter_; }

private:
    Device device_;
    platform::MemoryBackend backend_;
    char letter_;
    platform::ScopedBackend scope_;
};

}  // namespace emu
