#include "tests/fuzz/fuzzed_cartridge.h"

namespace fuzz {

void FuzzedCartridge::read(uint32_t offset, uint8_t* out, size_t len) {
    if (bus_.empty())
        return;  // nothing answers: the device's 0xFF stays
    size_t at = offset % bus_.size();
    for (size_t i = 0; i < len; ++i) {
        out[i] = bus_[at];
        if (++at == bus_.size())
            at = 0;
    }
}

}  // namespace fuzz
