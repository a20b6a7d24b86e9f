/*
 * Builds the save's temporary name from the folder part of path, the process number and a
 * per-process atomic counter, so concurrent calls never get the same serial.
 */
#include "device/temporary_name.h"

#include <atomic>
#include <cctype>

namespace platform {

std::string temporary_name_beside(const std::string& path, unsigned long process) {
    static std::atomic<unsigned> serial{0};
    size_t folder = path.find_last_of("/\\");
    if (folder != std::string::npos)
        folder += 1;
    else if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        folder = 2;
    else
        folder = 0;
    return path.substr(0, folder) + ".karvex-save-" + std::to_string(process) + "-" +
           std::to_string(serial++);
}

}  // namespace platform
