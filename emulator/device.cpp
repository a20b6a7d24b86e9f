/*
 * Emulates the reader behind one mutex. read_file and write_command take the lock and return -1
 * while unplugged; otherwise they work through read_locked or accept_sectors, count the operation
 * towards a planned unplug, and call the plug hook only after the lock is released. Every read,
 * sector and failed write becomes an Event for record, which feeds the observer and, while keeping
 * is on, traffic_; the query methods filter that record. A sector reaches the cartridge only when
 * it is full length, starts with kLetter and carries a matching CRC-16 seal in its last two bytes.
 */
#include "emulator/device.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "device/crc.h"

namespace emu {

namespace {

constexpr uint8_t kLetter = 0x5A;

// none has no word of its own; it ends at the "none" after the switch, as any value outside the
// enum would.
const char* reason_name(Rejection why) {
    switch (why) {
        case Rejection::incomplete:
            return "incomplete";
        case Rejection::wrong_letter:
            return "wrong-letter";
        case Rejection::wrong_seal:
            return "wrong-seal";
        case Rejection::none:
            break;
    }
    return "none";
}

// Bytes 1 up to the last non-zero byte before the seal, at least bytes 1-2, as "13 01".
std::string sector_text(const std::vector<uint8_t>& bytes) {
    // Stops before the two seal bytes, or at the end of a shorter buffer; byte 0 is never shown.
    const size_t body_end = std::min(bytes.size(), kSector - 2);
    // Bytes 1-2 show even when zero, and on a buffer of two bytes or fewer last shrinks to stay
    // inside it. Example: a 512-byte sector with 13 01 in bytes 1-2 and zeros up to the seal scans
    // down to index 2 and gives "13 01".
    size_t last = std::min<size_t>(2, body_end ? body_end - 1 : 0);
    for (size_t i = body_end; i-- > 1;) {
        if (bytes[i] != 0) {
            last = std::max(last, i);
            break;
        }
    }
    std::string text;
    char hex[4];
    for (size_t i = 1; i <= last && i < body_end; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
        if (!text.empty())
            text += ' ';
        text += hex;
    }
    return text;
}

// Length is checked first, so a short remainder is called incomplete before bytes 510-511 are
// read. The seal is big-endian (byte 510 high) and covers the first 510 bytes.
Rejection check_sector(const uint8_t* sector, size_t len) {
    if (len < kSector)
        return Rejection::incomplete;
    if (sector[0] != kLetter)
        return Rejection::wrong_letter;
    const uint16_t seal = static_cast<uint16_t>((sector[510] << 8) | sector[511]);
    if (crc16_calc(sector, kSector - 2) != seal)
        return Rejection::wrong_seal;
    return Rejection::none;
}

// The casts to unsigned char keep toupper defined for bytes above 0x7F.
bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

}  // namespace

// A read that delivers 0 at the end of a file still shows " -> 0": only a count equal to length
// gives the bare line.
std::string describe(const Event& event) {
    char line[96];
    switch (event.kind) {
        case EventKind::command:
            return "command " + sector_text(event.bytes);
        case EventKind::rejected:
            return std::string("rejected ") + reason_name(event.why) + " " + sector_text(event.bytes);
        case EventKind::failed_write:
            return "failed-write " + sector_text(event.bytes);
        case EventKind::read:
            std::snprintf(line, sizeof line, "read %s 0x%X %u", event.file.c_str(), event.offset,
                          event.length);
            if (event.delivered < 0)
                return std::string(line) + " failed";
            if (event.delivered < static_cast<long>(event.length)) {
                return std::string(line) + " -> " + std::to_string(event.delivered);
            }
            return line;
    }
    return {};
}

Device::Device(std::unique_ptr<Cartridge> cartridge, std::string identity, std::string label)
    : cartridge_(std::move(cartridge)),
      identity_(identity.substr(0, kIdentityMax)),
      label_(std::move(label)) {}

void Device::set_identity(const std::string& identity) {
    std::lock_guard<std::mutex> hold(mutex_);
    identity_ = identity.substr(0, kIdentityMax);
}

std::string Device::identity() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return identity_;
}

void Device::set_label(const std::string& label) {
    std::lock_guard<std::mutex> hold(mutex_);
    label_ = label;
}

std::string Device::label() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return label_;
}

void Device::set_cartridge(std::unique_ptr<Cartridge> cartridge) {
    std::lock_guard<std::mutex> hold(mutex_);
    cartridge_ = std::move(cartridge);
}

// seen is raised before the call, so the first operation after the fault was set is count 1.
// Example with nth 3: only_nth hits the third operation alone, otherwise the third and every later
// one.
bool Device::hits(const FaultPlan& plan, unsigned count) {
    return plan.only_nth ? count == plan.nth : count >= plan.nth;
}

// -1 (or 0) means no planned unplug, and nothing is counted. The operation that takes the count to
// 0 unplugs and resets it to -1, so it fires once. Example: after unplug_after(2) the first
// operation leaves 1, the second returns true. Callers hold the lock and call notify_plug after
// releasing it.
bool Device::count_operation() {
    if (operations_left_ <= 0 || --operations_left_ > 0)
        return false;
    plugged_ = false;
    operations_left_ = -1;
    return true;
}

// Runs with the lock held, so the observer must not call Device members: std::mutex is not
// recursive.
void Device::record(Event event) {
    if (observer_)
        observer_(event);
    if (keep_traffic_)
        traffic_.push_back(std::move(event));
}

// While unplugged a read fails with no event and no count. Otherwise it counts towards unplugging
// whether it succeeds or not, even for an unknown name.
long Device::read_file(const std::string& name, uint32_t offset, void* buf, size_t len) {
    long result = -1;
    bool unplug_now = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!plugged_)
            return -1;
        result = read_locked(name, offset, static_cast<uint8_t*>(buf), len);
        unplug_now = count_operation();
    }
    // Outside the scope, because notify_plug takes the lock itself and the hook may call back into
    // the device.
    if (unplug_now)
        notify_plug(false);
    return result;
}

long Device::read_locked(const std::string& name, uint32_t offset, uint8_t* out, size_t len) {
    Event event;
    event.kind = EventKind::read;
    event.offset = offset;
    event.length = static_cast<uint32_t>(len);

    long limit = static_cast<long>(len);
    bool known = false;
    // Stores the kFiles spelling, so faults, the record and file_size_locked see one name whatever
    // case the caller used. An unknown name fails with no event.
    for (const char* file : kFiles) {
        if (same_name(name, file)) {
            event.file = file;
            known = true;
        }
    }
    if (!known)
        return -1;
    // Every fault of this file advances its counter on each read, hit or not. When several hit, a
    // failing one wins, since -1 survives std::min; otherwise the smallest limit wins.
    for (ReadFault& fault : read_faults_) {
        if (fault.file != event.file)
            continue;
        if (hits(fault.plan, ++fault.seen))
            limit = fault.limit < 0 ? -1 : std::min(limit, fault.limit);
    }
    const long size = file_size_locked(event.file);
    if (limit < 0 || size < 0) {
        event.delivered = -1;
        record(std::move(event));
        return -1;
    }

    // Nothing at or past the end, else the limit or the rest of the file, whichever is less.
    // Example: the full 65536-byte identity file read at 0xFFF0 for 256 bytes gives 16.
    const uint32_t count = offset >= static_cast<unsigned long>(size)
                               ? 0
                               : static_cast<uint32_t>(std::min<long>(limit, size - offset));
    // Copies only the part of identity_ that lies inside both the read window and the file's
    // current size. Example: a 15-character identity read at 0x7FF8 for 16 bytes lands as its
    // first 8 characters at out + 8.
    if (event.file == kIdentityFile) {
        std::memset(out, 0, count);
        const uint32_t from = std::max(offset, kIdentityAt);
        const uint32_t to = std::min<uint32_t>(offset + count, kIdentityAt + identity_.size());
        if (from < to)
            std::memcpy(out + (from - offset), identity_.data() + (from - kIdentityAt), to - from);
    } else if (event.file == kDataFile) {
        // Unmapped bytes read 0xFF; the cartridge fills the window next, and overrides in [offset,
        // offset + count) win over both.
        std::memset(out, 0xFF, count);
        if (cartridge_ && count)
            cartridge_->read(offset, out, count);
        for (auto it = overrides_.lower_bound(offset); it != overrides_.end() && it->first < offset + count;
             ++it) {
            out[it->first - offset] = it->second;
        }
    }
    // The command file gets here with count 0, since its size is 0, and leaves out untouched.
    event.delivered = count;
    record(std::move(event));
    return count;
}

// hits() stands before the ||, so one hit does not skip the counters of the faults after it. A
// failed write is recorded whole, reaches no cartridge and returns -1, yet still counts towards
// unplugging.
long Device::write_command(const void* buf, size_t len) {
    long result = -1;
    bool unplug_now = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!plugged_)
            return -1;
        const auto* bytes = static_cast<const uint8_t*>(buf);
        bool fails = false;
        for (PlannedFault& fault : command_faults_)
            fails = hits(fault.plan, ++fault.seen) || fails;
        if (fails) {
            Event event;
            event.kind = EventKind::failed_write;
            event.bytes.assign(bytes, bytes + len);
            record(std::move(event));
        } else {
            accept_sectors(bytes, len);
            result = static_cast<long>(len);
        }
        unplug_now = count_operation();
    }
    if (unplug_now)
        notify_plug(false);
    return result;
}

// Only a trailing remainder can be short, and check_sector calls it incomplete. Example: 1100
// bytes give two sectors and a rejected 76-byte one. An accepted sector reaches the cartridge
// before its event is recorded.
void Device::accept_sectors(const uint8_t* bytes, size_t len) {
    for (size_t at = 0; at < len; at += kSector) {
        const uint8_t* sector = bytes + at;
        const size_t count = std::min(kSector, len - at);
        Event event;
        event.bytes.assign(sector, sector + count);
        event.why = check_sector(sector, count);
        event.kind = event.why == Rejection::none ? EventKind::command : EventKind::rejected;
        if (event.kind == EventKind::command && cartridge_)
            cartridge_->command(sector);
        record(std::move(event));
    }
}

long Device::file_size(const std::string& name) const {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const char* file : kFiles) {
        if (same_name(name, file))
            return file_size_locked(file);
    }
    return -1;
}

// Unplugged, every file is missing. Callers hold the lock.
long Device::file_size_locked(const std::string& file) const {
    if (!plugged_)
        return -1;
    if (file == kIdentityFile)
        return identity_present_ ? static_cast<long>(identity_size_) : -1L;
    if (file == kDataFile)
        return kDataFileSize;
    return 0;  // the command file: the device takes its sectors as they come
}

// A later value at the same offset replaces the earlier one. Overrides touch only data-file reads.
void Device::override_byte(uint32_t offset, uint8_t value) {
    std::lock_guard<std::mutex> hold(mutex_);
    overrides_[offset] = value;
}

void Device::clear_overrides() {
    std::lock_guard<std::mutex> hold(mutex_);
    overrides_.clear();
}

// file is compared exactly with the kFiles spelling, case included. The counter starts at 0, so
// nth counts from the next read of that file.
void Device::fail_reads(FaultPlan plan, const std::string& file) {
    std::lock_guard<std::mutex> hold(mutex_);
    read_faults_.push_back(ReadFault{plan, file, -1, 0});
}

void Device::short_reads(FaultPlan plan, size_t limit, const std::string& file) {
    std::lock_guard<std::mutex> hold(mutex_);
    read_faults_.push_back(ReadFault{plan, file, static_cast<long>(limit), 0});
}

void Device::fail_command_writes(FaultPlan plan) {
    std::lock_guard<std::mutex> hold(mutex_);
    command_faults_.push_back(PlannedFault{plan, 0});
}

// Also cancels a planned unplug and restores the full identity file, but does not plug the device
// back in or drop overrides.
void Device::clear_faults() {
    std::lock_guard<std::mutex> hold(mutex_);
    read_faults_.clear();
    command_faults_.clear();
    operations_left_ = -1;
    identity_present_ = true;
    identity_size_ = kIdentityFileSize;
}

// 0 calls the hook only if the device was plugged. Any other count replaces a pending plan.
void Device::unplug_after(unsigned count) {
    bool unplug_now = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (count == 0) {
            unplug_now = plugged_;
            plugged_ = false;
            operations_left_ = -1;
        } else {
            operations_left_ = count;
        }
    }
    if (unplug_now)
        notify_plug(false);
}

void Device::plug_in() {
    bool plug_now = false;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        plug_now = !plugged_;
        plugged_ = true;
        operations_left_ = -1;
    }
    if (plug_now)
        notify_plug(true);
}

bool Device::plugged() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return plugged_;
}

void Device::remove_identity_file() {
    std::lock_guard<std::mutex> hold(mutex_);
    identity_present_ = false;
}

// A size at or below kIdentityAt leaves the identity outside the file, so reads give zeros only.
void Device::set_identity_file_size(uint32_t size) {
    std::lock_guard<std::mutex> hold(mutex_);
    identity_present_ = true;
    identity_size_ = size;
}

void Device::set_plug_hook(std::function<void(bool)> hook) {
    std::lock_guard<std::mutex> hold(mutex_);
    plug_hook_ = std::move(hook);
}

// Copies the hook under the lock and calls the copy unlocked, so callers must not hold the lock.
void Device::notify_plug(bool plugged) {
    std::function<void(bool)> hook;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        hook = plug_hook_;
    }
    if (hook)
        hook(plugged);
}

void Device::set_observer(std::function<void(const Event&)> observer) {
    std::lock_guard<std::mutex> hold(mutex_);
    observer_ = std::move(observer);
}

// Turning it off clears traffic_, so turning it on again starts an empty record.
void Device::keep_traffic(bool keep) {
    std::lock_guard<std::mutex> hold(mutex_);
    keep_traffic_ = keep;
    if (!keep)
        traffic_.clear();
}

std::vector<Event> Device::traffic() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return traffic_;
}

std::vector<std::string> Device::trace() const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> lines;
    for (const Event& event : traffic_)
        lines.push_back(describe(event));
    return lines;
}

std::vector<std::vector<uint8_t>> Device::commands() const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::vector<uint8_t>> sectors;
    for (const Event& event : traffic_) {
        if (event.kind == EventKind::command)
            sectors.push_back(event.bytes);
    }
    return sectors;
}

std::vector<Event> Device::rejected() const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Event> events;
    for (const Event& event : traffic_) {
        if (event.kind == EventKind::rejected)
            events.push_back(event);
    }
    return events;
}

// Unlike the fault lists, file matches in any case here. Failed and short reads are included with
// the length asked.
std::vector<Read> Device::reads(const std::string& file) const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<Read> result;
    for (const Event& event : traffic_) {
        if (event.kind == EventKind::read && same_name(event.file, file)) {
            result.push_back(Read{event.offset, event.length});
        }
    }
    return result;
}

void Device::clear_traffic() {
    std::lock_guard<std::mutex> hold(mutex_);
    traffic_.clear();
}

}  // namespace emu
