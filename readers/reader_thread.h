#pragma once
// The frame shared by the twelve reader threads: their signals and slot, the Info prologue and the
// not-recognised ending, the Dump frame (buffer, progress, save, CRC line, result), and the device lock.
//
// Threads: members are set and `canceled` runs on the GUI thread; `run` and everything it calls run on the
// reader's own thread, which reports only through the signals (queued to the dump page).

#include <QString>
#include <QThread>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "device/console_code.h"
#include "device/device_link.h"
#include "readers/selection_host.h"

// The rule that closes a block of the log: an Info's findings, an operation's result.
extern const char* const kLogRule;

// Reads len bytes of ROM from offset into dst, sending first the bank or address commands that offset needs.
// Returns false when one of its commands or reads did not deliver.
using ChunkReader = bool (*)(int offset, void* dst, int len);
// Sent before a chunk's read, such as a bank switch; false when its command did not deliver.
using ChunkPrepare = bool (*)(int offset);

// The progress value that a chunk reports once read.
enum class ChunkProgress {
    Start,      // its offset
    End,        // its offset + its length
    CappedEnd,  // its offset + its length, at most INT_MAX
};

// How a family's Dump walks the ROM: chunk bytes per read, what each chunk reports, whether a last part
// shorter than a chunk is read (as a whole chunk), and what is sent before each read.
struct ChunkPlan {
    int chunk;
    ChunkProgress reports;
    bool remainder;
    ChunkPrepare prepare = nullptr;
};

// A read of the data file that delivered every byte asked for. Both refuse in an Info asked to stop.
bool read_ok(int offset, void* dst, unsigned len);
// A command that reached the device whole.
bool command_ok(CommandSector& sector);
// GB and GBA modes: kHandheldEntryMode <console> enters the mode, <console> Start starts it.
constexpr uint8_t kHandheldEntryMode = 0xF0;
enum class HandheldOperation : uint8_t { Start = 0x01 };
bool enter_handheld_mode(uint8_t console);

class ReaderThread : public QThread {
    Q_OBJECT

public:
    // Set by `canceled`; the dump page clears it just before it starts the reader.
    std::atomic<int> cancelRequested{0};

    // Called on the GUI thread only.
    void clear_cancel() {
        cancelRequested.store(0);
        phase_.store(Phase::Reading);
    }

    // At the program's end, on the GUI thread: a Dump still reading stops as Cancel stops it, saving
    // nothing, and one whose save has begun finishes it; an Info goes no further than the read or command
    // under way.
    void request_stop() {
        Phase reading = Phase::Reading;
        if (phase_.compare_exchange_strong(reading, Phase::Stopped))
            cancelRequested.store(1);
    }
    // Whether a stop reached the run before its save; a run whose save had begun finishes it.
    bool stop_requested() const { return phase_.load() == Phase::Stopped; }

signals:
    void log(QString);
    void set_progress(int ile, int max);
    void error(int err);

public slots:
    void canceled() { cancelRequested.store(1); }

protected:
    ReaderThread() = default;

    // On the reader's thread, after its last device call: from reading to saving, unless a stop came first.
    bool begin_save() {
        Phase reading = Phase::Reading;
        return phase_.compare_exchange_strong(reading, Phase::Saving);
    }
    // At the run's end: a save is over, so the reader may run again; a stop still holds until cleared.
    void end_save() {
        Phase saving = Phase::Saving;
        phase_.compare_exchange_strong(saving, Phase::Reading);
    }

    // source translated in the context of the reader's own class.
    QString text(const char* source) const;
    void log_text(const char* source) { emit log(text(source)); }
    // A line that carries text from the device, the cartridge or the user (a path): shown literally, never as
    // markup.
    void log_literal(const QString& line);
    // "Device read error at 0x" and the offset in lower-case hexadecimal.
    void log_device_error(int offset);
    // Takes the device lock into hold, then searches the device and takes its drive's lock. While another
    // run of this program has the device it waits silently; while another program holds the drive it says
    // so once and waits; both ask go_on between tries. false when it finds no device or cannot lock its
    // drive (logged), or when go_on ended a wait (gave_up, nothing logged).
    bool open_device(std::unique_lock<DeviceLock>& hold, const std::function<bool()>& go_on, bool& gave_up);

private:
    enum class Phase { Reading, Stopped, Saving };
    std::atomic<Phase> phase_{Phase::Reading};
};

class InfoReader : public ReaderThread {
    Q_OBJECT

public:
    // The dump page that started the reader; set on the GUI thread before each start.
    SelectionHostPointer gui;

protected:
    // console: the code of the family whose settings this Info selects.
    explicit InfoReader(ConsoleCode console) : console_(code_value(console)) {}

    void run() final;
    // The console's body, after the prologue.
    virtual void identify() = 0;

    // Both log the read error at offset (for a command, the offset of the read it prepares) on failure.
    bool command(CommandSector& sector, int prepares_offset);
    bool read(int offset, void* dst, unsigned len);

    void not_recognised();

    // Handed to the page on the GUI thread, in call order; dropped when the page is gone or shows another
    // family by then.
    void select_rom_size(int value);
    void select_mmc_type(int value);
    void select_ram_size(int value);
    void select_ram_type(int value);

private:
    void select(void (SelectionHost::*operation)(int), int value);

    const int console_;
};

// The dump buffer: zero-filled, aligned for uncached reads, with room for whole chunks.
class DumpBuffer {
public:
    DumpBuffer(size_t size, size_t chunk);
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t capacity() const { return capacity_; }

private:
    struct Free {
        void operator()(void* block) const;
    };
    size_t capacity_;
    std::unique_ptr<void, Free> block_;
    uint8_t* data_ = nullptr;
};

class DumpReader : public ReaderThread {
    Q_OBJECT

public:
    // Set on the GUI thread before each start.
    QString fileName;
    int romSize = 0;

protected:
    void run() final;
    // The console's body, after the device search. It ends with save() or fail(); returning without either
    // counts as a failure.
    virtual void dump() = 0;

    void progress(int value) { emit set_progress(value, romSize); }
    // Before each chunk: false (and the run ended) once Cancel was pressed.
    bool go_on();
    // false (and the run ended as failed, the read error logged at rom_offset) when delivered is false.
    bool delivered(bool ok, int rom_offset);
    // go_on, then prepare(offset) when given and reader(offset, buffer + offset, len), then delivered.
    bool read_chunk(ChunkReader reader, DumpBuffer& buffer, int offset, int len,
                    ChunkPrepare prepare = nullptr);
    // progress (1), then each chunk of total bytes as plan says, read by reader, then save.
    void dump_chunks(const ChunkPlan& plan, ChunkReader reader, DumpBuffer& buffer, int total);
    // A command before any read; a failure ends the run like a failed read at rom_offset.
    bool command(CommandSector& sector, int rom_offset);

    // Gives the device up, saves romSize bytes of the buffer to fileName and reports the result; once Cancel
    // was pressed or a stop requested, only ends the run as go_on does.
    void save(const DumpBuffer& buffer);
    // Ends the run as failed: set_progress (1, 1) and error (0).
    void fail();

private:
    void end_canceled();

    bool ended_ = false;
    std::unique_lock<DeviceLock> device_;  // the run's hold of the device, given up before the save
};

// The Dump readers whose chunk reader depends on the mapper chosen in the settings box.
class MappedDumpReader : public DumpReader {
    Q_OBJECT

public:
    // Set on the GUI thread before each start.
    int mmcType = 0;
};

// The save path as the platform layer expects it: UTF-8 on Windows, the file-system encoding elsewhere.
QByteArray local_file_name(const QString& fileName);
