#pragma once
// The six console families: the main dialog's buttons and the dump page's labels.

#include <cstdint>

struct ConsoleEntry {
    int32_t row;
    int32_t code;  // the console code, also the mode byte of the command sectors
    char icon[17];
    char label[19];  // shown as it stands, never translated
};

constexpr int kConsoleCount = 6;

extern const ConsoleEntry consoles[kConsoleCount];
