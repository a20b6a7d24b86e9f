// The program as main runs it, driven as a user would: GBA, 512 Mbit, Dump to the given file, and the window
// closed the given time after the Dump started.
//
//   karvex_driver close|escape|quit <delay ms> <file> [hung|saving]
//
// close: the window's close button; escape: the Escape key; quit: the event loop ends.
// hung: the device is one held in memory whose data file never answers a read; the delay then counts from
// the start of that read.
// saving: the delay counts from the start of the save.
// The Dump's log lines go to standard output as the reader emits them.
#include <QApplication>
#include <QMetaObject>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/settings.h"
#include "app/tab_dialog.h"
#include "app/tab_gui.h"
#include "device/device_link.h"
#include "device/memory_backend.h"
#include "device/platform.h"
#include "readers/readers.h"
#include "tests/support/forwarding_backend.h"
#include "tests/support/save_dialog.h"

namespace {

constexpr int kRomSize = 64 << 20;
constexpr int kGbaButton = 5;

// Calls entered as a read begins, and never answers it.
class HungFile : public platform::VolumeFile {
public:
    explicit HungFile(std::function<void()> entered) : entered_(std::move(entered)) {}
    long read(uint32_t, void*, size_t) override {
        entered_();
        std::unique_lock<std::mutex> lock(mutex_);
        never_.wait(lock, [] { return false; });
        return -1;
    }
    long write(const void*, size_t) override { return -1; }

private:
    const std::function<void()> entered_;
    std::mutex mutex_;
    std::condition_variable never_;
};

// The native backend, which calls entered as a save begins.
class SaveWatch : public test::ForwardingBackend {
public:
    explicit SaveWatch(std::function<void()> entered)
        : ForwardingBackend(platform::native()), entered_(std::move(entered)) {}
    bool save_local_file(const char* path, const void* buf, size_t len) override {
        entered_();
        return ForwardingBackend::save_local_file(path, buf, len);
    }

private:
    const std::function<void()> entered_;
};

platform::Volume hung_device(std::function<void()> entered) {
    platform::Volume volume;
    volume.label = "HUNG";
    std::vector<uint8_t> identity(kIdentityOffset + kIdentityLength);
    std::memcpy(identity.data() + kIdentityOffset, "GBA_PCB01_FW310", 16);
    volume.files["O-DRIVER.DMP"] = std::make_shared<platform::BytesFile>(identity);
    volume.files["CMD.CMD"] = std::make_shared<platform::BytesFile>();
    volume.files["DUMP.ROM"] = std::make_shared<HungFile>(std::move(entered));
    return volume;
}

int usage() {
    std::fputs("usage: karvex_driver close|escape|quit <delay ms> <file> [hung|saving]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5)
        return usage();
    const std::string how = argv[1];
    const int delay = std::atoi(argv[2]);
    const QString file = QString::fromLocal8Bit(argv[3]);
    const std::string when = argc == 5 ? argv[4] : "";
    const bool hung = when == "hung";
    const bool saving = when == "saving";
    if ((how != "close" && how != "escape" && how != "quit") || (argc == 5 && !hung && !saving))
        return usage();

    std::function<void()> close_window;
    const auto close_later = [&close_window, delay] { QTimer::singleShot(delay, close_window); };

    const auto close_after_entered = [&close_later] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), close_later, Qt::QueuedConnection);
    };
    platform::MemoryBackend memory;
    SaveWatch watch(close_after_entered);
    std::unique_ptr<platform::ScopedBackend> installed;
    if (hung) {
        memory.add_volume('G', hung_device(close_after_entered));
        installed = std::make_unique<platform::ScopedBackend>(memory);
    } else if (saving) {
        installed = std::make_unique<platform::ScopedBackend>(watch);
    }

    int program_argc = 1;
    return run_program(program_argc, argv, [&](TabDialog& dialog) {
        close_window = [&dialog, how] {
            if (how == "close")
                dialog.close();
            else if (how == "escape")
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                QCoreApplication::quit();
        };
        auto* page = qobject_cast<TabGui*>(dialog.tabs->widget(0));
        dialog.buttons[kGbaButton]->click();
        page->settings->select_rom_size(kRomSize);
        // Every line of the Dump, also those after the window closed, on standard output.
        QObject::connect(
            page->gbaDump, &ReaderThread::log, page->gbaDump,
            [](const QString& line) {
                std::printf("%s\n", line.toLocal8Bit().constData());
                std::fflush(stdout);
            },
            Qt::DirectConnection);
        QTimer::singleShot(0, [&close_later, page, hung, saving, file] {
            QTimer::singleShot(0, [file] { test::accept_save_dialog(file); });
            page->dumpButton->click();
            if (!hung && !saving)
                close_later();
        });
    });
}
