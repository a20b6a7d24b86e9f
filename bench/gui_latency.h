#pragma once
// The GUI thread's latency during a Dump with the dump page live: a precise timer on the GUI thread, its
// lateness from the Dump's start to its end. Runs in a process of its own (a QApplication) and reports a
// GuiReport (bench/child_protocol.h) on standard output.

#include <cstdint>
#include <string>

constexpr int kGuiTickMs = 5;

struct GuiLatencyRun {
    bool mounted = false;  // the device is the drive G of ORVANE_DRIVES; else the in-process emulator
    std::string family;    // the family whose largest ROM is dumped
    std::string work;
    uint32_t expected_crc = 0;
};

// The process's exit status; needs a QApplication.
int run_gui_latency(const GuiLatencyRun& run);
