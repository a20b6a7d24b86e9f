#pragma once
// One measured process: runs the client's Dump, the floor's, or both alternately, a number of times on one
// path, and reports a MeasuredReport (bench/child_protocol.h) on standard output.

#include <cstdint>
#include <string>
#include <vector>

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

// "in-process" or "mounted", in a child's arguments and in the tables.
const char* path_name(MeasuredRun::Path path);

// The process's exit status.
int run_measured(const MeasuredRun& run);

// The CRC-32 of a saved dump, read a piece at a time; false when it cannot be read.
bool file_crc(const std::string& path, uint32_t& crc);

// The script file of a family in the work folder.
std::string script_file(const std::string& work, const std::string& family);

// The middle of the values, or the mean of the two in the middle; 0 of none.
double median(std::vector<double> values);
