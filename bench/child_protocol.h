#pragma once
// What the benchmark and the processes it starts of itself say to each other. The parent starts a child with
// the arguments of its run; the child ends its standard output with one line, "result KEY=VALUE ..." with
// every field of its report, or "error TEXT" and the exit status 1. The parent reads only that last line.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/gui_latency.h"
#include "bench/measured_run.h"

// The first argument of a child, which says which kind it is.
constexpr const char* kMeasuredProcess = "--measure";
constexpr const char* kGuiProcess = "--gui";

// A measured process's report. Times in seconds; a side that did not run has 0.
struct MeasuredReport {
    double client = 0;  // the median time of one client Dump
    double floor = 0;   // of one floor Dump
    double fastest_client = 0;
    double fastest_floor = 0;
    double thread = 0;          // the median of what the client's reader thread's start and end took
    uint64_t peak_kib = 0;      // the process's peak resident memory
    uint64_t base_kib = 0;      // its resident memory before the first Dump
    uint64_t emulator_kib = 0;  // the part of it that the in-process emulator's cartridge holds
    // With both sides, one per pair: client/floor of wall time, of the process's processor time, and of the
    // client with its progress signals delivered to no one.
    std::vector<double> ratios;
    std::vector<double> cpu_ratios;
    std::vector<double> quiet_ratios;
};

// A GUI process's report: the timer's lateness from the Dump's start to its end.
struct GuiReport {
    double max_ms = 0;
    double p99_ms = 0;
    uint64_t ticks = 0;
    double seconds = 0;  // the Dump's
    uint64_t peak_kib = 0;
    uint64_t base_kib = 0;  // before the Dump
    uint64_t emulator_kib = 0;
};

// The child's last line, without its line end.
std::string report_line(const MeasuredReport& report);
std::string report_line(const GuiReport& report);
// Prints the error line; returns the child's exit status.
int report_error(const std::string& problem);

enum class ReportEnd { result, error, neither };
// What the last line of a child's output is: a complete result, read into report, or an error, its text in
// error; neither for anything else.
ReportEnd read_report(const QString& output, MeasuredReport& report, std::string& error);
ReportEnd read_report(const QString& output, GuiReport& report, std::string& error);

// A child's arguments after the program's name, and their reading; false when they are not a child's.
QStringList child_arguments(const MeasuredRun& run);
QStringList child_arguments(const GuiLatencyRun& run);
bool read_arguments(const QStringList& arguments, MeasuredRun& run);
bool read_arguments(const QStringList& arguments, GuiLatencyRun& run);
