/*
 * Runs the frame shared by the cartridge readers: waiting for and locking the dump device, checked
 * device calls, logging, and the Info and Dump runs. An Info's run opens the device, logs its
 * label and firmware, then calls identify(), whose selections reach the settings page through
 * queued calls. A Dump's run holds the device while dump() reads chunks into an aligned DumpBuffer
 * through read_chunk or dump_chunks; save then lets the device go, writes the file and reports. A
 * stop request reaches an Info at read_ok or command_ok, and a cancel reaches a Dump at go_on.
 */
#include "readers/reader_thread.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QTextDocument>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "readers/command.h"

// The frame's texts, each looked up in the context of the reader class that logs it; frame_texts.cpp lists
// them there for the translators.
namespace frame_text {
const char* const kNoDevice = "Can not open dump device.";
const char* const kNoLock = "Can not lock the device: ";
const char* const kDeviceBusy = "Another program is using the device; waiting for it.";
const char* const kDeviceInformation = "--Device information--";
const char* const kDriverLabel = "Driver label: ";
const char* const kFirmware = "Device firmware: ";
const char* const kNewLine = "\r\n";
const char* const kNotDetected = "Can not auto detect cartridge information";
const char* const kSetRomSize = "Please set ROM SIZE by yourself to dump the ROM";
const char* const kSaveSuccess = "Save file success.";
const char* const kSaveError = "Save file error.";
const char* const kFileCrc = "File CRC: 0x";
const char* const kReadError = "Device read error at 0x";
const char* const kCanceled = "Dump canceled.";
}  // namespace frame_text

const char* const kLogRule = "<hr><br>";

namespace {
constexpr size_t kBufferAlignment = 4096;

// The Info that runs on this thread, if any. Every device call of a reader goes through read_ok or
// command_ok, so an Info stops there, between two; a Dump's calls pay only this test.
thread_local const InfoReader* t_running_info = nullptr;

// Always false on a thread that runs no Info, so a Dump's device calls are never cut short here.
bool info_stopping() {
    return t_running_info && t_running_info->stop_requested();
}

// Set for the whole Info run and cleared on every return path.
struct RunningInfo {
    explicit RunningInfo(const InfoReader* info) { t_running_info = info; }
    ~RunningInfo() { t_running_info = nullptr; }
};
}  // namespace

bool read_ok(int offset, void* dst, unsigned len) {
    // A short read counts as failure; on a stop request read_dump is not called at all.
    return !info_stopping() && read_dump(offset, dst, len) == static_cast<int>(len);
}

bool command_ok(CommandSector& sector) {
    return !info_stopping() && send_command(sector) == static_cast<int>(kSectorSize);
}

// The Start command goes out only after the entry command succeeded.
bool enter_handheld_mode(uint8_t console) {
    CommandSector entry = command_sector(kHandheldEntryMode, console);
    if (!command_ok(entry))
        return false;
    CommandSector start = command_sector(console, HandheldOperation::Start);
    return command_ok(start);
}

QByteArray local_file_name(const QString& fileName) {
#ifdef Q_OS_WIN
    // Windows gets UTF-8 bytes, other systems the local file-name encoding.
    return fileName.toUtf8();
#else
    return QFile::encodeName(fileName);
#endif
}

QString ReaderThread::text(const char* source) const {
    // The context is the runtime class name, so each reader's own translations apply.
    return QCoreApplication::translate(metaObject()->className(), source);
}

void ReaderThread::log_literal(const QString& line) {
    // The console renders a line as markup when it looks like markup; such a line is escaped and wrapped
    // in a tag, so it is still taken as markup and shows the escaped characters as they are.
    if (Qt::mightBeRichText(line)) {
        emit log(QStringLiteral("<span style=\"white-space:pre-wrap\">") + line.toHtmlEscaped() +
                 QStringLiteral("</span>"));
    } else {
        emit log(line);
    }
}

void ReaderThread::log_device_error(int offset) {
    emit log(text(frame_text::kReadError) + QString::number(static_cast<unsigned>(offset), 16));
}

bool ReaderThread::open_device(std::unique_lock<DeviceLock>& hold, const std::function<bool()>& go_on,
                               bool& gave_up) {
    LockWait wait;
    wait.busy = [this] { log_text(frame_text::kDeviceBusy); };
    wait.go_on = go_on;
    std::string unlocked;
    // lock_waiting is handed the busy logger and go_on to use while it waits.
    bool opened = device_lock().lock_waiting(wait);
    if (opened) {
        // hold adopts the lock, so even when opening the device fails the lock stays held until
        // the caller drops hold.
        hold = std::unique_lock<DeviceLock>(device_lock(), std::adopt_lock);
        opened = open_dump_device(g_drive_letter, nullptr, &unlocked, &wait);
    }
    gave_up = wait.gave_up;
    // Giving up logs nothing here; the caller reports it.
    if (opened || gave_up)
        return opened;
    log_text(frame_text::kNoDevice);
    // unlocked names what the opener could not lock, if anything.
    if (!unlocked.empty())
        log_literal(text(frame_text::kNoLock) + QFile::decodeName(unlocked.c_str()));
    return false;
}

// --- Info ---

void InfoReader::run() {
    const RunningInfo running(this);
    std::unique_lock<DeviceLock> hold;
    bool gave_up = false;
    if (!open_device(
            hold, [this] { return !stop_requested(); }, gave_up))
        return;
    log_text(frame_text::kDeviceInformation);
    log_literal(text(frame_text::kDriverLabel) + QString::fromUtf8(g_volume_label));
    // The identity need not end in a zero byte; strnlen bounds it to the array.
    log_literal(text(frame_text::kFirmware) +
                QString::fromUtf8(reinterpret_cast<const char*>(g_device_id),
                                  static_cast<int>(strnlen(reinterpret_cast<const char*>(g_device_id),
                                                           sizeof g_device_id))));
    log_text(frame_text::kNewLine);
    identify();
}

// prepares_offset only names the address in the error line.
bool InfoReader::command(CommandSector& sector, int prepares_offset) {
    if (command_ok(sector))
        return true;
    log_device_error(prepares_offset);
    return false;
}

bool InfoReader::read(int offset, void* dst, unsigned len) {
    if (read_ok(offset, dst, len))
        return true;
    log_device_error(offset);
    return false;
}

void InfoReader::not_recognised() {
    log_text(frame_text::kNotDetected);
    log_text(frame_text::kSetRomSize);
    log_text(frame_text::kNewLine);
}

void InfoReader::select(void (SelectionHost::*operation)(int), int value) {
    const SelectionHostPointer page = gui;
    QCoreApplication* app = QCoreApplication::instance();
    if (page.isNull() || !app)
        return;  // the window is closed: the program is ending
    // The call runs later on the application object's thread. It applies the value only if the
    // page still exists and still shows this reader's console, so a result arriving after the user
    // switched consoles is dropped.
    QMetaObject::invokeMethod(
        app,
        [page, operation, value, console = console_] {
            SelectionHost* host = page.get();
            if (host && host->shown_console() == console)
                (host->*operation)(value);
        },
        Qt::QueuedConnection);
}

void InfoReader::select_rom_size(int value) {
    select(&SelectionHost::select_rom_size, value);
}
void InfoReader::select_mmc_type(int value) {
    select(&SelectionHost::select_mmc_type, value);
}
void InfoReader::select_ram_size(int value) {
    select(&SelectionHost::select_ram_size, value);
}
void InfoReader::select_ram_type(int value) {
    select(&SelectionHost::select_ram_type, value);
}

// --- Dump ---

void DumpBuffer::Free::operator()(void* block) const {
    std::free(block);
}

// calloc rather than a memset: pages fresh from the system are zero already, and clearing them by hand
// would fault each one in from user space before the first read, which costs as much as the reads.
DumpBuffer::DumpBuffer(size_t size, size_t chunk) {
    // A chunk of 0 counts as 1. The size is rounded up to whole chunks and then to 4096, and an
    // extra 4096 bytes lets data_ start on a boundary. For example, size 100000 with chunk 16384
    // gives 114688, and a block starting 16 bytes past a boundary has data_ 4080 bytes in.
    const size_t unit = chunk ? chunk : 1;
    size_t rounded = (size + unit - 1) / unit * unit;
    rounded = (rounded + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
    block_.reset(std::calloc(rounded + kBufferAlignment, 1));
    // On failure capacity is 0, so any read_chunk with a len above 0 fails its fit test.
    if (!block_) {
        capacity_ = 0;
        return;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(block_.get());
    data_ = static_cast<uint8_t*>(block_.get()) +
            (kBufferAlignment - start % kBufferAlignment) % kBufferAlignment;
    capacity_ = rounded;
}

void DumpReader::run() {
    ended_ = false;
    bool gave_up = false;
    // The device is held until the save lets it go, or to the run's end.
    if (!open_device(
            device_, [this] { return !cancelRequested.load(); }, gave_up)) {
        // gave_up means the wait for the device was canceled.
        if (gave_up)
            end_canceled();
        else
            fail();
    } else {
        dump();
        // A dump() that returned without save or fail ending the run is failed here.
        if (!ended_)
            fail();
    }
    // Releases the device if save has not already done so.
    device_ = std::unique_lock<DeviceLock>();
    end_save();
}

bool DumpReader::go_on() {
    if (!cancelRequested.load())
        return true;
    end_canceled();
    return false;
}

void DumpReader::end_canceled() {
    log_text(frame_text::kCanceled);
    fail();
}

bool DumpReader::delivered(bool ok, int rom_offset) {
    if (ok)
        return true;
    log_device_error(rom_offset);
    fail();
    return false;
}

bool DumpReader::read_chunk(ChunkReader reader, DumpBuffer& buffer, int offset, int len,
                            ChunkPrepare prepare) {
    if (!go_on())
        return false;
    // Checked in size_t so offset plus len cannot overflow. prepare and reader run only when the
    // chunk fits, and any failure is logged at offset and fails the run.
    const bool fits = offset >= 0 && len >= 0 &&
                      static_cast<size_t>(offset) + static_cast<size_t>(len) <= buffer.capacity();
    return delivered(fits && (!prepare || prepare(offset)) && reader(offset, buffer.data() + offset, len),
                     offset);
}

void DumpReader::dump_chunks(const ChunkPlan& plan, ChunkReader reader, DumpBuffer& buffer, int total) {
    progress(1);
    const long long chunk = plan.chunk;
    // Counted in long long so offset + chunk cannot overflow int. With remainder, a last partial
    // chunk is read whole, which the chunk-rounded buffer holds; without it, the tail is skipped.
    // For example, total 40000 in 16384 chunks reads offsets 0, 16384 and 32768 with remainder,
    // but only 0 and 16384 without.
    for (long long offset = 0; plan.remainder ? offset < total : offset + chunk <= total; offset += chunk) {
        if (!read_chunk(reader, buffer, static_cast<int>(offset), plan.chunk, plan.prepare))
            return;
        const long long end = offset + chunk;
        switch (plan.reports) {
            case ChunkProgress::Start:
                progress(static_cast<int>(offset));
                break;
            case ChunkProgress::End:
                progress(static_cast<int>(end));
                break;
            case ChunkProgress::CappedEnd:
                // Clamped so a last chunk ending past INT_MAX still reports a valid int.
                progress(static_cast<int>(std::min<long long>(end, INT_MAX)));
                break;
        }
    }
    // Reached only when every chunk was read; a failed chunk has already failed the run.
    save(buffer);
}

bool DumpReader::command(CommandSector& sector, int rom_offset) {
    return delivered(command_ok(sector), rom_offset);
}

void DumpReader::save(const DumpBuffer& buffer) {
    // The program's end or Cancel came during the last read.
    if (!begin_save()) {
        end_canceled();
        return;
    }
    if (!go_on())
        return;
    // The save is no conversation with the device: a slow one holds up no other run.
    if (device_.owns_lock())
        device_.unlock();
    // Only romSize bytes are written, not the rounded capacity. A size of 0, a missing buffer or a
    // short write counts as a save error.
    const unsigned length = romSize > 0 ? static_cast<unsigned>(romSize) : 0u;
    const bool whole = length <= buffer.capacity() && buffer.data() &&
                       write_local_file(local_file_name(fileName).constData(), buffer.data(), length) ==
                           static_cast<int>(length) &&
                       length > 0;
    if (!whole) {
        log_literal(text(frame_text::kSaveError) + fileName);
        fail();
        return;
    }
    // The CRC covers exactly the bytes written.
    const uint32_t crc = crc32_calc(buffer.data(), length);
    log_literal(text(frame_text::kSaveSuccess) + fileName);
    emit log(text(frame_text::kFileCrc) + QString::number(crc, 16));
    emit set_progress(1, 1);
    // The success path emits error(1) and fail emits error(0); both set ended_, so run does not
    // fail the dump again.
    emit error(1);
    ended_ = true;
}

void DumpReader::fail() {
    emit set_progress(1, 1);
    emit error(0);
    ended_ = true;
}
