/*
 * Prints the benchmark's results as pipe tables on standard output: one row per measured family
 * and path, then the GUI latency rows, then one line per target. Rows that carry a problem are
 * left out of the timing table and listed after its legend. Each target line compares the worst
 * measured value of its path against the target's limit.
 */
#include "bench/bench_report.h"

#include <cstdio>

#include "bench/gui_latency.h"

namespace {

constexpr double kGuiTargetMs = 50.0;

}  // namespace

std::string size_text(int bytes) {
    char text[32];
    // Whole mebibytes print as MiB. Anything else is cut down to whole KiB, so 3146240 bytes (3
    // MiB and 512 bytes) prints "3072 KiB". Zero prints "0 MiB".
    if (bytes % (1 << 20) == 0)
        std::snprintf(text, sizeof text, "%d MiB", bytes >> 20);
    else
        std::snprintf(text, sizeof text, "%d KiB", bytes >> 10);
    return text;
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
        // client, floor and thread are in seconds and print as ms. MiB/s divides the ROM size in
        // MiB by the client's median seconds.
        std::printf(
            "| %s | %s | %s | %.1f | %.1f | %.3f (%.3f-%.3f) | %.0f | %.1f (%.1f) | %.1f | %.1f | %.3f | "
            "%.3f | "
            "%.3f | %.2f |\n",
            row.family->label(), path_name(row.path), size_text(row.family->rom_size()).c_str(),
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
    // Failed rows come after the legend, each with its reason, so the table holds only measured
    // numbers.
    for (const Row& row : rows) {
        if (!row.problem.empty())
            std::printf("%s, %s: not measured: %s\n", row.family->label(), path_name(row.path),
                        row.problem.c_str());
    }
}

void print_gui(const std::vector<GuiRow>& rows) {
    if (rows.empty())
        return;
    // Every GUI row belongs to kGuiFamily, so that family's size and label head the table.
    const BenchFamily* family = find_bench_family(kGuiFamily);
    std::printf(
        "\nThe GUI thread during a %s %s dump with the dump page live, a %d ms timer's lateness:\n\n"
        "| path | dump s | timer ticks | lateness max ms | lateness p99 ms | peak - ROM MiB (before the "
        "dump) "
        "|\n|---|---:|---:|---:|---:|---:|\n",
        size_text(family->rom_size()).c_str(), family->label(), kGuiTickMs);
    for (const GuiRow& row : rows) {
        if (row.problem.empty()) {
            // %ld matches ticks, which measure_gui stores as long.
            std::printf("| %s | %.2f | %ld | %.2f | %.2f | %.1f (%.1f) |\n", path_name(row.path), row.seconds,
                        row.ticks, row.max_ms, row.p99_ms, row.peak_over_rom_mib, row.before_mib);
        } else {
            std::printf("| %s | not measured: %s | | | | |\n", path_name(row.path), row.problem.c_str());
        }
    }
}

void print_targets(const std::vector<Row>& rows, const std::vector<GuiRow>& gui_rows) {
    struct Target {
        const char* text;
        MeasuredRun::Path path;
        // A pointer to the Row field that the target checks, so one loop serves every target.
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
        // A path that was not asked for has no target to meet; "not measured" is for rows that failed.
        bool asked = false;
        const Row* worst = nullptr;
        for (const Row& row : rows) {
            // asked turns true for any row of the path, failed or not. worst takes only measured
            // rows and keeps the one with the largest value of the field.
            asked = asked || row.path == target.path;
            if (row.problem.empty() && row.path == target.path &&
                (!worst || row.*target.value > worst->*target.value))
                worst = &row;
        }
        if (!asked)
            continue;
        if (!worst) {
            std::printf("target %s: not measured\n", target.text);
            continue;
        }
        // Met when the worst value is at most the limit: a mounted row with a peak of 15.2 MiB
        // over the ROM meets the 16 MiB target, and one at 16.4 MiB misses it.
        std::printf("target %s: %s (worst %s, %.3f)\n", target.text,
                    worst->*target.value <= target.limit ? "met" : "missed", worst->family->label(),
                    worst->*target.value);
    }
    const GuiRow* worst = nullptr;
    for (const GuiRow& row : gui_rows) {
        if (row.problem.empty() && (!worst || row.p99_ms > worst->p99_ms))
            worst = &row;
    }
    // With no GUI rows there is no GUI target line at all; when there are rows but every one
    // failed, the line says not measured.
    if (gui_rows.empty()) {
        return;
    }
    if (worst) {
        // Here the value must be strictly below the limit, unlike the table targets, which accept
        // a value equal to it.
        std::printf("target GUI latency below %.0f ms at the 99th percentile: %s (worst %s, %.2f ms)\n",
                    kGuiTargetMs, worst->p99_ms < kGuiTargetMs ? "met" : "missed", path_name(worst->path),
                    worst->p99_ms);
    } else {
        std::printf("target GUI latency below %.0f ms at the 99th percentile: not measured\n", kGuiTargetMs);
    }
}
