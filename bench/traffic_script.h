#pragma once
// The device traffic of a reader run as the emulator recorded it, and the floor: the same command sectors
// and reads issued through the same device-link calls by the smallest loop that can issue them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/device_link.h"
#include "emulator/device.h"

struct TrafficStep {
    enum class Kind : uint8_t { command, data_read, identity_read };
    Kind kind = Kind::command;
    uint32_t offset = 0;
    uint32_t length = 0;
    CommandSector sector;  // a command's sealed bytes
};

class TrafficScript {
public:
    // The steps of a record. False with the reason for an event that a replay would not repeat: a rejected
    // sector, a failed write, a failed or short read.
    static bool steps_of(const std::vector<emu::Event>& events, std::vector<TrafficStep>& steps,
                         std::string& error);

    bool save(const std::string& path) const;
    bool load(const std::string& path);

    size_t commands() const;
    size_t data_reads() const;

    std::vector<TrafficStep> prelude;  // the Info run before the Dump, which leaves the device in its mode
    std::vector<TrafficStep> body;     // the Dump run
};

// Finds the device (at g_drive_letter, or by a search when it is 0) and issues the steps after the search's
// own identity read, the reads into scratch memory: the device ends in the state the steps leave.
void replay(const std::vector<TrafficStep>& steps);

struct FloorResult {
    bool saved = false;
    uint32_t crc = 0;
};

// The floor of a Dump: finds the device, issues the body's commands and reads (the reads one after another
// into one buffer), saves rom_size bytes of it to path and computes their CRC-32 once.
FloorResult floor_dump(const std::vector<TrafficStep>& body, unsigned rom_size, const char* path);
