// Every failure path of the readers, one row each, run through the dump page with the emulated device:
// what the user sees in the log, that no file that looks complete is left behind, and that the page is idle
// and the same operation works again once the fault is gone.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/families.h"
#include "app/tab_gui.h"
#include "device/console_code.h"
#include "emulator/cartridge_factory.h"
#include "emulator/md_cartridge.h"
#include "emulator/rig.h"
#include "readers/readers.h"
#include "tests/app/page_fixture.h"
#include "tests/app/qt_print.h"

namespace {

using apptest::answer_save_dialog;
using apptest::deliver;
using apptest::log_lines;

// A family as the matrix drives it: its cartridge model, and a Dump of the whole sample ROM.
struct Family {
    const char* console;  // the emulator's name
    const char* mapper;   // the model's mapper
    int code;
    int mmcType;
    bool infoFirst;  // the Dump reads in the mode that an Info left
};

const Family kMd = {"md", "", code_value(ConsoleCode::Md), 0, true};
const Family kSms = {"sms", "", code_value(ConsoleCode::Sms), 0, false};
const Family kMsx = {"msx", "ascii8", code_value(ConsoleCode::Msx), 4, true};
const Family kSfc = {"sfc", "lorom", code_value(ConsoleCode::Sfc), 1, false};
const Family kGb = {"gb", "mbc1", code_value(ConsoleCode::Gb), 1, false};
const Family kGba = {"gba", "", code_value(ConsoleCode::Gba), 0, false};

// The page's readers of a family.
struct Readers {
    InfoReader* info;
    DumpReader* dump;
};

Readers readers_of(TabGui& page, int code) {
    const FamilyReaders& readers = find_family(code)->readers;
    return {readers.page_info(page), readers.page_dump(page)};
}

enum class Op { info, dump };

// What a row changes before its operation runs, and takes back before the operation runs again.
struct Fault {
    std::function<void(emu::Device&, ReaderThread&)> set;
    std::function<void(emu::Device&)> clear;
};

void clear_device_faults(emu::Device& device) {
    device.clear_faults();
    device.set_observer(nullptr);
}

Fault none() {
    return {[](emu::Device&, ReaderThread&) {}, [](emu::Device&) {}};
}

Fault device_fault(std::function<void(emu::Device&)> set) {
    return {[set](emu::Device& device, ReaderThread&) { set(device); }, clear_device_faults};
}

Fault identity(const std::string& text) {
    return {[text](emu::Device& device, ReaderThread&) { device.set_identity(text); },
            [](emu::Device& device) { device.set_identity("GEN_PCB02_FW310"); }};
}

Fault missing_identity_file() {
    return {[](emu::Device& d, ReaderThread&) { d.remove_identity_file(); },
            [](emu::Device& d) { d.set_identity_file_size(emu::kIdentityFileSize); }};
}

// The effect of the Cancel button (the slot it is connected to), as the nth read of the data file starts.
Fault cancel_at_read(unsigned nth) {
    return {[nth](emu::Device& device, ReaderThread& reader) {
                auto seen = std::make_shared<unsigned>(0);
                device.set_observer([&reader, seen, nth](const emu::Event& event) {
                    if (event.kind == emu::EventKind::read && event.file == emu::kDataFile && ++*seen == nth)
                        reader.canceled();
                });
            },
            clear_device_faults};
}

// A save that the disk cannot hold: the file size limit makes the write fail part way, as a full disk does.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, handler_);
    }

private:
    void (*handler_)(int);
    rlimit saved_{};
};

struct Row {
    const char* name;
    const Family* family;
    Op op;
    Fault fault;
    QStringList lines;        // what the operation logs after the device lines; "<path>" is the save path
    bool folderGoes = false;  // the folder chosen in the save dialog is removed as the Dump starts reading
    bool fullDisk = false;
    int mmcType = -1;     // the Dump's mapper value; -1: the family's
    size_t romBytes = 0;  // the sample ROM cut to this size; 0: the whole sample
};

const QString kPath = "<path>";
const QStringList kNoDevice = {"Can not open dump device."};
const QStringList kFailure = {">Operation failure.", "<hr>"};
const QStringList kSuccess = {">Success!", "<hr>"};

// Enabled state of Info, Dump, Flash, Read SRAM, Write SRAM and Cancel.
std::vector<bool> buttons(const TabGui& page) {
    std::vector<bool> out;
    for (QPushButton* b : {page.infoButton, page.dumpButton, page.flashButton, page.readSramButton,
                           page.writeSramButton, page.cancelButton})
        out.push_back(b->isEnabled());
    return out;
}
const std::vector<bool> kIdle = {true, true, true, true, true, false};

// The lines after the Info's device lines and the blank line that ends them (two empty paragraphs).
QStringList after_device_lines(const QStringList& lines) {
    if (lines.value(0) != "--Device information--")
        return lines;
    int at = lines.indexOf("");
    if (at < 0)
        return lines;
    while (at < lines.size() && lines[at].isEmpty())
        ++at;
    return lines.mid(at);
}

class FaultMatrix : public ::testing::Test {
protected:
    // Runs the row's operation through the page (a Dump saves to path); returns the lines it logged.
    QStringList run(const Row& row, const QString& path) {
        const Readers r = readers_of(page, row.family->code);
        const int start = log_lines(*page.console).size();
        if (row.op == Op::info) {
            page.infoButton->click();
            r.info->wait();
        } else {
            page.settings->romSize = static_cast<int>(rom.size());
            page.settings->mmcType = row.mmcType < 0 ? row.family->mmcType : row.mmcType;
            std::unique_ptr<FileSizeLimit> limit;
            if (row.fullDisk)
                limit = std::make_unique<FileSizeLimit>(rom.size() / 2);
            answer_save_dialog(path);
            page.dumpButton->click();
            r.dump->wait();
        }
        deliver();
        return log_lines(*page.console).mid(start);
    }

    void check(const Row& row) {
        SCOPED_TRACE(row.name);
        std::string error;
        // The MD rows count the four chunks of a 512 KB cartridge; the MD sample is 256 KB.
        rom = row.family == &kMd ? emu::MdCartridge::sample(512u << 10)
                                 : emu::sample_rom(row.family->console, row.family->mapper, error);
        ASSERT_FALSE(rom.empty()) << error;
        if (row.romBytes)
            rom.resize(row.romBytes);
        emu::Rig rig(emu::make_cartridge(row.family->console, row.family->mapper, rom, error));
        page.set_console(row.family->code);
        const Readers r = readers_of(page, row.family->code);
        if (row.op == Op::dump && row.family->infoFirst) {
            page.infoButton->click();
            r.info->wait();
            deliver();
        }
        ReaderThread& reader = row.op == Op::info ? static_cast<ReaderThread&>(*r.info) : *r.dump;

        row.fault.set(rig.device(), reader);
        QString failed = dir.filePath("failed.bin");
        if (row.folderGoes) {
            const QString folder = dir.filePath("gone");
            ASSERT_TRUE(QDir().mkpath(folder));
            failed = folder + "/failed.bin";
            rig.device().set_observer([folder](const emu::Event&) { QDir(folder).removeRecursively(); });
        }
        const QStringList lines = run(row, failed);
        QStringList expected;
        for (const QString& line : row.lines)
            expected << QString(line).replace(kPath, failed);
        if (row.op == Op::info) {
            EXPECT_EQ(after_device_lines(lines), expected);
        } else {
            EXPECT_EQ(lines, QStringList({"Reading data from ROM to file:", failed}) + expected + kFailure);
            EXPECT_FALSE(QFile::exists(failed)) << "a failed dump leaves no file";
        }
        EXPECT_EQ(buttons(page), kIdle);
        EXPECT_EQ(page.progress->value(), 0);
        EXPECT_EQ(page.progress->maximum(), 1);

        // The same operation once the fault is gone.
        row.fault.clear(rig.device());
        rig.device().set_observer(nullptr);
        Row again = row;
        again.fullDisk = false;
        again.folderGoes = false;
        again.mmcType = -1;
        const QString path = dir.filePath("again.bin");
        const QStringList next = run(again, path);
        EXPECT_FALSE(next.join('\n').contains("error")) << next.join('\n').toStdString();
        if (row.op == Op::info) {
            EXPECT_EQ(next.value(0), "--Device information--");
        } else {
            EXPECT_EQ(next.mid(next.size() - 2), kSuccess);
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(),
                      QByteArray(reinterpret_cast<const char*>(rom.data()), static_cast<int>(rom.size())));
            file.remove();
        }
        EXPECT_EQ(buttons(page), kIdle);
    }

    QTemporaryDir dir;
    TabGui page;  // one page for every row: each row leaves it for the next
    std::vector<uint8_t> rom;
};

TEST_F(FaultMatrix, TheFrame) {
    const Row rows[] = {
        {"a failing command",
         &kMd,
         Op::info,
         device_fault([](emu::Device& d) {
             d.fail_command_writes({1, false});
         }),
         {"Device read error at 0x0"}},
        {"a failing read",
         &kMd,
         Op::dump,
         device_fault([](emu::Device& d) {
             d.fail_reads({2, true});
         }),
         {"Device read error at 0x20000"}},
        {"a short read",
         &kMd,
         Op::dump,
         device_fault([](emu::Device& d) {
             d.short_reads({3, true}, 4096);
         }),
         {"Device read error at 0x40000"}},
        {"the device unplugged mid-run",
         &kMd,
         Op::dump,
         // Gone after the identity read, the select and the first two chunks.
         {[](emu::Device& d, ReaderThread&) { d.unplug_after(4); }, [](emu::Device& d) { d.plug_in(); }},
         {"Device read error at 0x40000"}},
        {"a missing identity file (Info)", &kMd, Op::info, missing_identity_file(), kNoDevice},
        {"a missing identity file (Dump)", &kMd, Op::dump, missing_identity_file(), kNoDevice},
        {"a save into a folder that is gone", &kMd, Op::dump, none(), {"Save file error." + kPath}, true},
        {"a save onto a full disk", &kMd, Op::dump, none(), {"Save file error." + kPath}, false, true},
        {"Cancel mid-dump", &kMd, Op::dump, cancel_at_read(2), {"Dump canceled."}},
    };
    for (const Row& row : rows)
        check(row);
}

TEST_F(FaultMatrix, TheFamilies) {
    const Row rows[] = {
        {"SMS: a device of another kind (Info)",
         &kSms,
         Op::info,
         identity("gen_pcb02_FW310"),
         {"Device not support:gen_pcb02_FW310"}},
        {"SMS: a device of another kind (Dump)",
         &kSms,
         Op::dump,
         identity("MSX_PCB01_FW310"),
         {"Device not support:MSX_PCB01_FW310"}},
        {"SMS: older firmware (Info)",
         &kSms,
         Op::info,
         identity("GEN_PCB02_FW309"),
         {"Device only support:GEN_PCB02_FW310 or newer"}},
        {"MSX: an unknown mapper", &kMsx, Op::dump, none(), {"Unknow mapper."}, false, false, 18},
        {"SFC: the key block read fails",
         &kSfc,
         Op::info,
         device_fault([](emu::Device& d) {
             d.fail_reads({1, false});
         }),
         {"Device read error at 0xe000"}},
        {"SFC: the RAM size byte read fails",
         &kSfc,
         Op::info,
         device_fault([](emu::Device& d) {
             d.fail_reads({2, false});
         }),
         {"Device read error at 0xffd8"}},
        {"SFC: a homebrew map", &kSfc, Op::dump, none(), {"Unknow mapper:0"}, false, false, 0},
        {"GB: the header read fails",
         &kGb,
         Op::info,
         device_fault([](emu::Device& d) {
             d.fail_reads({1, false});
         }),
         {"Device read error at 0x0"}},
        {"GB: a bank read fails",
         &kGb,
         Op::dump,
         device_fault([](emu::Device& d) {
             d.fail_reads({4, false});
         }),
         {"Device read error at 0xc000"}},
        {"GBA: the header read fails",
         &kGba,
         Op::info,
         device_fault([](emu::Device& d) {
             d.fail_reads({1, false});
         }),
         {"Device read error at 0x0"}},
        {"GBA: the address command fails",
         &kGba,
         Op::dump,
         device_fault([](emu::Device& d) {
             d.fail_command_writes({4, false});
         }),
         {"Device read error at 0x8000"}},
    };
    for (const Row& row : rows)
        check(row);
}

// A device that delivers less than a small read's window: the read fails as a read, so the Info reports it
// instead of taking the zeros for the cartridge's values.
TEST_F(FaultMatrix, ShortSmallReads) {
    const auto short_read = [](unsigned nth, size_t limit) {
        return device_fault([nth, limit](emu::Device& d) { d.short_reads({nth, true}, limit); });
    };
    const Row rows[] = {
        {"SFC: nothing of the RAM size byte's block",
         &kSfc,
         Op::info,
         short_read(2, 0),
         {"Device read error at 0xffd8"}},
        {"SFC: the RAM size byte's block cut before the byte",
         &kSfc,
         Op::info,
         short_read(2, 100),
         {"Device read error at 0xffd8"}},
        {"GB: nothing of the header", &kGb, Op::info, short_read(1, 0), {"Device read error at 0x0"}},
        {"GB: the header cut short", &kGb, Op::info, short_read(1, 100), {"Device read error at 0x0"}},
        {"GBA: nothing of the header", &kGba, Op::info, short_read(1, 0), {"Device read error at 0x0"}},
        {"GBA: the header cut short", &kGba, Op::info, short_read(1, 100), {"Device read error at 0x0"}},
    };
    for (const Row& row : rows)
        check(row);
}

// Cancel while the last read is under way: nothing more to read, and still nothing saved.
TEST_F(FaultMatrix, CancelDuringTheLastRead) {
    const Row rows[] = {
        {"MD: the second of two chunks",
         &kMd,
         Op::dump,
         cancel_at_read(2),
         {"Dump canceled."},
         false,
         false,
         -1,
         256u << 10},
        {"MSX: the one read of MMC TYPE 0",
         &kMsx,
         Op::dump,
         cancel_at_read(1),
         {"Debug dump 64K.", "Dump canceled."},
         false,
         false,
         0},
    };
    for (const Row& row : rows)
        check(row);
}

}  // namespace
