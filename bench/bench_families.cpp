/*
 * Builds the benchmark's family rows once and turns a row into its readers: the Info and the Dump
 * come from the registry's reader factories, and a Dump that takes a mapper gets the row's MMC
 * TYPE.
 */
#include "bench/bench_families.h"

#include "readers/readers.h"

int BenchFamily::rom_size() const {
    const OptionEntry* sizes = rom_sizes();
    int largest = 0;
    // The scan stops at the first row whose comboIndex is negative, or after kMaxOptionRows rows,
    // so a family with no rows gives 0.
    for (int i = 0; i < kMaxOptionRows && sizes[i].comboIndex >= 0; ++i) {
        if (sizes[i].value > largest)
            largest = sizes[i].value;
    }
    return largest;
}

std::unique_ptr<InfoReader> BenchFamily::make_info() const {
    return std::unique_ptr<InfoReader>(family->readers.new_info());
}

std::unique_ptr<DumpReader> BenchFamily::make_dump(int mmc) const {
    std::unique_ptr<DumpReader> reader(family->readers.new_dump());
    // Only a MappedDumpReader has a mapper field; any other Dump is returned as it was made, and
    // mmc goes unused.
    if (auto* mapped = qobject_cast<MappedDumpReader*>(reader.get()))
        mapped->mmcType = mmc;
    return reader;
}

const std::vector<BenchFamily>& bench_families() {
    // MMC TYPE 4 of MSX is "Ascii/8kb", 3 of SFC "EX-HIROM" (the map of the 96 Mbit size), 4 of GB "MBC5".
    static const std::vector<BenchFamily> bench = {
        {"md", find_family(code_value(ConsoleCode::Md)), 0, ""},
        {"sms", find_family(code_value(ConsoleCode::Sms)), 0, ""},
        {"msx", find_family(code_value(ConsoleCode::Msx)), 4, "ascii8"},
        {"sfc", find_family(code_value(ConsoleCode::Sfc)), 3, "exhirom"},
        {"gb", find_family(code_value(ConsoleCode::Gb)), 4, "mbc5"},
        {"gba", find_family(code_value(ConsoleCode::Gba)), 0, ""},
    };
    return bench;
}

const BenchFamily* find_bench_family(const std::string& name) {
    // The pointer returned points into the static vector, so it stays valid for the rest of the
    // program; an unknown name gives nullptr.
    for (const BenchFamily& family : bench_families()) {
        if (name == family.name)
            return &family;
    }
    return nullptr;
}
