#pragma once
// The generated cartridge of a family: the factory's sample image (its header) at the start of an image of
// the family's largest ROM size, the rest filled with bytes that differ everywhere. The same every time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_families.h"
#include "emulator/cartridge.h"
#include "emulator/rig.h"

// Empty with the reason in error when the emulator has no model of the family yet.
std::vector<uint8_t> bench_rom(const BenchFamily& family, std::string& error);

// The family's cartridge model around rom; nullptr with the reason in error.
std::unique_ptr<emu::Cartridge> bench_cartridge(const BenchFamily& family, std::vector<uint8_t> rom,
                                                std::string& error);

// The in-process emulator with the family's generated cartridge, installed; nullptr with the reason in error.
std::unique_ptr<emu::Rig> bench_rig(const BenchFamily& family, std::string& error);
