/*
 * Runs one measured child: repeated Dumps of a family through the client reader, through the floor
 * replay of a recorded traffic script, or through both in rotation, then prints a MeasuredReport
 * line. run_measured fixes the allocator's behaviour and builds the in-process emulator when the
 * path needs it. Sides performs each timed Dump and checks the saved file's CRC against the
 * expected one, with Clock supplying wall time and whole-process processor time. With both sides,
 * each repetition yields client-to-floor ratios, and the medians and minima over all repetitions
 * fill the report.
 */
#include "bench/measured_run.h"

#include <malloc.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "bench/bench_families.h"
#include "bench/bench_rom.h"
#include "bench/child_protocol.h"
#include "bench/process_memory.h"
#include "bench/reader_run.h"
#include "bench/traffic_script.h"
#include "emulator/rig.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool file_crc(const std::string& path, uint32_t& crc) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    // Reads in 1 MiB pieces; crc32(0, Z_NULL, 0) gives zlib's starting value, and each piece
    // continues from the running value.
    std::vector<unsigned char> piece(1u << 20);
    uLong value = crc32(0L, Z_NULL, 0);
    size_t got;
    while ((got = std::fread(piece.data(), 1, piece.size(), file.get())) > 0)
        value = crc32(value, piece.data(), static_cast<uInt>(got));
    crc = static_cast<uint32_t>(value);
    // A read error also ends the loop, so ferror is what tells it apart from end of file.
    return !std::ferror(file.get());
}

namespace {

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

}  // namespace

std::string script_file(const std::string& work, const std::string& family) {
    return work + "/" + family + ".script";
}

const char* path_name(MeasuredRun::Path path) {
    return path == MeasuredRun::Path::mounted ? "mounted" : "in-process";
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // With an even count, the two middle values are averaged: {4,1,3,2} sorts to {1,2,3,4} and
    // gives 2.5. The vector is taken by value, so the caller's order stays as it was.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

namespace {

// Wall time, and the processor time of the whole process (every thread) in the same span.
struct Time {
    double wall = 0;
    double cpu = 0;
    double thread = 0;  // the client's: what its reader thread's start and end took of the wall time
};

double process_cpu_seconds() {
    timespec now{};
    // This clock counts every thread of the process, so the reader thread's work is included.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

class Clock {
public:
    Clock() : wall_(std::chrono::steady_clock::now()), cpu_(process_cpu_seconds()) {}
    Time elapsed() const {
        // The thread field stays 0 here; client() fills it from the Dump's outcome.
        return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count(),
                process_cpu_seconds() - cpu_};
    }

private:
    std::chrono::steady_clock::time_point wall_;
    double cpu_;
};

// The two sides over one device: each run puts the device into the family's mode first, unmeasured, as the
// Info before a Dump does, then dumps into its own file and checks what it saved.
class Sides {
public:
    Sides(const BenchFamily& family, const MeasuredRun& run, emu::Rig* rig)
        : family_(family),
          run_(run),
          rig_(rig),
          info_(family.make_info()),
          dump_(family.make_dump(family.mmcType)) {
        client_file_ = run.work + "/" + run.family + "-client.bin";
        floor_file_ = run.work + "/" + run.family + "-floor.bin";
        // The Dump reader always saves the family's largest size into the client file, and the
        // floor writes its own file.
        dump_->fileName = QString::fromStdString(client_file_);
        dump_->romSize = family.rom_size();
    }
    // Both files are removed whatever the outcome, including the early error returns in
    // run_measured, because sides is a local object there.
    ~Sides() {
        std::remove(client_file_.c_str());
        std::remove(floor_file_.c_str());
    }

    bool load_script(std::string& problem) {
        if (script_.load(script_file(run_.work, run_.family)))
            return true;
        problem = "cannot read " + script_file(run_.work, run_.family);
        return false;
    }

    bool client(Time& time, std::string& problem, bool deliver_progress = true) {
        // The Info runs before the clock starts, so switching the mode is not part of the measured
        // time.
        run_to_end(*info_);
        prepare(client_file_);
        const Clock clock;
        const DumpOutcome outcome = run_dump(*dump_, deliver_progress);
        time = clock.elapsed();
        time.thread = outcome.thread_seconds;
        // Only a result of 1 passes; any other value reports the reader's lines joined with " | ".
        if (outcome.result != 1) {
            problem = "the Dump failed: " + outcome.lines.join(" | ").toStdString();
            return false;
        }
        // When progress is meant to reach the GUI thread, a Dump that delivered no progress signal
        // fails.
        if (deliver_progress && outcome.progress_signals == 0) {
            problem = "no progress reached the GUI thread";
            return false;
        }
        return check(client_file_, problem);
    }

    bool floor(Time& time, std::string& problem) {
        // The untimed replay of the prelude does for the floor what the Info does for the client.
        replay(script_.prelude);
        prepare(floor_file_);
        const Clock clock;
        const FloorResult result =
            floor_dump(script_.body, static_cast<unsigned>(family_.rom_size()), floor_file_.c_str());
        time = clock.elapsed();
        if (!result.saved) {
            problem = "the floor could not save " + floor_file_;
            return false;
        }
        // The CRC computed during the replay is checked first, and then the saved file is read
        // back and checked as well.
        if (result.crc != run_.expected_crc) {
            problem =
                "the floor computed CRC " + hex(result.crc) + ", the recorded Dump " + hex(run_.expected_crc);
            return false;
        }
        return check(floor_file_, problem);
    }

private:
    // The emulator's record of the preparation goes; an old file goes, so the save creates it as a Dump does.
    void prepare(const std::string& file) {
        if (rig_)
            rig_->device().clear_traffic();
        std::remove(file.c_str());
    }

    bool check(const std::string& file, std::string& problem) {
        if (rig_)
            rig_->device().clear_traffic();
        uint32_t crc = 0;
        if (!file_crc(file, crc)) {
            problem = "cannot read back " + file;
            return false;
        }
        if (crc != run_.expected_crc) {
            problem = "the saved file has CRC " + hex(crc) + ", the recorded Dump " + hex(run_.expected_crc);
            return false;
        }
        return true;
    }

    const BenchFamily& family_;
    const MeasuredRun& run_;
    emu::Rig* rig_;
    std::unique_ptr<InfoReader> info_;
    std::unique_ptr<DumpReader> dump_;
    TrafficScript script_;
    std::string client_file_;
    std::string floor_file_;
};

}  // namespace

int run_measured(const MeasuredRun& run) {
    const BenchFamily* family = find_bench_family(run.family);
    if (!family)
        return report_error("unknown family " + run.family);

    // A fixed threshold keeps glibc from raising it after the first free of a dump buffer: every run then
    // gets fresh pages for its buffer, as a Dump in the program does, and the runs of a process are alike.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);

    const uint64_t before = resident_kib();
    std::unique_ptr<emu::Rig> rig;
    if (run.path == MeasuredRun::Path::in_process) {
        std::string error;
        rig = bench_rig(*family, error);
        if (!rig)
            return report_error(error);
    }
    MeasuredReport report;
    report.emulator_kib = rig ? resident_kib() - before : 0;
    // The peak from here on: the in-process cartridge's image was built above, and its making is no dump's.
    if (rig)
        reset_peak_resident();

    Sides sides(*family, run, rig.get());
    std::string problem;
    // Only a run that includes the floor needs the recorded script.
    if (run.side != MeasuredRun::Side::client && !sides.load_script(problem))
        return report_error(problem);

    // The base is taken after all setup and before the first Dump.
    report.base_kib = resident_kib();
    std::vector<double> clients, floors, threads;
    for (int rep = 0; rep < run.reps; ++rep) {
        Time client;
        Time floor;
        Time quiet;
        bool ok = true;
        if (run.side == MeasuredRun::Side::client) {
            ok = sides.client(client, problem);
        } else if (run.side == MeasuredRun::Side::floor) {
            ok = sides.floor(floor, problem);
        } else {
            // Each of the three goes first, second and last in turn.
            const std::function<bool()> steps[] = {
                [&] { return sides.client(client, problem); },
                [&] { return sides.floor(floor, problem); },
                [&] { return sides.client(quiet, problem, false); },
            };
            // The starting step rotates with the repetition: rep 0 runs client, floor, quiet; rep
            // 1 runs floor, quiet, client; rep 2 runs quiet, client, floor. The first failure
            // stops the rest.
            for (int i = 0; i < 3 && ok; ++i)
                ok = steps[(rep + i) % 3]();
        }
        if (!ok)
            return report_error(problem);
        if (run.side != MeasuredRun::Side::floor) {
            clients.push_back(client.wall);
            threads.push_back(client.thread);
        }
        if (run.side != MeasuredRun::Side::client)
            floors.push_back(floor.wall);
        if (run.side == MeasuredRun::Side::both) {
            // Each ratio pairs runs from the same repetition: a 1.2 s client over a 1.0 s floor
            // gives 1.2.
            report.ratios.push_back(client.wall / floor.wall);
            report.cpu_ratios.push_back(client.cpu / floor.cpu);
            report.quiet_ratios.push_back(quiet.wall / floor.wall);
        }
    }
    report.peak_kib = peak_resident_kib();

    auto fastest = [](const std::vector<double>& values) {
        // An empty list gives 0, matching the 0 reported for a side that did not run.
        return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
    };
    report.client = median(clients);
    report.floor = median(floors);
    report.fastest_client = fastest(clients);
    report.fastest_floor = fastest(floors);
    report.thread = median(threads);
    std::puts(report_line(report).c_str());
    return 0;
}
