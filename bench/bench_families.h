#pragma once
// The console families the benchmark dumps, one row each: the largest ROM SIZE option, the mapper the Dump
// runs with, and the cartridge model that stands behind it in the emulator.

#include <memory>
#include <string>
#include <vector>

#include "app/option_tables.h"
#include "readers/reader_thread.h"

struct BenchFamily {
    const char* name;   // the benchmark's name for it, also the factory's console name: "md"
    const char* label;  // as the console table shows it
    const OptionEntry* romSizes;
    int mmcType;         // handed to the Dump; readers without a mapper choice ignore it
    const char* mapper;  // the factory's mapper name for that MMC TYPE ("" the family's plain cartridge)
    std::unique_ptr<InfoReader> (*make_info)();
    std::unique_ptr<DumpReader> (*make_dump)(int mmcType);

    // The largest value of the family's ROM SIZE rows.
    int rom_size() const;
};

const std::vector<BenchFamily>& bench_families();
const BenchFamily* find_bench_family(const std::string& name);
