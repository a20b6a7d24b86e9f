#pragma once
// The benchmark's command line.

#include <QStringList>

#include <string>
#include <vector>

// The build's own orvane-emu; empty when it was not built.
extern const char* const kDefaultEmulator;

struct Options {
    int runs = 5;                       // measured processes per row
    std::vector<std::string> families;  // empty: all
    bool in_process = true;
    bool mounted = true;
    std::string work;  // empty: a new folder, removed at the end
    std::string emulator = kDefaultEmulator;
    bool keep = false;  // the scripts and ROM files stay
    bool gui = true;
};

extern const char* const kUsage;

// The options of arguments after the program's name; false when one is not understood.
bool parse_options(const QStringList& arguments, Options& options);
