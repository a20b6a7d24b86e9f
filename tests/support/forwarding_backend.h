/*
 * Passes every platform::Backend call on to another backend, held by reference. A test derives
 * from it and overrides only the calls it watches or alters, while every other call reaches the
 * real backend unchanged.
 */
#pragma once
// A platform backend that hands every call to another; a test overrides the calls it watches or changes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "device/platform.h"

namespace test {

class ForwardingBackend : public platform::Backend {
public:
    // Only a reference is kept, so the backend passed in must outlive this one.
    explicit ForwardingBackend(platform::Backend& to) : to_(to) {}

    uint32_t logical_drives() override { return to_.logical_drives(); }
    bool is_removable(char letter) override { return to_.is_removable(letter); }
    bool volume_label(char letter, char* label, size_t size) override {
        return to_.volume_label(letter, label, size);
    }
    long read_uncached(const char* path, uint32_t offset, void* buf, size_t len) override {
        return to_.read_uncached(path, offset, buf, len);
    }
    long write_device_file(const char* path, const void* buf, size_t len) override {
        return to_.write_device_file(path, buf, len);
    }
    bool save_local_file(const char* path, const void* buf, size_t len) override {
        return to_.save_local_file(path, buf, len);
    }
    std::unique_ptr<platform::DriveLock> drive_lock(char letter, std::string& where) override {
        return to_.drive_lock(letter, where);
    }

protected:
    // Protected so that a derived override can still call through to the real backend around its
    // own work.
    platform::Backend& to_;
};

}  // namespace test
