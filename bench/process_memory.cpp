/*
 * Reads single fields of /proc/self/status by scanning line by line for the named one and taking
 * its first number in KiB. The result is 0 when the file cannot be opened or the field is missing
 * or unparsable.
 */
#include "bench/process_memory.h"

#include <cstdio>
#include <cstring>

namespace {

uint64_t status_field(const char* name) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    uint64_t kib = 0;
    const size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, status)) {
        // The colon must follow the name directly, so a field whose name only begins with it never
        // matches.
        if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
            unsigned long long value = 0;
            if (std::sscanf(line + length + 1, "%llu", &value) == 1)
                kib = value;
            break;
        }
    }
    std::fclose(status);
    return kib;
}

}  // namespace

uint64_t resident_kib() {
    return status_field("VmRSS");
}

uint64_t peak_resident_kib() {
    return status_field("VmHWM");
}

bool reset_peak_resident() {
    std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
    if (!refs)
        return false;
    const bool written = std::fputs("5", refs) >= 0;
    // fclose is checked too, because buffered output can fail only there.
    return std::fclose(refs) == 0 && written;
}
