// One family's Info against an emulated cartridge whose bus, identity and label come from the fuzzer, with
// a device fault chosen by the fuzzer too. The run must end without a crash or a sanitizer report, emit only
// log lines, and leave the device lock free.
//
// Input: byte 0 the fault, byte 1 its operation number, bytes 2-17 the identity, bytes 18-49 the label
// (each cut at its first zero byte), the rest the bus. With KARVEX_FUZZ_LOG set, the log lines go to stderr
// (to see what an input shows: <target> <input file>).
#include <QObject>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/tab_gui.h"
#include "device/console_code.h"
#include "emulator/rig.h"
#include "readers/readers.h"
#include "tests/fuzz/fuzz_app.h"
#include "tests/fuzz/fuzzed_cartridge.h"

namespace {

#if defined(FUZZ_FAMILY_md)
using Info = mdThreadInfo;
constexpr int kConsole = code_value(ConsoleCode::Md);
#elif defined(FUZZ_FAMILY_sms)
using Info = smsThreadInfo;
constexpr int kConsole = code_value(ConsoleCode::Sms);
#elif defined(FUZZ_FAMILY_msx)
using Info = msxThreadInfo;
constexpr int kConsole = code_value(ConsoleCode::Msx);
#elif defined(FUZZ_FAMILY_sfc)
using Info = sfcThreadInfo;
constexpr int kConsole = code_value(ConsoleCode::Sfc);
#elif defined(FUZZ_FAMILY_gb)
using Info = gbcThreadInfo;
constexpr int kConsole = code_value(ConsoleCode::Gb);
#elif defined(FUZZ_FAMILY_gba)
using Info = gbaThreadInfo;
constexpr int kConsole = code_value(ConsoleCode::Gba);
#else
#error "FUZZ_FAMILY_<family> names the Info reader"
#endif

// The reader's body on the fuzzer's thread, without a thread of its own.
struct DirectInfo : Info {
    using Info::run;
};

constexpr size_t kIdentityAt = 2;
constexpr size_t kLabelAt = kIdentityAt + 16;
constexpr size_t kBusAt = kLabelAt + 32;

std::string text_at(const uint8_t* data, size_t size, size_t at, size_t length) {
    if (at >= size)
        return {};
    const auto* begin = reinterpret_cast<const char*>(data + at);
    const size_t most = std::min(length, size - at);
    return std::string(begin, std::find(begin, begin + most, '\0'));
}

void inject(emu::Device& device, uint8_t fault, uint8_t nth) {
    const emu::FaultPlan plan{1u + nth % 8, (fault & 0x10) != 0};
    switch (fault % 6) {
        case 1:
            device.fail_reads(plan);
            break;
        case 2:
            device.short_reads(plan, nth);
            break;
        case 3:
            device.fail_command_writes(plan);
            break;
        case 4:
            device.unplug_after(1u + nth % 8);
            break;
        case 5:
            device.fail_reads(plan, emu::kIdentityFile);
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TabGui& gui = fuzz::page();
    gui.settings->set_console(kConsole);

    std::vector<uint8_t> bus;
    if (size > kBusAt)
        bus.assign(data + kBusAt, data + size);
    emu::Rig rig(std::make_unique<fuzz::FuzzedCartridge>(std::move(bus)));
    rig.device().set_identity(text_at(data, size, kIdentityAt, 16));
    rig.backend().volume(rig.letter())->label = text_at(data, size, kLabelAt, 32);
    rig.backend().volume(rig.letter())->label_fails = size > 0 && (data[0] & 0x80);
    if (size > 1)
        inject(rig.device(), data[0], data[1]);

    DirectInfo info;
    info.gui = &gui;
    QObject::connect(&info, &ReaderThread::set_progress, [](int, int) {
        std::fprintf(stderr, "an Info emitted set_progress\n");
        std::abort();
    });
    QObject::connect(&info, &ReaderThread::error, [](int) {
        std::fprintf(stderr, "an Info emitted error\n");
        std::abort();
    });
    static const bool print = std::getenv("KARVEX_FUZZ_LOG") != nullptr;
    if (print) {
        QObject::connect(&info, &ReaderThread::log, [](const QString& line) {
            std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        });
    }
    info.run();
    fuzz::deliver_posted();

    if (!device_lock().try_lock()) {
        std::fprintf(stderr, "the Info left the device lock held\n");
        std::abort();
    }
    device_lock().unlock();
    return 0;
}
