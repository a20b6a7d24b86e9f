#pragma once
// A cartridge whose bus is whatever the fuzzer hands over: data-file byte X is bus[X mod size] in every mode,
// whatever the commands were, so every window a reader reads holds fuzzer bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "emulator/cartridge.h"

namespace fuzz {

class FuzzedCartridge : public emu::Cartridge {
public:
    explicit FuzzedCartridge(std::vector<uint8_t> bus) : bus_(std::move(bus)) {}
    void command(const uint8_t*) override {}
    void read(uint32_t offset, uint8_t* out, size_t len) override;

private:
    std::vector<uint8_t> bus_;
};

}  // namespace fuzz
