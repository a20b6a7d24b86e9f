#pragma once
// The device link: finds the cartridge reader's removable volume and talks to it through three files.
// Plain functions over three process-wide values; every call opens and closes its own files and reports
// failure by returning 0.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "device/crc.h"
#include "device/platform.h"

// Format strings applied to the device's drive letter.
extern const char* const kIdentityFileName;  // "%c:\O-DRIVER.DMP"
extern const char* const kDataFileName;      // "%c:\DUMP.ROM"
extern const char* const kCommandFileName;   // "%c:\CMD.CMD"

constexpr uint32_t kIdentityOffset = 0x8000;
constexpr unsigned kIdentityLength = 16;
constexpr unsigned kSectorSize = 512;

extern char g_drive_letter;
extern uint8_t g_device_id[256];
extern char g_volume_label[256];

// One command: byte 0 'Z' and bytes 510-511 (the seal) are written by send_command.
struct CommandSector {
    uint8_t bytes[kSectorSize] = {};
    uint8_t& operator[](size_t i) { return bytes[i]; }
    const uint8_t& operator[](size_t i) const { return bytes[i]; }
};
static_assert(sizeof(CommandSector) == kSectorSize, "a command sector is one 512-byte block");

// What a run that finds the drive held by another program does while it waits for it.
struct LockWait {
    std::function<void()> busy;   // called once, when the drive is not free at once
    std::function<bool()> go_on;  // asked between tries; false ends the wait
    bool gave_up = false;         // set when go_on ended the wait
};

// How long a run that waits for the drive sleeps between two tries.
constexpr std::chrono::milliseconds kLockRetry{50};

// Finds the device (at letter, else on the first removable drive from D on that holds it) and, for the run
// of this thread, takes its drive's lock, waiting while another program holds it. 0 when there is none,
// when no lock can be had (unlocked then names what could not be locked, where it is given), or when the
// wait was given up (wait->gave_up). Without wait it waits as long as the drive is held.
int open_dump_device(char letter, const uint8_t* expected, std::string* unlocked = nullptr,
                     LockWait* wait = nullptr);
int probe_drive(char letter, const uint8_t* expected);
int read_device_file(const char* path, void* buf, unsigned len, int offset);
int read_dump(int offset, void* buf, unsigned len);
int send_command(uint8_t* sectors, unsigned len);
int write_local_file(const char* path, const void* buf, unsigned len);

// Seals the sectors in place: byte 0 'Z', bytes 510-511 the CRC-16 of bytes 0-509, high byte first.
void seal_sectors(uint8_t* sectors, unsigned len);

inline int send_command(CommandSector& sector) {
    return send_command(sector.bytes, kSectorSize);
}

// One device, one conversation: every reader run holds this from its device search to its last device call.
// The threads of this process take turns at its mutex; a search that finds the device on the thread that
// holds it also takes that drive's lock, which other processes share, and keeps it until the unlock. So a
// second operation, in this process or another, waits for the first.
class DeviceLock {
public:
    void lock();
    bool try_lock();
    void unlock();
    // Takes it, waiting while another run of this process has it, and asking wait's go_on between tries;
    // false (wait.gave_up) when go_on ended the wait. busy is not called: the other run is this program's.
    bool lock_waiting(LockWait& wait);

private:
    friend int open_dump_device(char letter, const uint8_t* expected, std::string* unlocked, LockWait* wait);
    // False when the run of this thread has no lock of the drive and cannot have one (where then says why),
    // or gave up waiting for it.
    bool hold_drive(char letter, std::string& where, LockWait* wait);

    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    std::unique_ptr<platform::DriveLock> drive_;
};

DeviceLock& device_lock();
