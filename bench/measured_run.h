#pragma once
// One measured process: runs the client's Dump, the floor's, or both alternately, a number of times on one
// path, and reports on standard output one line:
//   "result client=S floor=S thread=T peak_kib=P emulator_kib=E ratios=R,... cpu_ratios=C,...
//   quiet_ratios=Q,..."
// S the median time of one Dump (0 for a side that did not run), T the median time of the client's that its
// reader thread's start and end took, P the process's peak resident memory, B its resident memory before
// the first Dump, E the
// part of it that the in-process emulator's cartridge holds, and with both sides the client/floor ratio of
// each pair, of wall time and of the process's processor time, and of the client with its progress signals
// delivered to no one ("-" without). A problem is one line "error
// TEXT" and the exit status 1.

#include <cstdint>
#include <string>

struct MeasuredRun {
    enum class Side { client, floor, both };
    enum class Path { in_process, mounted };  // mounted: the device is the drive G of ORVANE_DRIVES
    Side side = Side::client;
    Path path = Path::in_process;
    std::string family;
    std::string work;  // folder of the scripts and the saved dumps
    int reps = 1;      // runs of each side; with both, client, floor and the undelivered client take turns
    uint32_t expected_crc = 0;  // of the saved dump
};

// The process's exit status.
int run_measured(const MeasuredRun& run);

// The CRC-32 of a saved dump, read a piece at a time; false when it cannot be read.
bool file_crc(const std::string& path, uint32_t& crc);

// The script file of a family in the work folder.
std::string script_file(const std::string& work, const std::string& family);
