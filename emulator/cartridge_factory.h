#pragma once
// Cartridge models by console and mapper name, for orvane-emu and whole-program tests.

#include <memory>
#include <string>
#include <vector>

#include "emulator/cartridge.h"

namespace emu {

// The console names orvane-emu knows: "md", "sms", "msx", "sfc", "gb", "gba".
const std::vector<std::string>& console_names();

// A model of rom on the console's cartridge with that mapper ("" for the family's plain cartridge).
// nullptr with a one-line reason in error for an unknown console or mapper, or a family not modelled yet.
std::unique_ptr<Cartridge> make_cartridge(const std::string& console, const std::string& mapper,
                                          std::vector<uint8_t> rom, std::string& error);

// A small generated image for that console and mapper; empty with a reason in error where there is none.
// Without a mapper it is a cartridge that the client's Info recognises and sizes, SMS's aside.
std::vector<uint8_t> sample_rom(const std::string& console, const std::string& mapper, std::string& error);

// What the console offers, empty (or 0) for an unknown one: the names --mapper takes (none where the family
// has one cartridge type), the largest ROM the client dumps, and one line on what its sample is.
std::vector<std::string> mapper_names(const std::string& console);
size_t largest_rom(const std::string& console);
std::string sample_text(const std::string& console);

}  // namespace emu
