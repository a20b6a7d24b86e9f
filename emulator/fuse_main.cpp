// orvane-emu: mounts the emulated cartridge reader at a folder, so the client can use it as a drive
// (ORVANE_DRIVES=G=MOUNTPOINT). Runs in the foreground until SIGINT or SIGTERM, then unmounts.

#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/crc.h"
#include "emulator/cartridge_factory.h"
#include "emulator/device.h"

namespace {

// The status for any refused argument or setup failure before mounting; a failed mount gives 1
// instead.
constexpr int kBadArgument = 2;
constexpr const char* kUsage =
    "usage: orvane-emu --console md|sms|msx|sfc|gb|gba [--mapper NAME] (--rom FILE | --sample) "
    "[--identity TEXT] [--trace FILE] [--read-delay MS] [--wine-label TEXT] MOUNTPOINT";
constexpr unsigned kReadDelayMax = 60000;

// Every value option lands in a string first. read_delay becomes read_delay_ms only after all
// arguments are read, so its default "0" passes the same check.
struct Options {
    std::string console;
    std::string mapper;
    std::string rom;
    bool sample = false;
    bool help = false;
    std::string identity = "GEN_PCB02_FW310";
    std::string trace;
    std::string read_delay = "0";
    unsigned read_delay_ms = 0;
    std::string wine_label;
    std::string mountpoint;
};

// A family without mappers still prints a word.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "none" : text;
}

// After the options it lists each family's mappers and sample text. It then builds that family's
// sample with no mapper and prints its size and CRC-32, skipping a family whose sample comes back
// empty.
void print_help() {
    std::printf(
        "%s\n\n"
        "Mounts an emulated Orvane cartridge reader at MOUNTPOINT (an empty folder) until SIGINT or "
        "SIGTERM.\n"
        "karvex finds it with ORVANE_DRIVES=G=MOUNTPOINT; the drive's label is the folder's base name.\n\n"
        "  --console NAME   the cartridge's family: md, sms, msx, sfc, gb or gba\n"
        "  --mapper NAME    the cartridge's mapper (below); none: the family's plain cartridge\n"
        "  --rom FILE       the ROM image the cartridge holds\n"
        "  --sample         a generated cartridge instead\n"
        "  --identity TEXT  the firmware identity the device shows, at most 16 characters (%s)\n"
        "  --trace FILE     writes every command and read to FILE as it happens\n"
        "  --read-delay MS  every read of DUMP.ROM waits MS milliseconds (0 to %u) before it answers,\n"
        "                   so that a test can act while a read is under way\n"
        "  --wine-label TEXT\n"
        "                   the volume's label as Wine reads that of a drive mapped to a folder: the file\n"
        "                   .windows-label in the root\n"
        "  -h, --help       this text\n\n"
        "Families, their mappers and their --sample (the size and CRC of its whole dump without --mapper):\n",
        kUsage, Options{}.identity.c_str(), kReadDelayMax);
    for (const std::string& console : emu::console_names()) {
        std::printf("  %-4s mappers: %s\n       sample: %s\n", console.c_str(),
                    joined(emu::mapper_names(console)).c_str(), emu::sample_text(console).c_str());
        // What karvex logs for a Dump of the whole sample, so that a dump can be checked against it.
        std::string error;
        const std::vector<uint8_t> sample = emu::sample_rom(console, "", error);
        if (!sample.empty()) {
            std::printf(
                "       dumped whole: %zu bytes, File CRC: 0x%x\n", sample.size(),
                static_cast<unsigned>(crc32_calc(sample.data(), static_cast<unsigned>(sample.size()))));
        }
    }
}

int fail(const std::string& problem) {
    std::fprintf(stderr, "orvane-emu: %s; %s\n", problem.c_str(), kUsage);
    return kBadArgument;
}

// Unlike fail, adds no usage line: the problem lies beyond the syntax, such as a missing folder or
// an unreadable ROM.
int fail_plain(const std::string& problem) {
    std::fprintf(stderr, "orvane-emu: %s\n", problem.c_str());
    return kBadArgument;
}

// The options that take a value, and where it goes.
const std::map<std::string, std::string Options::*> kValueOptions = {
    {"--console", &Options::console},
    {"--mapper", &Options::mapper},
    {"--rom", &Options::rom},
    {"--identity", &Options::identity},
    {"--trace", &Options::trace},
    {"--read-delay", &Options::read_delay},
    {"--wine-label", &Options::wine_label},
};

// A whole number of decimal digits no larger than max.
bool whole_number(const std::string& text, unsigned max, unsigned& value) {
    // Ten digits at most keep the running number inside unsigned long long until it is compared
    // with max. Example: "60001" passes the digit loop and is refused against 60000.
    if (text.empty() || text.size() > 10)
        return false;
    unsigned long long number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number > max)
        return false;
    value = static_cast<unsigned>(number);
    return true;
}

// 0 when the arguments are sound, else the exit status after the message.
int parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value_option = kValueOptions.find(arg);
        if (value_option != kValueOptions.end()) {
            if (i + 1 >= argc)
                return fail(arg + " needs a value");
            // The value is taken as it is, even when it starts with "-"; a repeated option keeps
            // its last value.
            options.*(value_option->second) = argv[++i];
        } else if (arg == "--sample") {
            options.sample = true;
        } else if (arg == "--help" || arg == "-h") {
            // Returns at once, so the arguments after it and every check below are skipped.
            options.help = true;
            return 0;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return fail("unknown option " + arg);
        } else if (options.mountpoint.empty()) {
            options.mountpoint = arg;
        } else {
            return fail("one mount point only, not also " + arg);
        }
    }
    if (options.console.empty())
        return fail("--console is missing");
    // True when both or neither were given.
    if (options.sample == !options.rom.empty())
        return fail("give either --rom FILE or --sample");
    // Refused here, so Device never cuts the identity silently.
    if (options.identity.size() > emu::kIdentityMax)
        return fail("--identity holds at most 16 characters");
    if (!whole_number(options.read_delay, kReadDelayMax, options.read_delay_ms))
        return fail("--read-delay takes a whole number of milliseconds from 0 to " +
                    std::to_string(kReadDelayMax));
    if (options.mountpoint.empty())
        return fail("the mount point is missing");
    struct stat info;
    if (::stat(options.mountpoint.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return fail_plain("the mount point " + options.mountpoint + " is no folder");
    }
    return 0;
}

// unique_ptr never passes a null pointer to its deleter, so fclose always gets an open file.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The command file's bytes of one open file that do not fill a sector yet.
struct Handle {
    std::string name;
    std::vector<uint8_t> pending;
};

// What the mounted file system works on. The loop runs on one thread; handles whose release had not come
// when the loop ended are freed with the context.
struct Context {
    emu::Device& device;
    std::map<uint64_t, std::unique_ptr<Handle>> handles;
    uint64_t next_handle = 1;
    std::chrono::milliseconds read_delay{0};
    std::string wine_label{};  // the label file's bytes; empty: no label file
};

// private_data is the pointer main passed to fuse_new, which on_init hands back unchanged.
Context& context() {
    return *static_cast<Context*>(fuse_get_context()->private_data);
}

emu::Device& device() {
    return context().device;
}

constexpr const char* kWineLabelFile = ".windows-label";

// "/DUMP.ROM" -> the device's name for it; empty for the root and for names it does not have.
std::string file_of(const char* path) {
    if (path[0] != '/' || std::strchr(path + 1, '/'))
        return {};
    for (const char* name : emu::kFiles) {
        if (strcasecmp(path + 1, name) == 0)
            return name;
    }
    if (!context().wine_label.empty() && std::strcmp(path + 1, kWineLabelFile) == 0)
        return kWineLabelFile;
    return {};
}

bool is_label_file(const std::string& name) {
    return name == kWineLabelFile;
}

// -1 for a file the device does not have now.
long size_of(const std::string& name) {
    if (is_label_file(name))
        return static_cast<long>(context().wine_label.size());
    return device().file_size(name);
}

bool is_command_file(const std::string& name) {
    return name == emu::kCommandFile;
}

// Turns off every cache and timeout, so each lookup, attribute and read reaches the device: a
// fault, an unplug or a size change shows on the next access.
void* on_init(fuse_conn_info*, fuse_config* config) {
    config->direct_io = 1;
    config->kernel_cache = 0;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return fuse_get_context()->private_data;
}

// A file the device lacks now gives ENOENT: a removed identity file, or every file while
// unplugged. Only the command file is writable.
int on_getattr(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    const std::string name = file_of(path);
    const long size = name.empty() ? -1 : size_of(name);
    if (size < 0)
        return -ENOENT;
    st->st_mode = S_IFREG | (is_command_file(name) ? 0644 : 0444);
    st->st_nlink = 1;
    st->st_size = size;
    return 0;
}

// Lists only what exists now, so an unplugged device shows an empty root.
int on_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const char* name : emu::kFiles) {
        if (device().file_size(name) >= 0)
            fill(buf, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    if (!context().wine_label.empty())
        fill(buf, kWineLabelFile, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

// Existence is checked before the access mode, so a missing file gives ENOENT rather than EACCES.
int open_handle(const char* path, fuse_file_info* fi) {
    const std::string name = file_of(path);
    if (name.empty() || size_of(name) < 0)
        return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY && !is_command_file(name))
        return -EACCES;
    fi->direct_io = 1;
    fi->keep_cache = 0;
    Context& here = context();
    fi->fh = here.next_handle++;
    here.handles[fi->fh] = std::make_unique<Handle>();
    here.handles[fi->fh]->name = name;
    return 0;
}

int on_open(const char* path, fuse_file_info* fi) {
    return open_handle(path, fi);
}

// Only the command file can be created, and it is always there.
int on_create(const char* path, mode_t, fuse_file_info* fi) {
    if (!is_command_file(file_of(path)))
        return -EACCES;
    return open_handle(path, fi);
}

// The command file's size is always 0, so truncating it succeeds and does nothing.
int on_truncate(const char* path, off_t, fuse_file_info*) {
    const std::string name = file_of(path);
    if (name.empty() || size_of(name) < 0)
        return -ENOENT;
    return is_command_file(name) ? 0 : -EACCES;
}

Handle* handle_of(fuse_file_info* fi) {
    auto& handles = context().handles;
    const auto it = handles.find(fi->fh);
    return it == handles.end() ? nullptr : it->second.get();
}

int on_read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    // Offsets past 32 bits read as end of file, since the device takes 32-bit offsets.
    if (offset < 0 || offset > 0xFFFFFFFFLL)
        return 0;
    const Handle* handle = handle_of(fi);
    if (!handle)
        return -EBADF;
    // The label file comes from the context and never reaches the device, its record or its
    // faults.
    if (is_label_file(handle->name)) {
        const std::string& label = context().wine_label;
        if (static_cast<size_t>(offset) >= label.size())
            return 0;
        const size_t count = std::min(size, label.size() - static_cast<size_t>(offset));
        std::memcpy(buf, label.data() + offset, count);
        return static_cast<int>(count);
    }
    const long got = device().read_file(handle->name, static_cast<uint32_t>(offset), buf, size);
    // After the device has seen it (and the trace tells it), so that a test knows a read is under way. The
    // loop has one thread: the whole mount waits, as behind a slow device.
    if (handle->name == emu::kDataFile && context().read_delay.count() > 0)
        std::this_thread::sleep_for(context().read_delay);
    // The device's -1 (failure, unknown name or unplugged) becomes EIO.
    return got < 0 ? -EIO : static_cast<int>(got);
}

// Complete sectors go to the device as they arrive; the rest waits for more bytes or the close.
int on_write(const char*, const char* buf, size_t size, off_t, fuse_file_info* fi) {
    Handle* handle = handle_of(fi);
    if (!handle)
        return -EBADF;
    if (!is_command_file(handle->name))
        return -EACCES;
    handle->pending.insert(handle->pending.end(), buf, buf + size);
    // The largest multiple of 512 that pending holds.
    const size_t whole = handle->pending.size() - handle->pending.size() % emu::kSector;
    if (whole == 0)
        return static_cast<int>(size);
    const long written = device().write_command(handle->pending.data(), whole);
    // Sent bytes leave pending whether the device took them or not.
    handle->pending.erase(handle->pending.begin(), handle->pending.begin() + static_cast<long>(whole));
    return written < 0 ? -EIO : static_cast<int>(size);
}

// A sector left incomplete at the close reaches the device as such, which rejects it.
int on_flush(const char*, fuse_file_info* fi) {
    Handle* handle = handle_of(fi);
    if (!handle || handle->pending.empty())
        return 0;
    const long written = device().write_command(handle->pending.data(), handle->pending.size());
    handle->pending.clear();
    return written < 0 ? -EIO : 0;
}

// The flush result is dropped; the remainder has been sent before the handle is freed.
int on_release(const char* path, fuse_file_info* fi) {
    on_flush(path, fi);
    context().handles.erase(fi->fh);
    return 0;
}

// Acknowledges without sending pending bytes, which wait for more writes or the flush.
int on_fsync(const char*, int, fuse_file_info*) {
    return 0;
}

// Members left out stay null from the value-initialisation, so FUSE treats them as unsupported.
fuse_operations make_operations() {
    fuse_operations ops{};
    ops.init = on_init;
    ops.getattr = on_getattr;
    ops.readdir = on_readdir;
    ops.open = on_open;
    ops.create = on_create;
    ops.truncate = on_truncate;
    ops.read = on_read;
    ops.write = on_write;
    ops.flush = on_flush;
    ops.release = on_release;
    ops.fsync = on_fsync;
    return ops;
}

// Only a regular file no larger than the family's largest ROM: a folder or a device could not be read whole.
bool read_rom(const std::string& path, size_t largest, std::vector<uint8_t>& rom, std::string& error) {
    const auto failed = [&] {
        error = "cannot read ROM file " + path + ": " + std::strerror(errno);
        return false;
    };
    // Opened without waiting: a FIFO would hold the open until a writer came.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failed();
    // The FILE takes over fd once fdopen succeeds. If it fails, fd is closed here, with errno kept
    // for the message.
    std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd, "rb"));
    if (!file) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return failed();
    }
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return failed();
    if (!S_ISREG(info.st_mode)) {
        error = "ROM file " + path + " is no regular file";
        return false;
    }
    // Compared as unsigned long long, since st_size is signed and largest is size_t.
    if (static_cast<unsigned long long>(info.st_size) > largest) {
        error = "ROM file " + path + " is larger than the family's largest ROM (" +
                std::to_string(largest >> 10) + " KB)";
        return false;
    }
    rom.resize(static_cast<size_t>(info.st_size));
    const size_t got = std::fread(rom.data(), 1, rom.size(), file.get());
    if (std::ferror(file.get()))
        return failed();
    // A file that shrank after fstat leaves rom holding only what was read.
    rom.resize(got);
    if (rom.empty()) {
        error = "ROM file " + path + " is empty";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int status = parse(argc, argv, options))
        return status;
    if (options.help) {
        print_help();
        return 0;
    }

    std::string error;
    std::vector<uint8_t> rom;
    // largest_rom gives 0 for a console it does not know; this is checked before any ROM is read.
    if (emu::largest_rom(options.console) == 0)
        return fail_plain("unknown console " + options.console);
    if (options.sample) {
        rom = emu::sample_rom(options.console, options.mapper, error);
        if (rom.empty())
            return fail_plain(error);
    } else if (!read_rom(options.rom, emu::largest_rom(options.console), rom, error)) {
        return fail_plain(error);
    }
    std::unique_ptr<emu::Cartridge> cartridge =
        emu::make_cartridge(options.console, options.mapper, rom, error);
    if (!cartridge)
        return fail_plain(error);

    // Opened before mounting, so a bad path ends with status 2 and nothing is mounted. Declared
    // before the device, so the device and its observer go first and the file closes last.
    std::unique_ptr<std::FILE, FileCloser> trace;
    if (!options.trace.empty()) {
        trace.reset(std::fopen(options.trace.c_str(), "w"));
        if (!trace)
            return fail_plain("cannot write trace file " + options.trace + ": " + std::strerror(errno));
    }

    emu::Device device(std::move(cartridge), options.identity);
    if (trace) {
        std::FILE* out = trace.get();
        // Each line is flushed at once, so a test can read the trace while the mount runs.
        device.set_observer([out](const emu::Event& event) {
            std::fprintf(out, "%s\n", emu::describe(event).c_str());
            std::fflush(out);
        });
    }

    // Only the program name and the file-system names reach FUSE. The mount point goes to
    // fuse_mount instead, and no other command-line option is passed on.
    std::vector<char*> fuse_argv = {argv[0], const_cast<char*>("-o"),
                                    const_cast<char*>("fsname=orvane-emu,subtype=orvane-emu")};
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(fuse_argv.size()), fuse_argv.data());
    const fuse_operations ops = make_operations();
    Context mounted{device, {}};
    mounted.read_delay = std::chrono::milliseconds(options.read_delay_ms);
    if (!options.wine_label.empty())
        mounted.wine_label = options.wine_label + "\n";
    fuse* fs = fuse_new(&args, &ops, sizeof ops, &mounted);
    if (!fs) {
        fuse_opt_free_args(&args);
        return 1;
    }
    int status = 1;
    // Teardown mirrors setup: handlers are removed after the loop, unmount happens only after a
    // successful mount, and destroy and argument freeing follow in every case once fuse_new
    // succeeded.
    if (fuse_mount(fs, options.mountpoint.c_str()) == 0) {
        if (fuse_set_signal_handlers(fuse_get_session(fs)) == 0) {
            // 0, or the signal that ended the loop: both are a clean end.
            status = fuse_loop(fs) < 0 ? 1 : 0;
            fuse_remove_signal_handlers(fuse_get_session(fs));
        }
        fuse_unmount(fs);
    }
    fuse_destroy(fs);
    fuse_opt_free_args(&args);
    return status;
}
