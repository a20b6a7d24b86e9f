// The SMS identity test over identity bytes from the fuzzer, and its firmware number over any length.
//
// Input: the identity bytes (g_device_id holds 256; only the first 16 count).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "readers/sms_reader.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "SMS identity: %s\n", what);
        std::abort();
    }
}

bool same(const SmsIdentity& a, const SmsIdentity& b) {
    return a.text == b.text && a.supported == b.supported && a.firmware == b.firmware;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> id(256, 0);
    std::memcpy(id.data(), data, size < id.size() ? size : id.size());
    const SmsIdentity identity = sms_identity(id.data());

    const size_t length = strnlen(reinterpret_cast<const char*>(id.data()), kIdentityLength);
    check(identity.text.size() <= static_cast<int>(kIdentityLength), "the text is at most 16 characters");
    check(identity.supported == (std::memcmp(id.data(), "GEN_PCB02_", 10) == 0), "supported by its prefix");

    // The C library's reading of the same characters; four digits at most fit after the firmware position.
    const std::string tail =
        length > 12 ? std::string(reinterpret_cast<const char*>(id.data()) + 12, length - 12) : std::string();
    const long expected = std::strtol(tail.c_str(), nullptr, 10);
    check(static_cast<int32_t>(identity.firmware) == expected, "the firmware number reads as strtol does");

    // What follows the identity's end is not part of it.
    std::vector<uint8_t> changed = id;
    for (size_t i = length + 1; i < changed.size(); ++i)
        changed[i] ^= 0xA5;
    if (length == kIdentityLength)
        changed[length] ^= 0xA5;
    check(same(sms_identity(changed.data()), identity), "bytes past the identity change nothing");

    // Any length, as a caller with a longer text would give: wraps, never overflows.
    (void)firmware_number(reinterpret_cast<const char*>(data), size);
    check(firmware_number(reinterpret_cast<const char*>(data), size < 12 ? size : 12) == 0,
          "nothing before the firmware position counts");
    return 0;
}
