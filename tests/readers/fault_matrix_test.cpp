// Every failure path of the readers, one row each: what the user sees, that no file that looks complete is
// left behind, and that the same operation works again once the fault is gone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/tab_gui.h"
#include "emulator/cartridge_factory.h"
#include "emulator/rig.h"
#include "readers/readers.h"
#include "tests/support/reader_harness.h"

namespace {

// A family as the matrix drives it: its cartridge model and a dump of the whole sample ROM.
struct Family {
    // Passed to emu::sample_rom and emu::make_cartridge together with mapper.
    const char* console;  // the emulator's name
    const char* mapper;   // the model's mapper
    // Set as the page's console before any reader of the row runs.
    int code;
    std::function<std::unique_ptr<InfoReader>()> info;
    std::function<std::unique_ptr<DumpReader>()> dump;
    // The value check() gives a MappedDumpReader when the row does not override it.
    int mmcType;
    // When true, check() runs this family's Info with no fault before the Dump under test; its
    // record is discarded.
    bool infoFirst;  // the Dump reads in the mode that an Info left
};

// Each call of the returned factory makes a new reader of type T.
template <typename T>
std::function<std::unique_ptr<InfoReader>()> info_of() {
    return [] { return std::make_unique<T>(); };
}
template <typename T>
std::function<std::unique_ptr<DumpReader>()> dump_of() {
    return [] { return std::make_unique<T>(); };
}

// Only kMsx, kSfc and kGb name a mapper, and only kMd and kMsx set infoFirst.
const Family kMd = {"md", "", 19, info_of<mdThreadInfo>(), dump_of<mdThreadDump>(), 0, true};
const Family kSms = {"sms", "", 18, info_of<smsThreadInfo>(), dump_of<smsThreadDump>(), 0, false};
const Family kMsx = {"msx", "ascii8", 21, info_of<msxThreadInfo>(), dump_of<msxThreadDump>(), 4, true};
const Family kSfc = {"sfc", "lorom", 15, info_of<sfcThreadInfo>(), dump_of<sfcThreadDump>(), 1, false};
const Family kGb = {"gb", "mbc1", 2, info_of<gbcThreadInfo>(), dump_of<gbcThreadDump>(), 1, false};
const Family kGba = {"gba", "", 3, info_of<gbaThreadInfo>(), dump_of<gbaThreadDump>(), 0, false};

enum class Op { info, dump };

// What a row changes before its operation runs, and takes back before the operation runs again.
struct Fault {
    // Gets the reader too, so a fault can act on it, as cancel_at_read does.
    std::function<void(emu::Device&, ReaderThread&)> set;
    std::function<void(emu::Device&)> clear;
};

// Drops the observer as well. cancel_at_read's observer holds a reference to the reader; left in
// place, it would cancel the rerun too.
void clear_device_faults(emu::Device& device) {
    device.clear_faults();
    device.set_observer(nullptr);
}

// Wraps a device-only setter and pairs it with the clear that undoes any device fault.
Fault device_fault(std::function<void(emu::Device&)> set) {
    return {[set](emu::Device& device, ReaderThread&) { set(device); }, clear_device_faults};
}

// A save that the disk cannot hold: the file size limit makes the write fail part way, as a full disk does.
struct FileSizeLimit {
    // Exceeding RLIMIT_FSIZE sends SIGXFSZ, whose default action ends the process. Ignored, the
    // write past the limit fails instead, like a full disk. The signal stays ignored after this
    // object is gone.
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The saved limits are put back by the destructor.
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }
    rlimit saved{};
};

struct Row {
    const char* name;
    const Family* family;
    Op op;
    Fault fault;
    // Compared line by line with the log after the prologue; every "<path>" is replaced by the
    // failed run's save path.
    QStringList lines;  // the log after the prologue; "<path>" stands for the save path
    // A folder that is never created, such as "missing/", makes the save fail.
    QString folder;     // where the Dump saves, below the test's folder
    // Limits file size to half the ROM for the failed run only; the rerun clears it.
    bool fullDisk;
    // MSX row 18 and SFC row 0 override the family's 4 and 1 to reach the unknown-mapper paths.
    int mmcType = -1;  // the Dump's mapper value; -1: the family's
};

const QString kPath = "<path>";

// Joins the lines into one string, so a mismatch prints the whole log at once.
std::string text(const QStringList& lines) {
    return lines.join('\n').toStdString();
}
const QStringList kNoDevice = {"Can not open dump device."};

class FaultMatrix : public ::testing::Test {
protected:
    struct Outcome {
        test::ReaderRecord record;
        QString path;
    };

    // Points a Dump at row.folder plus name with the whole sample ROM as its size, gives an Info
    // the page, and runs the reader once. The same reader object is run twice per row.
    Outcome run(const Row& row, ReaderThread& reader, const QString& name) {
        Outcome out;
        if (auto* dump = dynamic_cast<DumpReader*>(&reader)) {
            out.path = dir.filePath(row.folder + name);
            dump->fileName = out.path;
            dump->romSize = static_cast<int>(rom.size());
            // Needed because the rerun uses the reader a cancel row has just canceled.
            dump->clear_cancel();
            // Uses the row's override when it is set (not negative), otherwise the family's value.
            if (auto* mapped = dynamic_cast<MappedDumpReader*>(dump))
                mapped->mmcType = row.mmcType < 0 ? row.family->mmcType : row.mmcType;
        }
        if (auto* info = dynamic_cast<InfoReader*>(&reader))
            info->gui = &page;
        std::unique_ptr<FileSizeLimit> limit;
        // For a 262144-byte ROM the limit is 131072 bytes, so the save stops halfway.
        if (row.fullDisk)
            limit = std::make_unique<FileSizeLimit>(rom.size() / 2);
        // limit is destroyed when run returns, so only this call runs under the lowered file size.
        out.record = test::run_reader(reader);
        return out;
    }

    // Builds a fresh rig from the family's sample ROM, runs the operation under the row's fault
    // and checks log, signals and file, then clears the fault and checks that the same reader
    // succeeds.
    void check(const Row& row) {
        SCOPED_TRACE(row.name);
        std::string error;
        rom = emu::sample_rom(row.family->console, row.family->mapper, error);
        // An empty ROM means sample_rom failed; error then says why.
        ASSERT_FALSE(rom.empty()) << error;
        emu::Rig rig(emu::make_cartridge(row.family->console, row.family->mapper, rom, error));
        page.settings->set_console(row.family->code);

        std::unique_ptr<ReaderThread> reader;
        if (row.op == Op::info) {
            reader = row.family->info();
        } else {
            reader = row.family->dump();
            if (row.family->infoFirst) {
                std::unique_ptr<InfoReader> info = row.family->info();
                info->gui = &page;
                test::run_reader(*info);
            }
        }

        // Set after the optional Info, so only the operation under test meets the fault.
        row.fault.set(rig.device(), *reader);
        const Outcome failed = run(row, *reader, "failed.bin");
        QStringList expected;
        // Replaces on a copy, so the row's own lines keep the placeholder.
        for (const QString& line : row.lines)
            expected << QString(line).replace(kPath, failed.path);
        EXPECT_EQ(text(test::after_prologue(failed.record.lines())), text(expected));
        if (row.op == Op::dump) {
            // A failed Dump ends with exactly these two signals, whatever the log said before
            // them.
            EXPECT_EQ(failed.record.signals_.mid(failed.record.signals_.size() - 2),
                      (QStringList{"progress:1,1", "error:0"}));
            EXPECT_FALSE(QFile::exists(failed.path)) << "a failed dump leaves no file";
        } else {
            // A failed Info sends neither progress nor a result.
            EXPECT_TRUE(failed.record.progress().empty());
            EXPECT_TRUE(failed.record.results().empty());
        }

        // The same operation once the fault is gone.
        row.fault.clear(rig.device());
        // The rerun is the same row without its folder, full disk or mapper override, so it saves
        // at the top of the test folder under the family's mapper.
        Row again = row;
        again.folder.clear();
        again.fullDisk = false;
        again.mmcType = -1;
        const Outcome next = run(again, *reader, "again.bin");
        // No line after the prologue may contain "error"; the whole log is printed on failure.
        EXPECT_FALSE(test::after_prologue(next.record.lines()).join('\n').contains("error"))
            << text(next.record.lines());
        if (row.op == Op::dump) {
            EXPECT_EQ(next.record.results(), std::vector<int>{1});
            QFile file(next.path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // A good rerun saves the whole sample ROM byte for byte.
            EXPECT_EQ(file.readAll(),
                      QByteArray(reinterpret_cast<const char*>(rom.data()), static_cast<int>(rom.size())));
        }
    }

    // dir and page live for the whole test and are shared by every row; rom is replaced at the
    // start of each check.
    QTemporaryDir dir;
    TabGui page;
    std::vector<uint8_t> rom;
};

// For rows whose fault lies in their own fields (folder, fullDisk, mmcType) rather than in the
// device.
Fault none() {
    return {[](emu::Device&, ReaderThread&) {}, [](emu::Device&) {}};
}

// Clearing sets the identity to GEN_PCB02_FW310, whatever the device had before; the SMS firmware
// row names that same identity as the oldest supported.
Fault identity(const std::string& text) {
    return {[text](emu::Device& device, ReaderThread&) { device.set_identity(text); },
            [](emu::Device& device) { device.set_identity("GEN_PCB02_FW310"); }};
}

// Cancels the reader at the nth read of the data file; with nth 2 the first read completes.
Fault cancel_at_read(unsigned nth) {
    return {[nth](emu::Device& device, ReaderThread& reader) {
                // The counter is shared so it survives the copies of the observer and keeps
                // counting across events.
                auto seen = std::make_shared<unsigned>(0);
                device.set_observer([&reader, seen, nth](const emu::Event& event) {
                    if (event.kind == emu::EventKind::read && event.file == emu::kDataFile && ++*seen == nth)
                        reader.canceled();
                });
            },
            clear_device_faults};
}

TEST_F(FaultMatrix, TheFrame) {
    // Every row is an MD row. The logged address is (n−1)×0x20000 for the nth data read: read 2
    // gives 0x20000, read 3 gives 0x40000.
    const Row rows[] = {
        {"a failing command",
         &kMd,
         Op::info,
         device_fault([](emu::Device& d) {
             // Fails the Info's first command write.
             d.fail_command_writes({1, false});
         }),
         {"Device read error at 0x0"},
         "",
         false},
        {"a failing read",
         &kMd,
         Op::dump,
         device_fault([](emu::Device& d) {
             // Fails the second data read, so the log names 0x20000.
             d.fail_reads({2, true});
         }),
         {"Device read error at 0x20000"},
         "",
         false},
        {"a short read",
         &kMd,
         Op::dump,
         device_fault([](emu::Device& d) {
             // Shortens the third read to 4096 bytes. It is logged at 0x40000, the same address as
             // the unplug after three.
             d.short_reads({3, true}, 4096);
         }),
         {"Device read error at 0x40000"},
         "",
         false},
        {"the device unplugged mid-run",
         &kMd,
         Op::dump,
         {[](emu::Device& d, ReaderThread&) { d.unplug_after(3); }, [](emu::Device& d) { d.plug_in(); }},
         {"Device read error at 0x40000"},
         "",
         false},
        {"a missing identity file (Info)",
         &kMd,
         Op::info,
         {[](emu::Device& d, ReaderThread&) { d.remove_identity_file(); },
          [](emu::Device& d) { d.set_identity_file_size(emu::kIdentityFileSize); }},
         kNoDevice,
         "",
         false},
        {"a missing identity file (Dump)",
         &kMd,
         Op::dump,
         {[](emu::Device& d, ReaderThread&) { d.remove_identity_file(); },
          [](emu::Device& d) { d.set_identity_file_size(emu::kIdentityFileSize); }},
         kNoDevice,
         "",
         false},
        {"a save into a missing folder",
         &kMd,
         Op::dump,
         none(),
         {"Save file error." + kPath},
         "missing/",
         false},
        {"a save onto a full disk", &kMd, Op::dump, none(), {"Save file error." + kPath}, "", true},
        {"Cancel mid-dump", &kMd, Op::dump, cancel_at_read(2), {"Dump canceled."}, "", false},
    };
    // Rows run in order on the one fixture; each check builds its own rig.
    for (const Row& row : rows)
        check(row);
}

TEST_F(FaultMatrix, TheFamilies) {
    // The lowercase "gen_pcb02_FW310" is rejected as another kind of device, and FW309 as too old.
    // The mapper rows fail on their overridden mmcType and succeed again with the family's.
    const Row rows[] = {
        {"SMS: a device of another kind (Info)",
         &kSms,
         Op::info,
         identity("gen_pcb02_FW310"),
         {"Device not support:gen_pcb02_FW310"},
         "",
         false},
        {"SMS: a device of another kind (Dump)",
         &kSms,
         Op::dump,
         identity("MSX_PCB01_FW310"),
         {"Device not support:MSX_PCB01_FW310"},
         "",
         false},
        {"SMS: older firmware (Info)",
         &kSms,
         Op::info,
         identity("GEN_PCB02_FW309"),
         {"Device only support:GEN_PCB02_FW310 or newer"},
         "",
         false},
        {"MSX: an unknown mapper", &kMsx, Op::dump, none(), {"Unknow mapper."}, "", false, 18},
        {"SFC: the key block read fails",
         &kSfc,
         Op::info,
         device_fault([](emu::Device& d) {
             // The SFC Info's first read is logged at 0xe000 and its second, below, at 0xffd8.
             d.fail_reads({1, false});
         }),
         {"Device read error at 0xe000"},
         "",
         false},
        {"SFC: the RAM size byte read fails",
         &kSfc,
         Op::info,
         device_fault([](emu::Device& d) {
             d.fail_reads({2, false});
         }),
         {"Device read error at 0xffd8"},
         "",
         false},
        {"SFC: a homebrew map", &kSfc, Op::dump, none(), {"Unknow mapper:0"}, "", false, 0},
        {"GB: the header read fails",
         &kGb,
         Op::info,
         device_fault([](emu::Device& d) {
             // The GB Info's first read, the header, is logged at 0x0.
             d.fail_reads({1, false});
         }),
         {"Device read error at 0x0"},
         "",
         false},
        {"GB: a bank read fails",
         &kGb,
         Op::dump,
         device_fault([](emu::Device& d) {
             // The GB Dump's fourth read is logged at 0xc000, three steps of 0x4000 from 0x0.
             d.fail_reads({4, false});
         }),
         {"Device read error at 0xc000"},
         "",
         false},
        {"GBA: the header read fails",
         &kGba,
         Op::info,
         device_fault([](emu::Device& d) {
             // The GBA Info's first read, the header, is logged at 0x0.
             d.fail_reads({1, false});
         }),
         {"Device read error at 0x0"},
         "",
         false},
        {"GBA: the address command fails",
         &kGba,
         Op::dump,
         device_fault([](emu::Device& d) {
             // Fails the GBA Dump's fourth command write; the log names 0x8000.
             d.fail_command_writes({4, false});
         }),
         {"Device read error at 0x8000"},
         "",
         false},
    };
    // Rows run in order on the one fixture, each with its own rig.
    for (const Row& row : rows)
        check(row);
}

}  // namespace
