#include "bench/bench_families.h"

#include <type_traits>

#include "readers/readers.h"

namespace {

template <class Reader>
std::unique_ptr<InfoReader> make_info() {
    return std::make_unique<Reader>();
}

template <class Reader>
std::unique_ptr<DumpReader> make_dump(int mmcType) {
    auto reader = std::make_unique<Reader>();
    if constexpr (std::is_base_of<MappedDumpReader, Reader>::value)
        reader->mmcType = mmcType;
    return reader;
}

}  // namespace

int BenchFamily::rom_size() const {
    int largest = 0;
    for (int i = 0; i < kMaxOptionRows && romSizes[i].comboIndex >= 0; ++i) {
        if (romSizes[i].value > largest)
            largest = romSizes[i].value;
    }
    return largest;
}

const std::vector<BenchFamily>& bench_families() {
    // MMC TYPE 4 of MSX is "Ascii/8kb", 3 of SFC "EX-HIROM" (the map of the 96 Mbit size), 4 of GB "MBC5".
    static const std::vector<BenchFamily> families = {
        {"md", "MD/GEN", mdRomSize, 0, "", make_info<mdThreadInfo>, make_dump<mdThreadDump>},
        {"sms", "SMS", smsRomSize, 0, "", make_info<smsThreadInfo>, make_dump<smsThreadDump>},
        {"msx", "MSX/MSX2", msxRomSize, 4, "ascii8", make_info<msxThreadInfo>, make_dump<msxThreadDump>},
        {"sfc", "SFC/SNES", sfcRomSize, 3, "exhirom", make_info<sfcThreadInfo>, make_dump<sfcThreadDump>},
        {"gb", "GB/GBC", gbRomSize, 4, "mbc5", make_info<gbcThreadInfo>, make_dump<gbcThreadDump>},
        {"gba", "GBA", gbaRomSize, 0, "", make_info<gbaThreadInfo>, make_dump<gbaThreadDump>},
    };
    return families;
}

const BenchFamily* find_bench_family(const std::string& name) {
    for (const BenchFamily& family : bench_families()) {
        if (name == family.name)
            return &family;
    }
    return nullptr;
}
