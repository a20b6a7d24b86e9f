#pragma once
// The console families the benchmark dumps, one row each: the family's row of the registry, the mapper the
// Dump runs with, and the cartridge model that stands behind it in the emulator.

#include <memory>
#include <string>
#include <vector>

#include "app/families.h"
#include "readers/reader_thread.h"

struct BenchFamily {
    const char* name;  // the benchmark's name for it, also the factory's console name: "md"
    const FamilyRow* family;
    int mmcType;         // handed to the Dump; readers without a mapper choice ignore it
    const char* mapper;  // the factory's mapper name for that MMC TYPE ("" the family's plain cartridge)

    // As the console table shows it.
    const char* label() const { return family->console->label; }
    int code() const { return family->code_value(); }
    const OptionEntry* rom_sizes() const { return family->tables[1]; }
    // The largest value of the family's ROM SIZE rows.
    int rom_size() const;

    std::unique_ptr<InfoReader> make_info() const;
    std::unique_ptr<DumpReader> make_dump(int mmc) const;
};

const std::vector<BenchFamily>& bench_families();
const BenchFamily* find_bench_family(const std::string& name);
