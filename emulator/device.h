#pragma once
// The emulated cartridge reader: its identity, volume label and three files, the command sectors that reach
// its cartridge model, the traffic record and the faults a test can inject. Every member may be called from
// any thread; calls are serialised, and the record keeps their order.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator/cartridge.h"

namespace emu {

// The device's files, as their names follow "X:\".
constexpr const char* kIdentityFile = "O-DRIVER.DMP";
constexpr const char* kDataFile = "DUMP.ROM";
constexpr const char* kCommandFile = "CMD.CMD";
constexpr const char* kFiles[] = {kIdentityFile, kDataFile, kCommandFile};

constexpr uint32_t kIdentityFileSize = 64u << 10;
constexpr uint32_t kIdentityAt = 0x8000;
constexpr size_t kIdentityMax = 16;
constexpr size_t kSector = 512;

enum class EventKind {
    command,       // an accepted sector: bytes holds its 512 bytes
    rejected,      // a sector with no effect: bytes holds what was written of it, why says what was wrong
    read,          // a read of file at offset for length; delivered is the count given, -1 for a failure
    failed_write,  // a command file write that failed as a whole: bytes holds what was written
};

enum class Rejection { none, incomplete, wrong_letter, wrong_seal };

struct Event {
    EventKind kind = EventKind::command;
    std::vector<uint8_t> bytes;
    Rejection why = Rejection::none;
    std::string file;
    uint32_t offset = 0;
    uint32_t length = 0;
    long delivered = 0;
};

// One line per event, as the trace shows it:
//   "command 13 01"            bytes 1 up to the last non-zero byte before the seal, at least bytes 1-2
//   "rejected wrong-seal 13 01" with the reason (incomplete, wrong-letter, wrong-seal)
//   "read DUMP.ROM 0x8000 2048", followed by " -> 5" for a short read or " failed"
//   "failed-write 13 01"
std::string describe(const Event& event);

struct Read {
    uint32_t offset;
    uint32_t length;
    bool operator==(const Read& other) const { return offset == other.offset && length == other.length; }
};

// Which operations a fault hits: the nth one (counted from 1 when the fault is set), and from then on
// unless only_nth.
struct FaultPlan {
    unsigned nth = 1;
    bool only_nth = false;
};

class Device {
public:
    // A device without a cartridge shows 0xFF everywhere.
    explicit Device(std::unique_ptr<Cartridge> cartridge = nullptr, std::string identity = "GEN_PCB02_FW310",
                    std::string label = "ORVANE");

    // The identity is cut to 16 characters. The label counts when the device is attached.
    void set_identity(const std::string& identity);
    std::string identity() const;
    void set_label(const std::string& label);
    std::string label() const;
    // Plugs another cartridge in; the record stays.
    void set_cartridge(std::unique_ptr<Cartridge> cartridge);

    // The files. A read gives the count delivered (0 at or past the end), or -1 when it fails; a command file
    // write gives len, or -1 when it fails. read_file of an unknown name fails.
    long read_file(const std::string& name, uint32_t offset, void* buf, size_t len);
    // One create-or-truncate and write of the command file: every complete 512-byte sector is one command,
    // a shorter remainder is a rejected sector.
    long write_command(const void* buf, size_t len);
    // The current size of a file, -1 when it does not exist now.
    long file_size(const std::string& name) const;

    // Makes the data file show value at offset, whatever is mapped there.
    void override_byte(uint32_t offset, uint8_t value);
    void clear_overrides();

    // Faults. Reads count per file.
    void fail_reads(FaultPlan plan, const std::string& file = kDataFile);
    // The planned reads deliver at most limit bytes.
    void short_reads(FaultPlan plan, size_t limit, const std::string& file = kDataFile);
    void fail_command_writes(FaultPlan plan);
    void clear_faults();
    // After count more reads and command writes the device is gone: its files fail and the hook set by the
    // backend removes its letter. 0 unplugs it now.
    void unplug_after(unsigned count);
    void plug_in();
    bool plugged() const;
    // The identity file is missing, or only size bytes long (the full file is 64 KiB).
    void remove_identity_file();
    void set_identity_file_size(uint32_t size);

    // The backend's part in unplugging: called with false when the device goes, true when it comes back.
    // Called outside the device's lock.
    void set_plug_hook(std::function<void(bool plugged)> hook);
    // Called for every event as it is recorded, under the device's lock (the trace writer).
    void set_observer(std::function<void(const Event&)> observer);

    // The record, kept only while asked for (the rig does): a device left running would otherwise hold every
    // event of its life. Turning it off drops what it holds.
    void keep_traffic(bool keep);
    std::vector<Event> traffic() const;
    std::vector<std::string> trace() const;
    // The accepted sectors, 512 bytes each.
    std::vector<std::vector<uint8_t>> commands() const;
    std::vector<Event> rejected() const;
    std::vector<Read> reads(const std::string& file = kDataFile) const;
    void clear_traffic();

private:
    struct ReadFault {
        FaultPlan plan;
        std::string file;
        long limit;  // -1: the read fails
        unsigned seen;
    };
    struct PlannedFault {
        FaultPlan plan;
        unsigned seen;
    };

    static bool hits(const FaultPlan& plan, unsigned count);
    // Counts one operation towards unplugging; true when it was the last one and the device is gone now.
    bool count_operation();
    long file_size_locked(const std::string& file) const;
    void record(Event event);
    long read_locked(const std::string& name, uint32_t offset, uint8_t* out, size_t len);
    void accept_sectors(const uint8_t* bytes, size_t len);
    void notify_plug(bool plugged);

    mutable std::mutex mutex_;
    std::unique_ptr<Cartridge> cartridge_;
    std::string identity_;
    std::string label_;
    std::map<uint32_t, uint8_t> overrides_;

    std::vector<ReadFault> read_faults_;
    std::vector<PlannedFault> command_faults_;
    long operations_left_ = -1;  // -1: never unplugs
    bool plugged_ = true;
    bool identity_present_ = true;
    uint32_t identity_size_ = kIdentityFileSize;

    std::function<void(bool)> plug_hook_;
    std::function<void(const Event&)> observer_;
    bool keep_traffic_ = false;
    std::vector<Event> traffic_;
};

}  // namespace emu
