// karvex-bench: for each console family, dumps a generated cartridge of the family's largest ROM size through
// the in-process emulator and through orvane-emu mounted as a drive, and compares each with the floor: the
// same command sectors and reads through the same device-link calls, the same save and one CRC-32, with no
// reader logic. Client and floor take turns in each measured process; the client's peak of resident memory
// comes from a process that runs it alone. Then the GUI thread's latency during the largest GBA dump with the
// dump page live. Prints the tables and the targets met or missed.

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>

#include "bench/bench_families.h"
#include "bench/bench_options.h"
#include "bench/bench_report.h"
#include "bench/bench_runs.h"
#include "bench/child_protocol.h"

namespace {

std::string temp_work_folder() {
    const std::string base = QDir("/dev/shm").exists() ? "/dev/shm" : QDir::tempPath().toStdString();
    std::string pattern = base + "/karvex-bench-XXXXXX";
    return ::mkdtemp(&pattern[0]) ? pattern : std::string();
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

    const RunSetup setup(options, work);
    std::vector<MeasuredRun::Path> paths;
    if (options.in_process)
        paths.push_back(MeasuredRun::Path::in_process);
    if (options.mounted)
        paths.push_back(MeasuredRun::Path::mounted);
    std::vector<Row> rows;
    std::vector<GuiRow> gui_rows;
    for (const BenchFamily* family : families) {
        std::printf("%s: recording the traffic of a %s dump\n", family->label(),
                    size_text(family->rom_size()).c_str());
        std::fflush(stdout);
        const Recording recording = record(*family, work);
        for (MeasuredRun::Path path : paths) {
            const Row row = measure_row(*family, path, recording, setup, gui_rows);
            std::printf("  %s: %s\n", path_name(path),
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
    const bool gui = argc > 1 && std::string(argv[1]) == kGuiProcess;
    std::unique_ptr<QCoreApplication> app =
        gui ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    const QStringList args = app->arguments().mid(1);
    if (gui) {
        GuiLatencyRun run;
        if (!read_arguments(args, run)) {
            report_error("bad arguments of a GUI process");
            return 2;
        }
        return run_gui_latency(run);
    }
    if (!args.isEmpty() && args.first() == kMeasuredProcess) {
        MeasuredRun run;
        if (!read_arguments(args, run)) {
            report_error("bad arguments of a measured process");
            return 2;
        }
        return run_measured(run);
    }
    Options options;
    if (!parse_options(args, options)) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    return run_bench(options);
}
