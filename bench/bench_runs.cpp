/*
 * Turns one family and path into a Row. record runs the family's Info and Dump once against the
 * in-process emulator, keeps the device traffic of each as a script, and saves the CRC of the
 * dumped file. measure_row then spawns this program as children that replay the script: each side
 * runs once alone to give the peaks and the pair count, then options.runs processes time client
 * and floor in turn, and their ratios are pooled into medians. On the mounted path, orvane-emu is
 * started on a written ROM file first and stopped afterwards.
 */
#include "bench/bench_runs.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <unistd.h>

#include "bench/bench_rom.h"
#include "bench/child_protocol.h"
#include "bench/mounted_device.h"
#include "bench/reader_run.h"
#include "emulator/rig.h"

namespace {

// The measured time wanted in each process. The pair count derived from it is clamped to between 2
// and kMaxReps.
constexpr double kChildSeconds = 0.3;  // measured time wanted per process, for the count of runs in it
constexpr int kMaxReps = 50;

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

// Runs this program as a child with arguments to its end; its standard output, trimmed. False when it did
// not run.
bool run_child(QProcess& process, const QStringList& arguments, QString& output) {
    process.start(QCoreApplication::applicationFilePath(), arguments);
    // -1 waits for the child to end with no time limit.
    if (!process.waitForStarted() || !process.waitForFinished(-1))
        return false;
    output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    return true;
}

// A measured process's report, or the reason there is none.
struct Measured {
    std::string problem;
    MeasuredReport report;
};

Measured spawn(const MeasuredRun& run, const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Measured measured;
    QString out;
    if (!run_child(process, child_arguments(run), out)) {
        measured.problem = "the measured process did not run: " + process.errorString().toStdString();
        return measured;
    }
    const ReportEnd end = read_report(out, measured.report, measured.problem);
    // When read_report ends in error, problem keeps what read_report wrote into it. Otherwise a
    // nonzero exit, or a report that ends without a result, replaces problem with the exit status
    // and the whole output.
    if (end != ReportEnd::error && (process.exitCode() != 0 || end != ReportEnd::result)) {
        measured.problem = "the measured process ended with status " + std::to_string(process.exitCode()) +
                           ": " + out.toStdString();
    }
    return measured;
}

GuiRow measure_gui(const BenchFamily& family, MeasuredRun::Path path, const Recording& recording,
                   const std::string& work, QProcessEnvironment environment) {
    GuiRow row;
    row.path = path;
    GuiLatencyRun run;
    run.mounted = path == MeasuredRun::Path::mounted;
    run.family = family.name;
    run.work = work;
    run.expected_crc = recording.crc;
    // environment is a copy, so the offscreen platform set here reaches only this GUI child. A
    // platform the caller already set is kept.
    if (!environment.contains("QT_QPA_PLATFORM"))
        environment.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess process;
    process.setProcessEnvironment(environment);
    // Qt's own remarks on the offscreen platform are shown only when the process fails.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QString out;
    if (!run_child(process, child_arguments(run), out)) {
        row.problem = "the GUI process did not run: " + process.errorString().toStdString();
        return row;
    }
    GuiReport report;
    std::string error;
    const ReportEnd end = read_report(out, report, error);
    // A nonzero exit or a missing result counts as a failure here, and only then is the child's
    // standard error, held apart until now, printed.
    if (process.exitCode() != 0 || end != ReportEnd::result) {
        std::fprintf(stderr, "%s", process.readAllStandardError().constData());
        row.problem = end == ReportEnd::error ? error : "the GUI process: " + out.toStdString();
        return row;
    }
    row.max_ms = report.max_ms;
    row.p99_ms = report.p99_ms;
    row.ticks = static_cast<long>(report.ticks);
    row.seconds = report.seconds;
    const double emulator_kib = static_cast<double>(report.emulator_kib);
    // The emulator's share is taken off the peak first, then the ROM: a peak of 40960 KiB with
    // 8192 KiB of emulator and a 4 MiB ROM gives (40960 - 8192) / 1024 - 4 = 28 MiB.
    row.peak_over_rom_mib =
        (static_cast<double>(report.peak_kib) - emulator_kib) / 1024.0 - family.rom_size() / kMiB;
    row.before_mib = (static_cast<double>(report.base_kib) - emulator_kib) / 1024.0;
    return row;
}

// A process of each side alone for the peaks (and the count of pairs per process), then the timing
// processes, each running client and floor alternately.
Row measure(const BenchFamily& family, MeasuredRun::Path path, const Recording& recording,
            const RunSetup& setup, const QProcessEnvironment& environment) {
    Row row;
    row.family = &family;
    row.path = path;
    const double rom_mib = family.rom_size() / kMiB;
    // Counts per MiB of ROM, taken from the recorded script, so they are the same for every
    // process of the row.
    row.commands_per_mib = static_cast<double>(recording.script.commands()) / rom_mib;
    row.reads_per_mib = static_cast<double>(recording.script.data_reads()) / rom_mib;

    MeasuredRun run;
    run.path = path;
    run.family = family.name;
    run.work = setup.work;
    run.expected_crc = recording.crc;
    // Sets side and reps on the single run captured by reference, so each call describes its own
    // child while the rest of run stays the same.
    auto spawn_side = [&](MeasuredRun::Side side, int reps) {
        run.side = side;
        run.reps = reps;
        return spawn(run, environment);
    };

    // Each side runs once alone: the client's process gives the peak memory, and the two times
    // together give the length of a pair.
    const Measured client_alone = spawn_side(MeasuredRun::Side::client, 1);
    const Measured floor_alone = spawn_side(MeasuredRun::Side::floor, 1);
    for (const Measured* alone : {&client_alone, &floor_alone}) {
        if (!alone->problem.empty()) {
            row.problem = alone->problem;
            return row;
        }
    }
    // In process, the emulator's copy of the cartridge is its own, not the client's.
    const MeasuredReport& client = client_alone.report;
    // min keeps the subtraction from wrapping when the emulator's share is larger than the
    // reported peak; in that case the result is 0.
    const uint64_t client_kib = client.peak_kib - std::min(client.peak_kib, client.emulator_kib);
    row.peak_over_rom_mib = static_cast<double>(client_kib) / 1024.0 - rom_mib;
    row.before_mib =
        static_cast<double>(client.base_kib - std::min(client.base_kib, client.emulator_kib)) / 1024.0;
    const double pair_seconds = std::max(client.client + floor_alone.report.floor, 1e-6);
    // Example: a client of 0.02 s and a floor of 0.015 s make a 0.035 s pair, and ceil(0.3 /
    // 0.035) = 9 pairs run in each process. A 0.5 s pair gives 1, which is raised to 2; a 0.001 s
    // pair gives 300, which is cut to 50. The 1e-6 lower bound keeps the division finite when both
    // times are 0.
    const int pairs =
        static_cast<int>(std::max(2.0, std::min<double>(kMaxReps, std::ceil(kChildSeconds / pair_seconds))));

    std::vector<double> clients, floors, threads, ratios, cpu_ratios, quiet_ratios, process_ratios;
    double fastest_client = 0;
    double fastest_floor = 0;
    for (int i = 0; i < setup.options.runs; ++i) {
        const Measured measured = spawn_side(MeasuredRun::Side::both, pairs);
        if (!measured.problem.empty()) {
            row.problem = measured.problem;
            return row;
        }
        const MeasuredReport& both = measured.report;
        clients.push_back(both.client);
        floors.push_back(both.floor);
        threads.push_back(both.thread);
        // The pair ratios of every process are pooled for the row's median, while process_ratios
        // keeps one median per process for the min-max brackets.
        ratios.insert(ratios.end(), both.ratios.begin(), both.ratios.end());
        cpu_ratios.insert(cpu_ratios.end(), both.cpu_ratios.begin(), both.cpu_ratios.end());
        quiet_ratios.insert(quiet_ratios.end(), both.quiet_ratios.begin(), both.quiet_ratios.end());
        process_ratios.push_back(median(both.ratios));
        // The first process sets the fastest times, and later processes can only lower them.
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

// The row through the device that environment names, and with the GUI family its GUI row.
Row measure_through(const BenchFamily& family, MeasuredRun::Path path, const Recording& recording,
                    const RunSetup& setup, const QProcessEnvironment& environment,
                    std::vector<GuiRow>& gui_rows) {
    const Row row = measure(family, path, recording, setup, environment);
    // Only the GUI family gets a GUI row, one for each path measured; --no-gui leaves gui_rows
    // empty.
    if (setup.options.gui && family.name == std::string(kGuiFamily))
        gui_rows.push_back(measure_gui(family, path, recording, setup.work, environment));
    return row;
}

// Starts orvane-emu on the family's generated cartridge, written to rom_file, at the mount point; the reason
// when it does not serve it.
std::string serve(const BenchFamily& family, const RunSetup& setup, const std::string& rom_file,
                  MountedDevice& device) {
    std::string error;
    // The family's generated image is written whole to rom_file before orvane-emu is started on
    // it.
    if (!write_file(rom_file, bench_rom(family, error)))
        return "cannot write " + rom_file;
    if (!device.start(setup.options.emulator, family.name, family.mapper, rom_file, setup.mount_point, error))
        return error;
    return {};
}

}  // namespace

Recording record(const BenchFamily& family, const std::string& work) {
    Recording recording;
    std::string error;
    std::vector<uint8_t> rom = bench_rom(family, error);
    if (rom.empty()) {
        recording.problem = "no cartridge model: " + error;
        return recording;
    }
    // The CRC of the generated image is taken before the image moves into the cartridge, so it can
    // be compared with the dump's CRC later.
    const uint32_t rom_crc = crc32_calc(rom.data(), static_cast<unsigned>(rom.size()));
    std::unique_ptr<emu::Cartridge> cartridge = bench_cartridge(family, std::move(rom), error);
    if (!cartridge) {
        recording.problem = "no cartridge model: " + error;
        return recording;
    }
    emu::Rig rig(std::move(cartridge));
    std::unique_ptr<InfoReader> info = family.make_info();
    // The Info runs first, and its traffic becomes the script's prelude. Clearing the traffic
    // afterwards leaves only the Dump's calls for the body.
    run_to_end(*info);
    if (!TrafficScript::steps_of(rig.device().traffic(), recording.script.prelude, error)) {
        recording.problem = "the Info's " + error;
        return recording;
    }
    rig.device().clear_traffic();

    // The Dump saves to a file in the work folder. That file is read back for its CRC and then
    // removed, whether or not the read worked.
    const std::string saved = work + "/" + family.name + "-record.bin";
    std::unique_ptr<DumpReader> dump = family.make_dump(family.mmcType);
    dump->fileName = QString::fromStdString(saved);
    dump->romSize = family.rom_size();
    const DumpOutcome outcome = run_dump(*dump);
    // Any result other than 1 is a failure, and the Dump's logged lines, joined together, give the
    // reason.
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
    // equals_rom is false when the reader's address map reaches only part of the image. run_bench
    // then prints a note but still measures the row.
    recording.equals_rom = recording.crc == rom_crc;
    if (!recording.script.save(script_file(work, family.name)))
        recording.problem = "cannot write " + script_file(work, family.name);
    return recording;
}

RunSetup::RunSetup(const Options& run_options, std::string work_folder)
    : options(run_options),
      work(std::move(work_folder)),
      mount_point(work + "/ORVANE"),
      in_process(QProcessEnvironment::systemEnvironment()),
      mounted(in_process) {
    // The mounted environment is the system's plus ORVANE_DRIVES mapping G to the mount point; the
    // in-process environment is the system's, unchanged.
    mounted.insert("ORVANE_DRIVES", QString::fromStdString("G=" + mount_point));
    if (!options.mounted)
        return;
    // These checks run only when the mounted path is asked for. The first check that fails sets
    // mount_problem, and the later ones are skipped.
    if (options.emulator.empty() || ::access(options.emulator.c_str(), X_OK) != 0)
        mount_problem = "orvane-emu was not built (libfuse3-dev missing?) and no --emulator was given";
    else if (::access("/dev/fuse", R_OK | W_OK) != 0)
        mount_problem = "no /dev/fuse here";
    else if (!QDir().mkpath(QString::fromStdString(mount_point)))
        mount_problem = "cannot make " + mount_point;
}

Row measure_row(const BenchFamily& family, MeasuredRun::Path path, const Recording& recording,
                const RunSetup& setup, std::vector<GuiRow>& gui_rows) {
    Row row;
    row.family = &family;
    row.path = path;
    row.problem = recording.problem;
    // A failed recording marks every path of the family with the same problem.
    if (!row.problem.empty())
        return row;
    if (path == MeasuredRun::Path::in_process)
        return measure_through(family, path, recording, setup, setup.in_process, gui_rows);
    row.problem = setup.mount_problem;
    if (!row.problem.empty())
        return row;
    const std::string rom_file = setup.work + "/" + family.name + ".rom";
    MountedDevice device;
    row.problem = serve(family, setup, rom_file, device);
    if (row.problem.empty())
        row = measure_through(family, path, recording, setup, setup.mounted, gui_rows);
    // The device is stopped whether or not serving or measuring worked, and the ROM file is then
    // removed unless --keep was given.
    device.stop();
    if (!setup.options.keep)
        std::remove(rom_file.c_str());
    return row;
}
