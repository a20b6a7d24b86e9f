/*
 * Shows an emulated Device on a MemoryBackend volume. Each name in kFiles becomes a DeviceFile
 * that forwards reads to the device and passes writes on only for the command file. attach
 * installs a plug hook that rebuilds or removes the volume as the device is plugged in or out.
 */
#include "emulator/backend.h"

#include <memory>

namespace emu {

namespace {

class DeviceFile : public platform::VolumeFile {
public:
    DeviceFile(Device& device, const char* name) : device_(device), name_(name) {}

    long read(uint32_t offset, void* buf, size_t len) override {
        return device_.read_file(name_, offset, buf, len);
    }

    long write(const void* buf, size_t len) override {
        // Every file but the command file refuses writes with -1.
        return name_ == kCommandFile ? device_.write_command(buf, len) : -1;
    }

private:
    Device& device_;
    std::string name_;
};

platform::Volume make_volume(Device& device) {
    platform::Volume volume;
    volume.removable = true;
    volume.label = device.label();
    for (const char* name : kFiles) {
        volume.files[name] = std::make_shared<DeviceFile>(device, name);
    }
    return volume;
}

}  // namespace

void attach(platform::MemoryBackend& backend, char letter, Device& device) {
    if (device.plugged())
        backend.add_volume(letter, make_volume(device));
    // The hook holds backend and device by reference, so both must outlive it until detach clears
    // it.
    device.set_plug_hook([&backend, letter, &device](bool plugged) {
        if (plugged) {
            backend.add_volume(letter, make_volume(device));
        } else {
            backend.remove_volume(letter);
        }
    });
}

void detach(platform::MemoryBackend& backend, char letter, Device& device) {
    // The hook is cleared before the volume is removed, so a later plug event cannot bring the
    // volume back.
    device.set_plug_hook(nullptr);
    backend.remove_volume(letter);
}

}  // namespace emu
