#pragma once
// A platform backend held in memory: volumes at chosen letters, each removable or fixed, whose files are
// byte images or objects of their own (the emulated cartridge reader plugs in as such files).
// Local files (dumps) are saved through the native backend, so tests can read them back from disk.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/platform.h"

namespace platform {

// A file on an in-memory volume.
class VolumeFile {
public:
    virtual ~VolumeFile() = default;
    // Count delivered (0 at or past the end), or -1 for a failed read.
    virtual long read(uint32_t offset, void* buf, size_t len) = 0;
    // Replaces the file's contents (create or truncate, then one write); count written or -1.
    virtual long write(const void* buf, size_t len) = 0;
};

// A file that is just its bytes.
class BytesFile : public VolumeFile {
public:
    explicit BytesFile(std::vector<uint8_t> bytes = {}) : bytes_(std::move(bytes)) {}
    long read(uint32_t offset, void* buf, size_t len) override;
    long write(const void* buf, size_t len) override;
    std::vector<uint8_t> bytes() const;

private:
    mutable std::mutex mutex_;
    std::vector<uint8_t> bytes_;
};

struct Volume {
    bool removable = true;
    std::string label;
    bool label_fails = false;
    // File names as they follow "X:\", such as "DUMP.ROM"; matched without regard to case.
    std::map<std::string, std::shared_ptr<VolumeFile>> files;
};

class MemoryBackend : public Backend {
public:
    // Adds or replaces the volume at letter ('A' to 'Z').
    Volume& add_volume(char letter, Volume volume);
    void remove_volume(char letter);
    Volume* volume(char letter);
    // A file written to a volume where none stood is created as a BytesFile.
    std::shared_ptr<VolumeFile> file(const std::string& device_path);

    uint32_t logical_drives() override;
    bool is_removable(char letter) override;
    bool volume_label(char letter, char* label, size_t size) override;
    long read_uncached(const char* path, uint32_t offset, void* buf, size_t len) override;
    long write_device_file(const char* path, const void* buf, size_t len) override;
    bool save_local_file(const char* path, const void* buf, size_t len) override;
    // A lock of this process alone: the volumes live in it.
    std::unique_ptr<DriveLock> drive_lock(char letter, std::string& where) override;
    // From now on the drive's lock cannot be had, as where says.
    void refuse_lock(char letter, const std::string& where);

    // Letters whose drive type, label or files were asked for, in order (every question counts).
    std::vector<char> examined() const;
    void clear_examined();

private:
    Volume* find(char letter);
    void note(char letter);

    mutable std::recursive_mutex mutex_;
    std::map<char, Volume> volumes_;
    std::vector<char> examined_;
    std::map<char, std::mutex> drive_locks_;  // nodes stay put, so a lock outlives later insertions
    std::map<char, std::string> refused_locks_;
};

}  // namespace platform
