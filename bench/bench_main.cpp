// karvex-bench: for each console family, dumps a generated cartridge of the family's largest ROM size through
// the in-process emulator and through orvane-emu mounted as a drive, and compares each with the floor: the
// same command sectors and reads through the same device-link calls, the same save and one CRC-32, with no
// reader logic. Client and floor take turns in each measured process; the client's peak of resident memory
// comes from a process that runs it alone. Then the GUI thread's latency during the largest GBA dump with the
// dump page live. Prints the tables and the targets met or missed.

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/bench_families.h"
#include "bench/bench_rom.h"
#include "bench/gui_latency.h"
#include "bench/measured_run.h"
#include "bench/mounted_device.h"
#include "bench/reader_run.h"
#include "bench/traffic_script.h"
#include "emulator/rig.h"

namespace {

#ifdef ORVANE_EMU_PATH
const char* const kDefaultEmulator = ORVANE_EMU_PATH;
#else
const char* const kDefaultEmulator = "";
#endif

constexpr const char* kUsage =
    "usage: karvex-bench [--runs N] [--family NAME[,NAME...]] [--path in-process|mounted|both] [--work DIR]\n"
    "                    [--emulator FILE] [--no-gui] [--keep]";

constexpr double kChildSeconds = 0.3;  // measured time wanted per process, for the count of runs in it
constexpr int kMaxReps = 50;
constexpr double kMiB = 1024.0 * 1024.0;

struct Options {
    int runs = 5;
    std::vector<std::string> families;
    bool in_process = true;
    bool mounted = true;
    std::string work;
    std::string emulator = kDefaultEmulator;
    bool keep = false;
    bool gui = true;
};

// The family whose largest dump the GUI latency is measured on: 512 Mbit, the largest of all.
constexpr const char* kGuiFamily = "gba";
constexpr double kGuiTargetMs = 50.0;

// What the in-process recording of a family gave: the floor's script and the dump's CRC.
struct Recording {
    std::string problem;  // empty when the family can be measured
    TrafficScript script;
    uint32_t crc = 0;
    bool equals_rom = false;
};

struct Measured {
    std::string problem;
    double client = 0;
    double floor = 0;
    double fastest_client = 0;
    double fastest_floor = 0;
    double thread = 0;
    uint64_t peak_kib = 0;
    uint64_t base_kib = 0;
    uint64_t emulator_kib = 0;
    std::vector<double> ratios;
    std::vector<double> cpu_ratios;
    std::vector<double> quiet_ratios;
};

struct Row {
    const BenchFamily* family = nullptr;
    MeasuredRun::Path path = MeasuredRun::Path::in_process;
    std::string problem;
    double client = 0;  // median seconds of one Dump
    double floor = 0;
    double thread = 0;  // of the client's time: its reader thread's start and end
    double ratio = 0;   // median of the pairs' ratios
    double ratio_low = 0;
    double ratio_high = 0;
    double cpu_ratio = 0;          // the same of the process's processor time
    double quiet_ratio = 0;        // the same with the progress signals delivered to no one
    double fastest_ratio = 0;      // the client's shortest Dump over the floor's
    double peak_over_rom_mib = 0;  // the client process's
    double before_mib = 0;         // its resident memory before the Dump
    double commands_per_mib = 0;
    double reads_per_mib = 0;
};

struct GuiRow {
    MeasuredRun::Path path = MeasuredRun::Path::in_process;
    std::string problem;
    double max_ms = 0;
    double p99_ms = 0;
    long ticks = 0;
    double seconds = 0;
    double peak_over_rom_mib = 0;
    double before_mib = 0;
};

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    for (const QString& part : QString::fromStdString(text).split(',', Qt::SkipEmptyParts))
        parts.push_back(part.toStdString());
    return parts;
}

bool parse(const QStringList& args, Options& options) {
    for (int i = 1; i < args.size(); ++i) {
        const QString arg = args[i];
        const bool has_value = i + 1 < args.size();
        if (arg == "--runs" && has_value) {
            options.runs = args[++i].toInt();
            if (options.runs < 1)
                return false;
        } else if (arg == "--family" && has_value) {
            options.families = split(args[++i].toStdString());
        } else if (arg == "--path" && has_value) {
            const QString path = args[++i];
            options.in_process = path == "in-process" || path == "both";
            options.mounted = path == "mounted" || path == "both";
            if (!options.in_process && !options.mounted)
                return false;
        } else if (arg == "--work" && has_value) {
            options.work = args[++i].toStdString();
        } else if (arg == "--emulator" && has_value) {
            options.emulator = args[++i].toStdString();
        } else if (arg == "--keep") {
            options.keep = true;
        } else if (arg == "--no-gui") {
            options.gui = false;
        } else {
            return false;
        }
    }
    return true;
}

// A measured process's arguments: "--measure client|floor|both FAMILY in-process|mounted WORK REPS CRC".
bool parse_measured(const QStringList& args, MeasuredRun& run) {
    if (args.size() != 8 || args[1] != "--measure")
        return false;
    run.side = args[2] == "floor"  ? MeasuredRun::Side::floor
               : args[2] == "both" ? MeasuredRun::Side::both
                                   : MeasuredRun::Side::client;
    run.family = args[3].toStdString();
    run.path = args[4] == "mounted" ? MeasuredRun::Path::mounted : MeasuredRun::Path::in_process;
    run.work = args[5].toStdString();
    run.reps = std::max(1, args[6].toInt());
    bool ok = false;
    run.expected_crc = args[7].toUInt(&ok, 16);
    return ok && (args[2] == "client" || args[2] == "floor" || args[2] == "both");
}

// A GUI process's arguments: "--gui in-process|mounted FAMILY WORK CRC".
bool parse_gui(const QStringList& args, GuiLatencyRun& run) {
    if (args.size() != 6 || args[1] != "--gui")
        return false;
    run.mounted = args[2] == "mounted";
    run.family = args[3].toStdString();
    run.work = args[4].toStdString();
    bool ok = false;
    run.expected_crc = args[5].toUInt(&ok, 16);
    return ok && (run.mounted || args[2] == "in-process");
}

std::string temp_work_folder() {
    const std::string base = QDir("/dev/shm").exists() ? "/dev/shm" : QDir::tempPath().toStdString();
    std::string pattern = base + "/karvex-bench-XXXXXX";
    return ::mkdtemp(&pattern[0]) ? pattern : std::string();
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

// Runs the family's Info and Dump once on the in-process emulator and keeps their traffic.
Recording record(const BenchFamily& family, const std::string& work) {
    Recording recording;
    std::string error;
    std::vector<uint8_t> rom = bench_rom(family, error);
    if (rom.empty()) {
        recording.problem = "no cartridge model: " + error;
        return recording;
    }
    const uint32_t rom_crc = crc32_calc(rom.data(), static_cast<unsigned>(rom.size()));
    std::unique_ptr<emu::Cartridge> cartridge = bench_cartridge(family, std::move(rom), error);
    if (!cartridge) {
        recording.problem = "no cartridge model: " + error;
        return recording;
    }
    emu::Rig rig(std::move(cartridge));
    std::unique_ptr<InfoReader> info = family.make_info();
    run_to_end(*info);
    if (!TrafficScript::steps_of(rig.device().traffic(), recording.script.prelude, error)) {
        recording.problem = "the Info's " + error;
        return recording;
    }
    rig.device().clear_traffic();

    const std::string saved = work + "/" + family.name + "-record.bin";
    std::unique_ptr<DumpReader> dump = family.make_dump(family.mmcType);
    dump->fileName = QString::fromStdString(saved);
    dump->romSize = family.rom_size();
    const DumpOutcome outcome = run_dump(*dump);
    if (outcome.result != 1) {
        recording.problem = "the Dump failed: " + outcome.lines.join(" | ").toStdString();
        return recording;
    }
    if (!TrafficScript::steps_of(rig.device().traffic(), recording.script.body, error)) {
        recording.problem = "the Dump's " + error;
        return recording;
    }
    const bool read_back = file_crc(saved, recording.crc);
    std::remove(saved.c_str());
    if (!read_back) {
        recording.problem = "cannot read back " + saved;
        return recording;
    }
    recording.equals_rom = recording.crc == rom_crc;
    if (!recording.script.save(script_file(work, family.name)))
        recording.problem = "cannot write " + script_file(work, family.name);
    return recording;
}

// "result key=value ..." of a measured process's last line; empty when the line is no result.
std::map<QString, QString> result_fields(const QString& line) {
    std::map<QString, QString> fields;
    if (!line.startsWith("result "))
        return fields;
    for (const QString& field : line.split(' ', Qt::SkipEmptyParts)) {
        const int equals = field.indexOf('=');
        if (equals > 0)
            fields[field.left(equals)] = field.mid(equals + 1);
    }
    return fields;
}

Measured spawn(const MeasuredRun& run, const QProcessEnvironment& environment) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", run.expected_crc);
    const QStringList arguments = {
        "--measure",
        run.side == MeasuredRun::Side::client  ? "client"
        : run.side == MeasuredRun::Side::floor ? "floor"
                                               : "both",
        QString::fromStdString(run.family),
        run.path == MeasuredRun::Path::mounted ? "mounted" : "in-process",
        QString::fromStdString(run.work),
        QString::number(run.reps),
        QString::fromLatin1(crc),
    };
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), arguments);
    Measured measured;
    if (!process.waitForStarted() || !process.waitForFinished(-1)) {
        measured.problem = "the measured process did not run: " + process.errorString().toStdString();
        return measured;
    }
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    const QString line = out.split('\n').last();
    if (line.startsWith("error ")) {
        measured.problem = line.mid(6).toStdString();
        return measured;
    }
    // The lists are separated by commas.
    std::map<QString, QString> fields = result_fields(line);
    const char* const kKeys[] = {"client", "floor",      "fastest_client", "fastest_floor",
                                 "thread", "peak_kib",   "base_kib",       "emulator_kib",
                                 "ratios", "cpu_ratios", "quiet_ratios"};
    const bool complete = std::all_of(std::begin(kKeys), std::end(kKeys), [&](const char* key) {
        return fields.count(QString::fromLatin1(key));
    });
    if (process.exitCode() != 0 || !complete) {
        measured.problem = "the measured process ended with status " + std::to_string(process.exitCode()) +
                           ": " + out.toStdString();
        return measured;
    }
    auto values = [&](const char* key) {
        std::vector<double> list;
        for (const QString& value : fields[QString::fromLatin1(key)].split(',', Qt::SkipEmptyParts)) {
            if (value != "-")
                list.push_back(value.toDouble());
        }
        return list;
    };
    measured.client = fields["client"].toDouble();
    measured.floor = fields["floor"].toDouble();
    measured.fastest_client = fields["fastest_client"].toDouble();
    measured.fastest_floor = fields["fastest_floor"].toDouble();
    measured.thread = fields["thread"].toDouble();
    measured.peak_kib = fields["peak_kib"].toULongLong();
    measured.base_kib = fields["base_kib"].toULongLong();
    measured.emulator_kib = fields["emulator_kib"].toULongLong();
    measured.ratios = values("ratios");
    measured.cpu_ratios = values("cpu_ratios");
    measured.quiet_ratios = values("quiet_ratios");
    return measured;
}

GuiRow measure_gui(const BenchFamily& family, MeasuredRun::Path path, const Recording& recording,
                   const std::string& work, QProcessEnvironment environment) {
    GuiRow row;
    row.path = path;
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", recording.crc);
    if (!environment.contains("QT_QPA_PLATFORM"))
        environment.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess process;
    process.setProcessEnvironment(environment);
    // Qt's own remarks on the offscreen platform are shown only when the process fails.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QCoreApplication::applicationFilePath(),
                  {"--gui", path == MeasuredRun::Path::mounted ? "mounted" : "in-process",
                   QString::fromLatin1(family.name), QString::fromStdString(work), QString::fromLatin1(crc)});
    if (!process.waitForStarted() || !process.waitForFinished(-1)) {
        row.problem = "the GUI process did not run: " + process.errorString().toStdString();
        return row;
    }
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    const QString line = out.split('\n').last();
    std::map<QString, QString> fields = result_fields(line);
    if (process.exitCode() != 0 || fields.size() < 7) {
        std::fprintf(stderr, "%s", process.readAllStandardError().constData());
        row.problem =
            line.startsWith("error ") ? line.mid(6).toStdString() : "the GUI process: " + out.toStdString();
        return row;
    }
    row.max_ms = fields["max_ms"].toDouble();
    row.p99_ms = fields["p99_ms"].toDouble();
    row.ticks = fields["ticks"].toLong();
    row.seconds = fields["seconds"].toDouble();
    const double emulator_kib = fields["emulator_kib"].toDouble();
    row.peak_over_rom_mib =
        (fields["peak_kib"].toDouble() - emulator_kib) / 1024.0 - family.rom_size() / kMiB;
    row.before_mib = (fields["base_kib"].toDouble() - emulator_kib) / 1024.0;
    return row;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A process of each side alone for the peaks (and the count of pairs per process), then the timing
// processes, each running client and floor alternately.
Row measure(const BenchFamily& family, MeasuredRun::Path path, const Recording& recording,
            const Options& options, const std::string& work, const QProcessEnvironment& environment) {
    Row row;
    row.family = &family;
    row.path = path;
    const double rom_mib = family.rom_size() / kMiB;
    row.commands_per_mib = static_cast<double>(recording.script.commands()) / rom_mib;
    row.reads_per_mib = static_cast<double>(recording.script.data_reads()) / rom_mib;

    MeasuredRun run;
    run.path = path;
    run.family = family.name;
    run.work = work;
    run.expected_crc = recording.crc;
    auto spawn_side = [&](MeasuredRun::Side side, int reps) {
        run.side = side;
        run.reps = reps;
        return spawn(run, environment);
    };

    const Measured client_alone = spawn_side(MeasuredRun::Side::client, 1);
    const Measured floor_alone = spawn_side(MeasuredRun::Side::floor, 1);
    for (const Measured* alone : {&client_alone, &floor_alone}) {
        if (!alone->problem.empty()) {
            row.problem = alone->problem;
            return row;
        }
    }
    // In process, the emulator's copy of the cartridge is its own, not the client's.
    const uint64_t client_kib =
        client_alone.peak_kib - std::min(client_alone.peak_kib, client_alone.emulator_kib);
    row.peak_over_rom_mib = static_cast<double>(client_kib) / 1024.0 - rom_mib;
    row.before_mib = static_cast<double>(client_alone.base_kib -
                                         std::min(client_alone.base_kib, client_alone.emulator_kib)) /
                     1024.0;
    const double pair_seconds = std::max(client_alone.client + floor_alone.floor, 1e-6);
    const int pairs =
        static_cast<int>(std::max(2.0, std::min<double>(kMaxReps, std::ceil(kChildSeconds / pair_seconds))));

    std::vector<double> clients, floors, threads, ratios, cpu_ratios, quiet_ratios, process_ratios;
    double fastest_client = 0;
    double fastest_floor = 0;
    for (int i = 0; i < options.runs; ++i) {
        const Measured both = spawn_side(MeasuredRun::Side::both, pairs);
        if (!both.problem.empty()) {
            row.problem = both.problem;
            return row;
        }
        clients.push_back(both.client);
        floors.push_back(both.floor);
        threads.push_back(both.thread);
        ratios.insert(ratios.end(), both.ratios.begin(), both.ratios.end());
        cpu_ratios.insert(cpu_ratios.end(), both.cpu_ratios.begin(), both.cpu_ratios.end());
        quiet_ratios.insert(quiet_ratios.end(), both.quiet_ratios.begin(), both.quiet_ratios.end());
        process_ratios.push_back(median(both.ratios));
        fastest_client = i == 0 ? both.fastest_client : std::min(fastest_client, both.fastest_client);
        fastest_floor = i == 0 ? both.fastest_floor : std::min(fastest_floor, both.fastest_floor);
    }
    row.fastest_ratio = fastest_client / std::max(fastest_floor, 1e-9);
    row.client = median(clients);
    row.floor = median(floors);
    row.thread = median(threads);
    row.ratio = median(ratios);
    row.cpu_ratio = median(cpu_ratios);
    row.quiet_ratio = median(quiet_ratios);
    row.ratio_low = *std::min_element(process_ratios.begin(), process_ratios.end());
    row.ratio_high = *std::max_element(process_ratios.begin(), process_ratios.end());
    return row;
}

std::string size_text(int bytes) {
    char text[32];
    if (bytes % (1 << 20) == 0)
        std::snprintf(text, sizeof text, "%d MiB", bytes >> 20);
    else
        std::snprintf(text, sizeof text, "%d KiB", bytes >> 10);
    return text;
}

const char* path_text(MeasuredRun::Path path) {
    return path == MeasuredRun::Path::mounted ? "mounted" : "in-process";
}

void print_table(const std::vector<Row>& rows, int runs) {
    std::printf(
        "\n| family | path | ROM size | client ms | floor ms | ratio (min-max) | MiB/s | peak - ROM MiB "
        "(before "
        "the dump) | commands/MiB | reads/MiB | fastest ratio | CPU ratio | ratio, progress undelivered | "
        "thread ms |\n"
        "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Row& row : rows) {
        if (!row.problem.empty())
            continue;
        std::printf(
            "| %s | %s | %s | %.1f | %.1f | %.3f (%.3f-%.3f) | %.0f | %.1f (%.1f) | %.1f | %.1f | %.3f | "
            "%.3f | "
            "%.3f | %.2f |\n",
            row.family->label, path_text(row.path), size_text(row.family->rom_size()).c_str(),
            row.client * 1e3, row.floor * 1e3, row.ratio, row.ratio_low, row.ratio_high,
            row.family->rom_size() / kMiB / row.client, row.peak_over_rom_mib, row.before_mib,
            row.commands_per_mib, row.reads_per_mib, row.fastest_ratio, row.cpu_ratio, row.quiet_ratio,
            row.thread * 1e3);
    }
    std::printf(
        "\n%d processes per row, each running client, floor and the client with its progress undelivered in "
        "turn.\nratio: the median of the pairs' client/floor; in brackets the lowest and highest process "
        "median.\nfastest ratio: the client's shortest Dump over the floor's shortest, in all the row's "
        "processes.\nCPU ratio: the median of the pairs' ratio of the process's processor time (every "
        "thread).\nratio, progress "
        "undelivered: the client whose set_progress signals reach no one, over the floor.\nthread ms: what "
        "the start and the end of the reader's thread took of the client's time.\npeak - ROM: the peak "
        "resident memory of a process running the client alone, less the ROM size, and in process less the "
        "emulator's cartridge; in brackets what was resident before the dump.\n",
        runs);
    for (const Row& row : rows) {
        if (!row.problem.empty())
            std::printf("%s, %s: not measured: %s\n", row.family->label, path_text(row.path),
                        row.problem.c_str());
    }
}

void print_gui(const std::vector<GuiRow>& rows) {
    if (rows.empty())
        return;
    const BenchFamily* family = find_bench_family(kGuiFamily);
    std::printf(
        "\nThe GUI thread during a %s %s dump with the dump page live, a %d ms timer's lateness:\n\n"
        "| path | dump s | timer ticks | lateness max ms | lateness p99 ms | peak - ROM MiB (before the "
        "dump) "
        "|\n|---|---:|---:|---:|---:|---:|\n",
        size_text(family->rom_size()).c_str(), family->label, kGuiTickMs);
    for (const GuiRow& row : rows) {
        if (row.problem.empty()) {
            std::printf("| %s | %.2f | %ld | %.2f | %.2f | %.1f (%.1f) |\n", path_text(row.path), row.seconds,
                        row.ticks, row.max_ms, row.p99_ms, row.peak_over_rom_mib, row.before_mib);
        } else {
            std::printf("| %s | not measured: %s | | | | |\n", path_text(row.path), row.problem.c_str());
        }
    }
}

// The targets, each met or missed, with the worst value.
void print_targets(const std::vector<Row>& rows, const std::vector<GuiRow>& gui_rows) {
    struct Target {
        const char* text;
        MeasuredRun::Path path;
        double Row::*value;
        double limit;
    };
    const Target targets[] = {
        {"ratio in process at most 1.05", MeasuredRun::Path::in_process, &Row::ratio, 1.05},
        {"ratio mounted at most 1.10", MeasuredRun::Path::mounted, &Row::ratio, 1.10},
        {"ratio in process at most 1.05, fastest runs", MeasuredRun::Path::in_process, &Row::fastest_ratio,
         1.05},
        {"ratio mounted at most 1.10, fastest runs", MeasuredRun::Path::mounted, &Row::fastest_ratio, 1.10},
        {"peak mounted at most ROM size + 16 MiB", MeasuredRun::Path::mounted, &Row::peak_over_rom_mib, 16.0},
    };
    std::printf("\n");
    for (const Target& target : targets) {
        const Row* worst = nullptr;
        for (const Row& row : rows) {
            if (row.problem.empty() && row.path == target.path &&
                (!worst || row.*target.value > worst->*target.value))
                worst = &row;
        }
        if (!worst) {
            std::printf("target %s: not measured\n", target.text);
            continue;
        }
        std::printf("target %s: %s (worst %s, %.3f)\n", target.text,
                    worst->*target.value <= target.limit ? "met" : "missed", worst->family->label,
                    worst->*target.value);
    }
    const GuiRow* worst = nullptr;
    for (const GuiRow& row : gui_rows) {
        if (row.problem.empty() && (!worst || row.p99_ms > worst->p99_ms))
            worst = &row;
    }
    if (worst) {
        std::printf("target GUI latency below %.0f ms at the 99th percentile: %s (worst %s, %.2f ms)\n",
                    kGuiTargetMs, worst->p99_ms < kGuiTargetMs ? "met" : "missed", path_text(worst->path),
                    worst->p99_ms);
    } else {
        std::printf("target GUI latency below %.0f ms at the 99th percentile: not measured\n", kGuiTargetMs);
    }
}

int run_bench(const Options& options) {
    std::vector<const BenchFamily*> families;
    if (options.families.empty()) {
        for (const BenchFamily& family : bench_families())
            families.push_back(&family);
    }
    for (const std::string& name : options.families) {
        const BenchFamily* family = find_bench_family(name);
        if (!family) {
            std::fprintf(stderr, "karvex-bench: unknown family %s\n", name.c_str());
            return 2;
        }
        families.push_back(family);
    }
    const std::string work = options.work.empty() ? temp_work_folder() : options.work;
    if (work.empty() || !QDir().mkpath(QString::fromStdString(work))) {
        std::fprintf(stderr, "karvex-bench: no work folder\n");
        return 1;
    }
    std::printf("work folder %s (scripts, generated ROMs, saved dumps)\n", work.c_str());

    std::string mount_problem;
    if (options.mounted && (options.emulator.empty() || ::access(options.emulator.c_str(), X_OK) != 0))
        mount_problem = "orvane-emu was not built (libfuse3-dev missing?) and no --emulator was given";
    else if (options.mounted && ::access("/dev/fuse", R_OK | W_OK) != 0)
        mount_problem = "no /dev/fuse here";

    std::vector<Row> rows;
    std::vector<GuiRow> gui_rows;
    for (const BenchFamily* family : families) {
        std::printf("%s: recording the traffic of a %s dump\n", family->label,
                    size_text(family->rom_size()).c_str());
        std::fflush(stdout);
        const Recording recording = record(*family, work);
        std::vector<MeasuredRun::Path> paths;
        if (options.in_process)
            paths.push_back(MeasuredRun::Path::in_process);
        if (options.mounted)
            paths.push_back(MeasuredRun::Path::mounted);
        for (MeasuredRun::Path path : paths) {
            Row row;
            row.family = family;
            row.path = path;
            row.problem = recording.problem;
            if (row.problem.empty() && path == MeasuredRun::Path::in_process) {
                row = measure(*family, path, recording, options, work,
                              QProcessEnvironment::systemEnvironment());
                if (options.gui && family->name == std::string(kGuiFamily))
                    gui_rows.push_back(measure_gui(*family, path, recording, work,
                                                   QProcessEnvironment::systemEnvironment()));
            } else if (row.problem.empty()) {
                row.problem = mount_problem;
                std::string error;
                const std::string rom_file = work + "/" + family->name + ".rom";
                const std::string mount_point = work + "/ORVANE";
                MountedDevice device;
                if (row.problem.empty() && (!write_file(rom_file, bench_rom(*family, error)) ||
                                            !QDir().mkpath(QString::fromStdString(mount_point)))) {
                    row.problem = "cannot write " + rom_file;
                }
                if (row.problem.empty() && !device.start(options.emulator, family->name, family->mapper,
                                                         rom_file, mount_point, error)) {
                    row.problem = error;
                }
                if (row.problem.empty()) {
                    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                    environment.insert("ORVANE_DRIVES", QString::fromStdString("G=" + mount_point));
                    row = measure(*family, path, recording, options, work, environment);
                    if (options.gui && family->name == std::string(kGuiFamily))
                        gui_rows.push_back(measure_gui(*family, path, recording, work, environment));
                }
                device.stop();
                if (!options.keep)
                    std::remove(rom_file.c_str());
            }
            std::printf("  %s: %s\n", path_text(path),
                        row.problem.empty() ? "measured" : row.problem.c_str());
            std::fflush(stdout);
            rows.push_back(row);
        }
        if (recording.problem.empty() && !recording.equals_rom)
            std::printf(
                "  note: the dump differs from the generated image: the reader's address map reaches only "
                "part of it\n");
        if (!options.keep)
            std::remove(script_file(work, family->name).c_str());
    }
    print_table(rows, options.runs);
    print_gui(gui_rows);
    print_targets(rows, gui_rows);
    if (!options.keep && options.work.empty())
        QDir(QString::fromStdString(work)).removeRecursively();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Only the GUI process shows the page; the others need no windowing system.
    const bool gui = argc > 1 && std::string(argv[1]) == "--gui";
    std::unique_ptr<QCoreApplication> app =
        gui ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    const QStringList args = app->arguments();
    if (gui) {
        GuiLatencyRun run;
        if (!parse_gui(args, run)) {
            std::printf("error bad arguments of a GUI process\n");
            return 2;
        }
        return run_gui_latency(run);
    }
    MeasuredRun run;
    if (args.size() > 1 && args[1] == "--measure") {
        if (!parse_measured(args, run)) {
            std::printf("error bad arguments of a measured process\n");
            return 2;
        }
        return run_measured(run);
    }
    Options options;
    if (!parse(args, options)) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    return run_bench(options);
}
