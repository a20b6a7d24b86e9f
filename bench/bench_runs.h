#pragma once
// The runs of the benchmark: a family's traffic recorded once in process, then its rows measured by processes
// of this program, through the in-process emulator or orvane-emu mounted as a drive.

#include <QProcessEnvironment>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_families.h"
#include "bench/bench_options.h"
#include "bench/measured_run.h"
#include "bench/traffic_script.h"

constexpr double kMiB = 1024.0 * 1024.0;

// The family whose largest dump the GUI latency is measured on: 512 Mbit, the largest of all.
constexpr const char* kGuiFamily = "gba";

// What the in-process recording of a family gave: the floor's script and the dump's CRC.
struct Recording {
    std::string problem;  // empty when the family can be measured
    TrafficScript script;
    uint32_t crc = 0;
    bool equals_rom = false;
};

// Runs the family's Info and Dump once on the in-process emulator and keeps their traffic; the script is
// saved in the work folder for the measured processes.
Recording record(const BenchFamily& family, const std::string& work);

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

// What the rows of every family share, set up once: the options, the work folder, and the mounted path.
struct RunSetup {
    RunSetup(const Options& options, std::string work);

    const Options& options;
    std::string work;
    std::string mount_problem;  // why the mounted path cannot be measured here; empty when it can
    std::string mount_point;    // where orvane-emu serves each family's cartridge in turn
    QProcessEnvironment in_process;
    QProcessEnvironment mounted;  // with the mount point as the drive G
};

// The row of a family on a path from its recording, and with the GUI family its GUI row into gui_rows.
Row measure_row(const BenchFamily& family, MeasuredRun::Path path, const Recording& recording,
                const RunSetup& setup, std::vector<GuiRow>& gui_rows);
