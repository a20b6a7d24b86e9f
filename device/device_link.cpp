#include "device/device_link.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "device/platform.h"

const char* const kIdentityFileName = "%c:\\O-DRIVER.DMP";
const char* const kDataFileName = "%c:\\DUMP.ROM";
const char* const kCommandFileName = "%c:\\CMD.CMD";

char g_drive_letter = 0;
uint8_t g_device_id[256] = {};
char g_volume_label[256] = {};

namespace {

constexpr unsigned kBlock = 1024;
constexpr unsigned kSmallReadBlock = 2048;

struct DevicePath {
    char text[32];
    DevicePath(const char* format, char letter) { std::snprintf(text, sizeof text, format, letter); }
};

}  // namespace

int probe_drive(char letter, const uint8_t* expected) {
    g_drive_letter = letter;
    platform::Backend& os = platform::current();
    if (!os.is_removable(letter))
        return 0;

    char label[sizeof g_volume_label] = {};
    if (!os.volume_label(letter, label, sizeof label))
        label[0] = 0;
    std::memcpy(g_volume_label, label, sizeof label);

    // Zero first, so a short identity leaves what it delivered and zeros, never an older identity.
    uint8_t id[kIdentityLength] = {};
    if (read_device_file(DevicePath(kIdentityFileName, letter).text, id, kIdentityLength,
                         static_cast<int>(kIdentityOffset)) == 0) {
        return 0;
    }
    std::memset(g_device_id, 0, kIdentityLength);
    std::memcpy(g_device_id, id, kIdentityLength);

    if (expected && std::memcmp(g_device_id, expected, 3) != 0)
        return 0;
    return 1;
}

namespace {

int search(char letter, const uint8_t* expected) {
    if (letter != 0)
        return probe_drive(letter, expected);

    const uint32_t drives = platform::current().logical_drives();
    for (char candidate = 'D'; candidate <= 'Z'; ++candidate) {
        if (!(drives & (1u << (candidate - 'A'))))
            continue;
        if (probe_drive(candidate, expected))
            return 1;
    }
    g_drive_letter = 0;
    return 0;
}

}  // namespace

// The search itself only reads the identity file, which does not disturb another process's conversation;
// the drive's lock is taken once the drive is known. A run without it would talk across another's.
int open_dump_device(char letter, const uint8_t* expected, std::string* unlocked, LockWait* wait) {
    if (!search(letter, expected))
        return 0;
    std::string where;
    if (device_lock().hold_drive(g_drive_letter, where, wait))
        return 1;
    if (unlocked && !(wait && wait->gave_up))
        *unlocked = where;
    return 0;
}

int read_device_file(const char* path, void* buf, unsigned len, int offset) {
    if (buf == nullptr)
        return 0;
    const uint32_t raw = static_cast<uint32_t>(offset);
    const uint32_t position = (raw % kBlock == 0) ? raw : (raw & 0xFFFC00u);
    platform::Backend& os = platform::current();

    if (len >= kBlock) {
        const long got = os.read_uncached(path, position, buf, len);
        return got < 0 ? 0 : static_cast<int>(got);
    }

    // Short reads come from a 2 KB block at the 1 KB boundary below; zeroed so a short device read
    // never hands out stale memory.
    alignas(4096) uint8_t block[kSmallReadBlock] = {};
    const long got = os.read_uncached(path, position, block, sizeof block);
    if (got < 0)
        return 0;
    // (offset mod 1024) + len never exceeds 2046: the window lies inside the block.
    const unsigned start = raw % kBlock;
    std::memcpy(buf, block + start, len);
    // Only the bytes of the window that the device delivered count, so that a short read shows as one.
    const unsigned delivered = static_cast<unsigned>(got);
    if (delivered >= start + len)
        return static_cast<int>(len);
    return delivered > start ? static_cast<int>(delivered - start) : 0;
}

int read_dump(int offset, void* buf, unsigned len) {
    return read_device_file(DevicePath(kDataFileName, g_drive_letter).text, buf, len, offset);
}

void seal_sectors(uint8_t* sectors, unsigned len) {
    for (unsigned at = 0; at + kSectorSize <= len; at += kSectorSize) {
        uint8_t* sector = sectors + at;
        sector[0] = 0x5A;
        const uint16_t crc = crc16_calc(sector, kSectorSize - 2);
        sector[510] = static_cast<uint8_t>(crc >> 8);
        sector[511] = static_cast<uint8_t>(crc & 0xFF);
    }
}

int send_command(uint8_t* sectors, unsigned len) {
    if (sectors == nullptr && len != 0)
        return 0;
    seal_sectors(sectors, len);
    const long written = platform::current().write_device_file(
        DevicePath(kCommandFileName, g_drive_letter).text, sectors, len);
    return written < 0 ? 0 : static_cast<int>(written);
}

int write_local_file(const char* path, const void* buf, unsigned len) {
    if (path == nullptr || (buf == nullptr && len != 0))
        return 0;
    return platform::current().save_local_file(path, buf, len) ? static_cast<int>(len) : 0;
}

void DeviceLock::lock() {
    mutex_.lock();
    owner_.store(std::this_thread::get_id());
}

bool DeviceLock::try_lock() {
    if (!mutex_.try_lock())
        return false;
    owner_.store(std::this_thread::get_id());
    return true;
}

void DeviceLock::unlock() {
    drive_.reset();
    owner_.store(std::thread::id());
    mutex_.unlock();
}

namespace {

using Attempt = platform::DriveLock::Attempt;

// Tries until attempt is no longer busy, in slices rather than waiting in the system, so that wait's go_on is
// heard; busy is called once when tell_busy. false when attempt failed or go_on ended the wait (gave_up).
bool keep_trying(const std::function<Attempt()>& attempt, LockWait* wait, bool tell_busy) {
    for (bool told = !tell_busy;; told = true) {
        const Attempt got = attempt();
        if (got != Attempt::kBusy)
            return got == Attempt::kTaken;
        if (!told && wait && wait->busy)
            wait->busy();
        if (wait && wait->go_on && !wait->go_on()) {
            wait->gave_up = true;
            return false;
        }
        std::this_thread::sleep_for(kLockRetry);
    }
}

}  // namespace

bool DeviceLock::lock_waiting(LockWait& wait) {
    return keep_trying([this] { return try_lock() ? Attempt::kTaken : Attempt::kBusy; }, &wait, false);
}

bool DeviceLock::hold_drive(char letter, std::string& where, LockWait* wait) {
    if (owner_.load() != std::this_thread::get_id() || drive_)
        return true;
    std::unique_ptr<platform::DriveLock> lock = platform::current().drive_lock(letter, where);
    if (!lock || !keep_trying([&lock] { return lock->try_take(); }, wait, true))
        return false;
    drive_ = std::move(lock);
    return true;
}

DeviceLock& device_lock() {
    static DeviceLock lock;
    return lock;
}
