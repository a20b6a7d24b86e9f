#pragma once
// A cartridge reader in memory for page-level tests: its three files on a removable volume, a data file
// whose reads can be held or made to fail, the traffic of both device files by thread, and a driver for the
// page's save dialog.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/console.h"
#include "device/device_link.h"
#include "device/memory_backend.h"
#include "emulator/forge_crc32.h"
#include "tests/app/qt_print.h"

namespace apptest {

// Who touched the device, in order: "read <offset>" of the data file or "command" for the command file.
struct Traffic {
    struct Access {
        QThread* thread;
        std::string what;
    };
    void add(std::string what) {
        std::lock_guard<std::mutex> hold(mutex);
        accesses.push_back({QThread::currentThread(), std::move(what)});
    }
    std::vector<Access> all() {
        std::lock_guard<std::mutex> hold(mutex);
        return accesses;
    }
    std::mutex mutex;
    std::vector<Access> accesses;
};

class CommandFile : public platform::VolumeFile {
public:
    explicit CommandFile(std::shared_ptr<Traffic> traffic) : traffic_(std::move(traffic)) {}
    long read(uint32_t, void*, size_t) override { return -1; }
    long write(const void*, size_t len) override {
        traffic_->add("command");
        return static_cast<long>(len);
    }

private:
    std::shared_ptr<Traffic> traffic_;
};

// The cartridge bus: the ROM's bytes. While held, a read waits at the gate until release().
class DataFile : public platform::VolumeFile {
public:
    DataFile(std::vector<uint8_t> rom, std::shared_ptr<Traffic> traffic)
        : rom_(std::move(rom)), traffic_(std::move(traffic)) {}

    long read(uint32_t offset, void* buf, size_t len) override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ++waiting_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !held_; });
            --waiting_;
            if (offset == fail_at_)
                return -1;
        }
        traffic_->add("read " + std::to_string(offset));
        std::memset(buf, 0, len);
        if (offset >= rom_.size())
            return 0;
        const size_t count = std::min(len, rom_.size() - offset);
        std::memcpy(buf, rom_.data() + offset, count);
        return static_cast<long>(count);
    }
    long write(const void*, size_t) override { return -1; }

    void hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // Until a read waits at the gate; false when none came.
    bool wait_held() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return waiting_ > 0; });
    }
    void fail_at(uint32_t offset) {
        std::lock_guard<std::mutex> lock(mutex_);
        fail_at_ = offset;
    }

private:
    const std::vector<uint8_t> rom_;
    std::shared_ptr<Traffic> traffic_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int waiting_ = 0;
    uint32_t fail_at_ = UINT32_MAX;
};

inline std::vector<uint8_t> patterned_rom(size_t size) {
    std::vector<uint8_t> rom(size);
    for (size_t i = 0; i < size; ++i)
        rom[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    return rom;
}

// The console's paragraphs. The rule "<hr><br>" takes three (an empty one, the rule, the line break);
// it shows as one line "<hr>".
inline QStringList log_lines(const Console& console) {
    QStringList lines;
    for (QTextBlock block = console.document()->begin(); block.isValid(); block = block.next()) {
        if (!block.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) {
            lines << block.text();
            continue;
        }
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        lines << "<hr>";
        block = block.next();
        if (!block.isValid())
            break;
        if (block.text() != QString(QChar(0x2028)))
            lines << block.text();
    }
    return lines;
}

// What the page's save dialog offered.
struct DialogSeen {
    bool shown = false;
    QString caption;
    QStringList filters;
    QString directory;
};

// Answers the next modal save dialog: accepted with name, or cancelled when name is empty.
inline std::shared_ptr<DialogSeen> answer_save_dialog(const QString& name) {
    auto seen = std::make_shared<DialogSeen>();
    auto answer = std::make_shared<std::function<void()>>();
    *answer = [seen, name, answer] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(1, *answer);
            return;
        }
        seen->shown = true;
        seen->caption = dialog->windowTitle();
        seen->filters = dialog->nameFilters();
        seen->directory = dialog->directory().absolutePath();
        if (name.isEmpty()) {
            dialog->reject();
        } else {
            dialog->selectFile(name);
            static_cast<QDialog*>(dialog)->accept();  // QFileDialog's own override is protected
        }
        *answer = nullptr;  // ends the cycle through the captured pointer
    };
    QTimer::singleShot(0, *answer);
    return seen;
}

// Delivers what the readers posted to the GUI thread.
inline void deliver() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// An Orvane device at G: with the MD identity and a ROM on its bus.
class DeviceTest : public ::testing::Test {
protected:
    // key_crc, when given, is forged into the first 8 KB (the MD game table's key block).
    explicit DeviceTest(size_t rom_size = 524288, std::string label = "ORVANE", uint32_t key_crc = 0) {
        g_drive_letter = 0;
        rom = patterned_rom(rom_size);
        if (key_crc)
            emu::forge_crc32(rom.data(), 8192, 8188, key_crc);
        data = std::make_shared<DataFile>(rom, traffic);
        platform::Volume volume;
        volume.label = std::move(label);
        std::vector<uint8_t> identity(kIdentityOffset + kIdentityLength);
        std::memcpy(identity.data() + kIdentityOffset, "GEN_PCB02_FW310", 16);
        volume.files["O-DRIVER.DMP"] = std::make_shared<platform::BytesFile>(identity);
        volume.files["DUMP.ROM"] = data;
        volume.files["CMD.CMD"] = std::make_shared<CommandFile>(traffic);
        backend.add_volume('G', std::move(volume));
    }

    QString out(const char* name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    std::vector<uint8_t> rom;
    std::shared_ptr<Traffic> traffic = std::make_shared<Traffic>();
    std::shared_ptr<DataFile> data;
    platform::MemoryBackend backend;
    platform::ScopedBackend installed{backend};
};

}  // namespace apptest
