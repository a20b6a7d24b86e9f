/*
 * Builds each family's benchmark image and wraps it in the emulator's cartridge model. bench_rig
 * chains the two steps and returns nullptr at the first step that fails, with that step's reason
 * in error.
 */
#include "bench/bench_rom.h"

#include <algorithm>
#include <cstring>

#include "emulator/cartridge_factory.h"

std::vector<uint8_t> bench_rom(const BenchFamily& family, std::string& error) {
    const std::vector<uint8_t> sample = emu::sample_rom(family.name, family.mapper, error);
    if (sample.empty())
        return {};
    std::vector<uint8_t> rom(static_cast<size_t>(family.rom_size()));
    // xorshift64: cheap, and no two 8 KB blocks alike, so a misplaced chunk changes the CRC.
    uint64_t state = 0x9E3779B97F4A7C15ull ^ rom.size();
    for (size_t at = 0; at + sizeof state <= rom.size(); at += sizeof state) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(rom.data() + at, &state, sizeof state);
    }
    // The sample overwrites the start of the fill. A sample longer than the image is cut to the
    // image's size.
    std::copy_n(sample.begin(), std::min(sample.size(), rom.size()), rom.begin());
    return rom;
}

std::unique_ptr<emu::Cartridge> bench_cartridge(const BenchFamily& family, std::vector<uint8_t> rom,
                                                std::string& error) {
    return emu::make_cartridge(family.name, family.mapper, std::move(rom), error);
}

std::unique_ptr<emu::Rig> bench_rig(const BenchFamily& family, std::string& error) {
    std::vector<uint8_t> rom = bench_rom(family, error);
    std::unique_ptr<emu::Cartridge> cartridge =
        rom.empty() ? nullptr : bench_cartridge(family, std::move(rom), error);
    return cartridge ? std::make_unique<emu::Rig>(std::move(cartridge)) : nullptr;
}
