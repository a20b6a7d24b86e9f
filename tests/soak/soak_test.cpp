// 2,000 operations through the dump page with the emulated device: an Info and a Dump of each family in
// turn, on small ROMs. Every Dump saves the ROM with its CRC, the log keeps every line from the start, and
// the process's memory beyond the log stays flat after the first hundred operations.
#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/families.h"
#include "app/tab_gui.h"
#include "emulator/gb_cartridge.h"
#include "emulator/gba_cartridge.h"
#include "emulator/md_cartridge.h"
#include "emulator/msx_cartridge.h"
#include "emulator/rig.h"
#include "emulator/sfc_cartridge.h"
#include "emulator/sms_cartridge.h"
#include "readers/readers.h"
#include "tests/app/page_fixture.h"
#include "tests/app/qt_print.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define KARVEX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KARVEX_ASAN 1
#endif
#endif

#ifdef KARVEX_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

constexpr int kOperations = 2000;
constexpr int kWarmUp = 100;
// What the heap may grow by beyond the log between the hundredth operation and the last; a leak of 1 KB an
// operation goes past it.
constexpr long long kFlatBytes = 1 << 20;

long long heap_in_use() {
#ifdef KARVEX_ASAN
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
#endif
}

struct Family {
    const FamilyRow* row;
    std::vector<uint8_t> rom;
    std::function<std::unique_ptr<emu::Cartridge>(const std::vector<uint8_t>&)> make;
    int mmcType;
};

template <typename Model, typename... Args>
std::function<std::unique_ptr<emu::Cartridge>(const std::vector<uint8_t>&)> model(Args... args) {
    return [=](const std::vector<uint8_t>& rom) { return std::make_unique<Model>(rom, args...); };
}

long rss_kb() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// The console's paragraphs from number `from` on.
QStringList paragraphs_from(const Console& console, int from) {
    QStringList out;
    for (QTextBlock block = console.document()->findBlockByNumber(from); block.isValid();
         block = block.next())
        out << block.text();
    return out;
}

// What a log takes on the heap: a console of its own with the same paragraphs.
long long log_cost(const Console& console) {
    const long long before = heap_in_use();
    auto copy = std::make_unique<Console>();
    for (QTextBlock block = console.document()->begin(); block.isValid(); block = block.next())
        copy->output(block.text());
    return heap_in_use() - before;
}

// A running digest of lines, so that the whole log can be checked without a second copy of it: each line's
// CRC-32 chained into the one before.
struct Digest {
    void add(const QString& line) {
        const QByteArray bytes = line.toUtf8();
        const uint32_t own = crc32_calc(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                        static_cast<unsigned>(bytes.size()));
        uint8_t chain[8];
        std::memcpy(chain, &crc, 4);
        std::memcpy(chain + 4, &own, 4);
        crc = crc32_calc(chain, sizeof chain);
        ++count;
    }
    bool operator==(const Digest& other) const { return crc == other.crc && count == other.count; }
    uint32_t crc = 0;
    long count = 0;
};

TEST(Soak, TwoThousandOperationsThroughThePage) {
    const std::vector<Family> families = {
        {find_family(code_value(ConsoleCode::Md)), emu::MdCartridge::sample(128u << 10),
         model<emu::MdCartridge>(), 0},
        {find_family(code_value(ConsoleCode::Sms)), emu::SmsCartridge::sample(64u << 10),
         model<emu::SmsCartridge>(), 0},
        {find_family(code_value(ConsoleCode::Msx)), emu::MsxCartridge::sample(emu::MsxMapper::plain),
         model<emu::MsxCartridge>(emu::MsxMapper::plain), 0},
        {find_family(code_value(ConsoleCode::Sfc)), emu::SfcCartridge::sample(emu::SfcMap::lorom),
         model<emu::SfcCartridge>(emu::SfcMap::lorom), 1},
        {find_family(code_value(ConsoleCode::Gb)),
         emu::GbCartridge::sample(emu::GbCartridge::Mbc::mbc1, 64u << 10),
         model<emu::GbCartridge>(emu::GbCartridge::Mbc::mbc1), 1},
        {find_family(code_value(ConsoleCode::Gba)), emu::GbaCartridge::sample(64u << 10),
         model<emu::GbaCartridge>(), 0},
    };

    QTemporaryDir dir;
    const QString path = dir.filePath("soak.bin");
    emu::Rig rig;
    TabGui page;
    Digest logged;
    for (const QString& line : paragraphs_from(*page.console, 0))
        logged.add(line);

    long rss_warm = 0;
    long long heap_warm = 0;
    long long log_warm = 0;
    for (int op = 0; op < kOperations; ++op) {
        SCOPED_TRACE("operation " + std::to_string(op));
        const Family& family = families[(op / 2) % families.size()];
        const bool dump = op % 2 == 1;
        const int start = page.console->document()->blockCount();
        if (!dump) {
            page.set_console(family.row->code_value());
            rig.device().set_cartridge(family.make(family.rom));
            page.infoButton->click();
            family.row->readers.page_info(page)->wait();
        } else {
            page.settings->romSize = static_cast<int>(family.rom.size());
            page.settings->mmcType = family.mmcType;
            apptest::answer_save_dialog(path);
            page.dumpButton->click();
            family.row->readers.page_dump(page)->wait();
        }
        apptest::deliver();

        const QStringList added = paragraphs_from(*page.console, start);
        for (const QString& line : added)
            logged.add(line);
        const QString text = added.join('\n');
        ASSERT_FALSE(text.contains("error") || text.contains("Can not open dump device."))
            << text.toStdString();
        if (dump) {
            const uint32_t crc = crc32_calc(family.rom.data(), static_cast<unsigned>(family.rom.size()));
            ASSERT_TRUE(text.contains("Save file success." + path)) << text.toStdString();
            ASSERT_TRUE(text.contains("File CRC: 0x" + QString::number(crc, 16) + "\n>Success!"))
                << text.toStdString();
            QFile saved(path);
            ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
            const QByteArray bytes = saved.readAll();
            ASSERT_EQ(crc32_calc(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                 static_cast<unsigned>(bytes.size())),
                      crc);
            saved.remove();
        }
        // The emulator's own record would grow with every operation; it is no part of the program.
        rig.device().clear_traffic();
        rig.backend().clear_examined();
        if (op + 1 == kWarmUp) {
            rss_warm = rss_kb();
            heap_warm = heap_in_use();
            log_warm = log_cost(*page.console);
        }
    }
    const long rss_end = rss_kb();

    // Every line from the start is still there, in order.
    Digest now;
    for (const QString& line : paragraphs_from(*page.console, 0))
        now.add(line);
    EXPECT_EQ(now.count, logged.count);
    EXPECT_TRUE(now == logged) << "the log lost or changed lines";

    // Without its log, the page takes what it took after the warm-up without its log then.
    const int paragraphs = page.console->document()->blockCount();
    delete page.console;  // the test's last use of the page's log
    page.console = nullptr;
    apptest::deliver();
    const long long grown = heap_in_use() - (heap_warm - log_warm);
    std::printf(
        "heap beyond the log: %lld bytes after %d operations, %lld after %d (%d paragraphs of log); "
        "resident: %ld KB, %ld KB\n",
        heap_warm - log_warm, kWarmUp, heap_warm - log_warm + grown, kOperations, paragraphs, rss_warm,
        rss_end);
    EXPECT_LT(grown, kFlatBytes);
}

}  // namespace
