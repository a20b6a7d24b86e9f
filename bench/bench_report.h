#pragma once
// The benchmark's tables, and the targets each met or missed, on standard output.

#include <string>
#include <vector>

#include "bench/bench_runs.h"

// "5 MiB", "512 KiB".
std::string size_text(int bytes);

// runs: the processes per row.
void print_table(const std::vector<Row>& rows, int runs);
void print_gui(const std::vector<GuiRow>& rows);
// Each target with the worst value.
void print_targets(const std::vector<Row>& rows, const std::vector<GuiRow>& gui_rows);
