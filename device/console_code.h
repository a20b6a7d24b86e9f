#pragma once
// The number that names a console family everywhere: the main dialog's selection value and the mode byte
// of the command sectors. Each family's code is written here and nowhere else.

#include <cstdint>

enum class ConsoleCode : uint8_t {
    Gb = 2,
    Gba = 3,
    Sfc = 15,
    Sms = 18,
    Md = 19,
    Msx = 21,
};

// The same as the plain number that settings, signals and command sectors carry.
constexpr int code_value(ConsoleCode code) {
    return static_cast<int>(code);
}
constexpr uint8_t mode_byte(ConsoleCode code) {
    return static_cast<uint8_t>(code);
}

// A device whose identity begins "MSX" takes the MSX family in a mode of its own.
constexpr uint8_t kMsxDeviceMode = 0x14;
