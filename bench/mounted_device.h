#pragma once
// orvane-emu serving one cartridge at a mount point for the lifetime of the object.

#include <QProcess>

#include <string>

class MountedDevice {
public:
    MountedDevice() = default;
    ~MountedDevice();
    MountedDevice(const MountedDevice&) = delete;
    MountedDevice& operator=(const MountedDevice&) = delete;

    // Starts program on rom_file and waits until the device's files show at mount_point; false with the
    // reason in error.
    bool start(const std::string& program, const std::string& console, const std::string& mapper,
               const std::string& rom_file, const std::string& mount_point, std::string& error);
    void stop();

private:
    QProcess process_;
    std::string mount_point_;
};
