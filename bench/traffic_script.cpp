/*
 * Turns the emulator's recorded events into steps, stores them in a file, and issues them again
 * through the device link. save and load handle the marker, then the prelude, then the body.
 * replay sends the steps with every read landing at the start of one scratch buffer, so only the
 * device's state is left behind. floor_dump gathers the body's data reads end to end in one
 * aligned buffer, then saves and checksums its first rom_size bytes.
 */
#include "bench/traffic_script.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr char kMagic[8] = {'K', 'V', 'X', 'T', 'R', 'A', 'F', '1'};
constexpr size_t kAlignment = 4096;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, Free>;

Buffer aligned_buffer(size_t size) {
    // Rounds up to whole 4096-byte pages, at least one, because aligned_alloc needs a multiple of
    // the alignment: 5000 becomes 8192 and 0 becomes 4096. A failed allocation gives a null
    // Buffer.
    const size_t rounded = std::max<size_t>(kAlignment, (size + kAlignment - 1) / kAlignment * kAlignment);
    return Buffer(static_cast<uint8_t*>(std::aligned_alloc(kAlignment, rounded)));
}

bool write_steps(std::FILE* out, const std::vector<TrafficStep>& steps) {
    const uint32_t count = static_cast<uint32_t>(steps.size());
    // Layout: a 32-bit count, then for each step the kind byte and the 32-bit offset and length in
    // host byte order, plus the 512 sector bytes for commands only. The chained ok stops writing
    // after the first failure.
    bool ok = std::fwrite(&count, sizeof count, 1, out) == 1;
    for (const TrafficStep& step : steps) {
        ok = ok && std::fwrite(&step.kind, sizeof step.kind, 1, out) == 1 &&
             std::fwrite(&step.offset, sizeof step.offset, 1, out) == 1 &&
             std::fwrite(&step.length, sizeof step.length, 1, out) == 1;
        if (step.kind == TrafficStep::Kind::command)
            ok = ok && std::fwrite(step.sector.bytes, kSectorSize, 1, out) == 1;
    }
    return ok;
}

bool read_steps(std::FILE* in, std::vector<TrafficStep>& steps) {
    uint32_t count = 0;
    if (std::fread(&count, sizeof count, 1, in) != 1)
        return false;
    steps.assign(count, TrafficStep());
    for (TrafficStep& step : steps) {
        if (std::fread(&step.kind, sizeof step.kind, 1, in) != 1 ||
            std::fread(&step.offset, sizeof step.offset, 1, in) != 1 ||
            std::fread(&step.length, sizeof step.length, 1, in) != 1) {
            return false;
        }
        // A kind byte past the last enumerator is rejected here, so issue's switch never meets it.
        if (step.kind > TrafficStep::Kind::identity_read)
            return false;
        if (step.kind == TrafficStep::Kind::command && std::fread(step.sector.bytes, kSectorSize, 1, in) != 1)
            return false;
    }
    return true;
}

// The path of a device file at the drive the device link knows.
std::string device_path(const char* format) {
    char path[32];
    std::snprintf(path, sizeof path, format, g_drive_letter);
    return path;
}

// Issues the steps after the search's identity read; reads go to dst, advancing when advance is set.
void issue(const std::vector<TrafficStep>& steps, uint8_t* dst, bool advance) {
    // Held as a run holds it, so that the device's files are reached the same way.
    std::lock_guard<DeviceLock> hold(device_lock());
    open_dump_device(g_drive_letter, nullptr);
    const std::string identity = device_path(kIdentityFileName);
    bool searched = false;
    for (const TrafficStep& step : steps) {
        switch (step.kind) {
            case TrafficStep::Kind::identity_read:
                // The first identity read is the one the search in open_dump_device has just made,
                // so only later ones are issued.
                if (searched)
                    read_device_file(identity.c_str(), dst, step.length, static_cast<int>(step.offset));
                searched = true;
                break;
            case TrafficStep::Kind::command: {
                // A copy, because send_command seals the sector in place and the step is const.
                CommandSector sector = step.sector;
                send_command(sector);
                break;
            }
            case TrafficStep::Kind::data_read:
                read_dump(static_cast<int>(step.offset), dst, step.length);
                // Without advance every read lands at the start of dst, so dst needs room only for
                // the largest length.
                if (advance)
                    dst += step.length;
                break;
        }
    }
}

}  // namespace

bool TrafficScript::steps_of(const std::vector<emu::Event>& events, std::vector<TrafficStep>& steps,
                             std::string& error) {
    steps.clear();
    for (const emu::Event& event : events) {
        TrafficStep step;
        if (event.kind == emu::EventKind::command) {
            // The kind stays command; a shorter event leaves the rest of the sector zero, and a
            // longer one is cut at 512 bytes.
            std::copy_n(event.bytes.begin(), std::min(event.bytes.size(), size_t{kSectorSize}),
                        step.sector.bytes);
        } else if (event.kind == emu::EventKind::read && event.delivered == static_cast<long>(event.length)) {
            if (event.file == emu::kDataFile) {
                step.kind = TrafficStep::Kind::data_read;
            } else if (event.file == emu::kIdentityFile) {
                step.kind = TrafficStep::Kind::identity_read;
            } else {
                error = "a read of " + event.file;
                return false;
            }
            step.offset = event.offset;
            step.length = event.length;
        } else {
            error = "the run's traffic holds \"" + emu::describe(event) + "\"";
            return false;
        }
        steps.push_back(step);
    }
    return true;
}

bool TrafficScript::save(const std::string& path) const {
    File out(std::fopen(path.c_str(), "wb"));
    if (!out)
        return false;
    const bool ok = std::fwrite(kMagic, sizeof kMagic, 1, out.get()) == 1 &&
                    write_steps(out.get(), prelude) && write_steps(out.get(), body);
    // release hands the file to this fclose, so the deleter does not close it again; fclose's
    // result counts because buffered writes can fail there.
    return std::fclose(out.release()) == 0 && ok;
}

bool TrafficScript::load(const std::string& path) {
    File in(std::fopen(path.c_str(), "rb"));
    char magic[sizeof kMagic] = {};
    return in && std::fread(magic, sizeof magic, 1, in.get()) == 1 &&
           std::memcmp(magic, kMagic, sizeof magic) == 0 && read_steps(in.get(), prelude) &&
           read_steps(in.get(), body);
}

size_t TrafficScript::commands() const {
    return static_cast<size_t>(std::count_if(body.begin(), body.end(), [](const TrafficStep& step) {
        return step.kind == TrafficStep::Kind::command;
    }));
}

size_t TrafficScript::data_reads() const {
    return static_cast<size_t>(std::count_if(body.begin(), body.end(), [](const TrafficStep& step) {
        return step.kind == TrafficStep::Kind::data_read;
    }));
}

void replay(const std::vector<TrafficStep>& steps) {
    size_t largest = 0;
    for (const TrafficStep& step : steps)
        largest = std::max<size_t>(largest, step.length);
    // Sized for the longest step; with no steps, or only zero lengths, it is still one page.
    Buffer scratch = aligned_buffer(largest);
    issue(steps, scratch.get(), false);
}

FloorResult floor_dump(const std::vector<TrafficStep>& body, unsigned rom_size, const char* path) {
    // Example: two 1 MiB data reads, a 16-byte identity read and a rom_size of 1.5 MiB give 2 MiB
    // plus 16, rounded up to 2 MiB plus 4096.
    size_t total = 0;
    size_t largest_identity = 0;
    for (const TrafficStep& step : body) {
        if (step.kind == TrafficStep::Kind::data_read)
            total += step.length;
        if (step.kind == TrafficStep::Kind::identity_read)
            largest_identity = std::max<size_t>(largest_identity, step.length);
    }
    // An identity read after the search lands where the next data read goes, which overwrites it.
    Buffer buffer = aligned_buffer(std::max<size_t>(total, rom_size) + largest_identity);
    FloorResult result;
    // A failed allocation returns saved false and CRC 0 without touching the device.
    if (!buffer)
        return result;
    issue(body, buffer.get(), true);
    result.saved = write_local_file(path, buffer.get(), rom_size) == static_cast<int>(rom_size);
    // The CRC covers rom_size bytes of the buffer whether or not the save succeeded.
    result.crc = crc32_calc(buffer.get(), rom_size);
    return result;
}
