// What every reader shares: the run without a device, the device lock, the literal lines, the save path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "device/memory_backend.h"
#include "emulator/gba_cartridge.h"
#include "emulator/md_cartridge.h"
#include "emulator/rig.h"
#include "readers/readers.h"
#include "tests/support/dump_fixture.h"
#include "tests/support/emulator_commands.h"
#include "tests/support/forwarding_backend.h"
#include "tests/support/reader_harness.h"

namespace {

// The twelve readers, one of each.
struct EveryReader {
    // One object per reader, so the tests run each reader through the same case in turn.
    mdThreadInfo md_info;
    smsThreadInfo sms_info;
    msxThreadInfo msx_info;
    sfcThreadInfo sfc_info;
    gbcThreadInfo gb_info;
    gbaThreadInfo gba_info;
    mdThreadDump md;
    smsThreadDump sms;
    msxThreadDump msx;
    sfcThreadDump sfc;
    gbcThreadDump gb;
    gbaThreadDump gba;

    // Returned as ReaderThread* because the tests only run them.
    std::vector<ReaderThread*> infos() {
        return {&md_info, &sms_info, &msx_info, &sfc_info, &gb_info, &gba_info};
    }
    // Returned as DumpReader* so the tests can set fileName and romSize.
    std::vector<DumpReader*> dumps() { return {&md, &sms, &msx, &sfc, &gb, &gba}; }
    // The six Infos first, then the six Dumps: twelve in all.
    std::vector<ReaderThread*> all() {
        std::vector<ReaderThread*> readers = infos();
        for (DumpReader* dump : dumps())
            readers.push_back(dump);
        return readers;
    }
};

class NoDevice : public ::testing::Test {
protected:
    // Clears the global drive letter so no earlier test's device is found.
    void SetUp() override { g_drive_letter = 0; }
    // Declared before installed, so the backend is built first and outlives its installation.
    platform::MemoryBackend backend;
    platform::ScopedBackend installed{backend};
};

// Without a device, each Info sends this single log signal and nothing else.
TEST_F(NoDevice, EveryInfoLogsOneLine) {
    EveryReader readers;
    for (ReaderThread* reader : readers.infos()) {
        const test::ReaderRecord record = test::run_reader(*reader);
        EXPECT_EQ(record.signals_, QStringList{"log:Can not open dump device."})
            << reader->metaObject()->className();
    }
}

// Without a device, each Dump logs the same line, then progress 1,1 and result 0, and leaves no
// file.
TEST_F(NoDevice, EveryDumpFailsWithoutAFile) {
    QTemporaryDir dir;
    EveryReader readers;
    for (DumpReader* reader : readers.dumps()) {
        reader->fileName = dir.filePath("out.bin");
        reader->romSize = 131072;
        const test::ReaderRecord record = test::run_reader(*reader);
        EXPECT_EQ(record.signals_, (QStringList{"log:Can not open dump device.", "progress:1,1", "error:0"}))
            << reader->metaObject()->className();
        EXPECT_FALSE(QFile::exists(reader->fileName));
    }
}

// A device whose drive cannot be locked is not talked to: the run ends as without a device and names the
// lock it could not have.
TEST(UnlockableDevice, EveryReaderEndsWithoutACommandOrARead) {
    // Must name the same path that refuse_lock is given below.
    const QString lock_line = "log:Can not lock the device: /media/ORVANE";
    QTemporaryDir dir;
    EveryReader readers;
    for (ReaderThread* reader : readers.all()) {
        SCOPED_TRACE(reader->metaObject()->className());
        // A fresh rig for each reader, so traffic and the refused lock never carry over.
        emu::Rig rig(std::make_unique<emu::MdCartridge>(emu::pattern_rom(128 * 1024)));
        rig.backend().refuse_lock(rig.letter(), "/media/ORVANE");
        QStringList expected = {"log:Can not open dump device.", lock_line};
        // Dumps get a file and a size, and two more expected signals after the lock line.
        DumpReader* dump = qobject_cast<DumpReader*>(reader);
        if (dump) {
            dump->fileName = dir.filePath("out.bin");
            dump->romSize = 131072;
            expected << "progress:1,1"
                     << "error:0";
        }
        const test::ReaderRecord record = test::run_reader(*reader);
        EXPECT_EQ(record.signals_, expected);
        // Only the search read reaches the device: no command and no data read follow the refused
        // lock.
        EXPECT_EQ(rig.device().trace(), std::vector<std::string>{"read O-DRIVER.DMP 0x8000 2048"})
            << "the search alone";
        if (dump) {
            EXPECT_FALSE(QFile::exists(dump->fileName));
        }
    }
}

// Whether a thread other than the caller's could take the device lock now.
bool device_lock_free() {
    bool free = false;
    std::thread([&free] {
        free = device_lock().try_lock();
        if (free)
            device_lock().unlock();
    }).join();
    return free;
}

// Another backend's device, whose saves wait until released. At each read of the data file, notes whether
// the device lock was free.
class HeldSaves : public test::ForwardingBackend {
public:
    using ForwardingBackend::ForwardingBackend;

    // Checks the lock before taking mutex_, so the check never waits on this backend's own mutex.
    long read_uncached(const char* path, uint32_t offset, void* buf, size_t len) override {
        if (std::strstr(path, "DUMP.ROM")) {
            const bool free = device_lock_free();
            std::lock_guard<std::mutex> hold(mutex_);
            lock_free_at_reads_.push_back(free);
        }
        return ForwardingBackend::read_uncached(path, offset, buf, len);
    }
    // Each save counts itself, wakes wait_saving, and blocks until release. The inner scope ends
    // before forwarding, so mutex_ is not held during the real save.
    bool save_local_file(const char* path, const void* buf, size_t len) override {
        {
            std::unique_lock<std::mutex> hold(mutex_);
            ++saving_;
            changed_.notify_all();
            changed_.wait(hold, [this] { return released_; });
        }
        return ForwardingBackend::save_local_file(path, buf, len);
    }

    // Until a save waits; false when none came.
    bool wait_saving() {
        std::unique_lock<std::mutex> hold(mutex_);
        // Returns the predicate's value, false after 60 seconds with no save.
        return changed_.wait_for(hold, std::chrono::seconds(60), [this] { return saving_ > 0; });
    }
    void release() {
        std::lock_guard<std::mutex> hold(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<bool> lock_free_at_reads() {
        std::lock_guard<std::mutex> hold(mutex_);
        return lock_free_at_reads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int saving_ = 0;
    bool released_ = false;
    std::vector<bool> lock_free_at_reads_;
};

// A Dump holds the device from its search through its last read and lets it go before the save: an Info
// started while the save hangs gets the device and ends.
TEST(DeviceLock, ADumpLetsTheDeviceGoBeforeItsSave) {
    // With one data read per 32768 bytes, 262144 bytes make the 8 reads checked below.
    constexpr int kSize = 262144;
    const std::vector<uint8_t> rom = emu::pattern_rom(kSize);
    emu::Rig rig(std::make_unique<emu::GbaCartridge>(rom));
    HeldSaves held(rig.backend());
    platform::ScopedBackend installed(held);
    QTemporaryDir dir;

    gbaThreadDump dump;
    dump.fileName = dir.filePath("game.gba");
    dump.romSize = kSize;
    // The error signal carries the run's result; 1 is expected for a good Dump.
    QSignalSpy results(&dump, &ReaderThread::error);
    dump.start();
    // Blocks until the Dump sits in its save. The reads recorded up to then are all of them.
    const bool saving = held.wait_saving();
    const std::vector<bool> at_reads = held.lock_free_at_reads();

    gbaThreadInfo info;
    QSignalSpy lines(&info, &ReaderThread::log);
    bool info_ended = false;
    // The Info starts only when the Dump is blocked in its save. It can end within 20 seconds only
    // if the device lock was let go before the save.
    if (saving) {
        info.start();
        info_ended = info.wait(QDeadlineTimer(20000));
    }
    // Released before any wait or assert, so the Dump's thread can finish and a failing assert
    // never leaves it blocked.
    held.release();
    ASSERT_TRUE(dump.wait(QDeadlineTimer(60000)));
    // When the Info never started, wait returns true at once.
    ASSERT_TRUE(info.wait(QDeadlineTimer(60000)));

    ASSERT_TRUE(saving) << "the Dump never saved";
    EXPECT_EQ(at_reads.size(), static_cast<size_t>(kSize / 32768));
    EXPECT_THAT(at_reads, ::testing::Each(false)) << "another run could take the device during a read";
    EXPECT_TRUE(info_ended) << "the Info waited for the Dump's save";
    ASSERT_FALSE(lines.isEmpty());
    // A started Info's first log line is this heading.
    EXPECT_EQ(lines.first().value(0).toString(), "--Device information--");
    EXPECT_EQ(results.count(), 1);
    EXPECT_EQ(results.value(0).value(0).toInt(), 1);
    EXPECT_TRUE(test::file_bytes(dump.fileName) ==
                QByteArray(reinterpret_cast<const char*>(rom.data()), kSize));
}

// A reader started again without the page's clear, as the benchmark starts one: each run saves the whole
// cartridge, and a stop during a read still cancels that run's save.
TEST(DumpRuns, EachRunLeavesItsReaderReadyForTheNext) {
    constexpr int kSize = 131072;
    const std::vector<uint8_t> rom = emu::pattern_rom(kSize);
    emu::Rig rig(std::make_unique<emu::GbaCartridge>(rom));
    QTemporaryDir dir;
    const QByteArray whole(reinterpret_cast<const char*>(rom.data()), kSize);

    gbaThreadDump dump;
    dump.romSize = kSize;
    // The same reader runs three times with only fileName changed; each run must save the whole
    // ROM.
    for (const char* name : {"first.gba", "second.gba", "third.gba"}) {
        SCOPED_TRACE(name);
        dump.fileName = dir.filePath(name);
        const test::ReaderRecord record = test::run_reader(dump);
        EXPECT_EQ(record.results(), std::vector<int>{1});
        EXPECT_TRUE(test::file_bytes(dump.fileName) == whole);
    }

    // Stops the reader at every data read. The run must log "Dump canceled.", return 0 and leave
    // no file.
    rig.device().set_observer([&dump](const emu::Event& event) {
        if (event.kind == emu::EventKind::read && event.file == emu::kDataFile)
            dump.request_stop();
    });
    dump.fileName = dir.filePath("stopped.gba");
    const test::ReaderRecord stopped = test::run_reader(dump);
    EXPECT_TRUE(stopped.lines().contains("Dump canceled.")) << stopped.signals_.join('\n').toStdString();
    EXPECT_EQ(stopped.results(), std::vector<int>{0});
    EXPECT_FALSE(QFile::exists(dump.fileName));
}

TEST(SavePath, IsTheFileSystemEncoding) {
    // A path with non-ASCII characters; local_file_name must give the same bytes as
    // QFile::encodeName.
    const QString name = QString::fromUtf8("/tmp/d\xC3\xBCmp \xE6\xBC\xA2.md");
    EXPECT_EQ(local_file_name(name), QFile::encodeName(name));
}

}  // namespace
