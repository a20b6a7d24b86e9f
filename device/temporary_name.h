#pragma once
// Names for saves that are written whole beside their target and then renamed over it.

#include <string>

namespace platform {

// A name in the same folder as path that no earlier call of this process gave. The folder ends at the
// last '/' or '\', or after the colon of a drive-relative name ("G:game.bin"), so the name suits POSIX
// and Windows paths alike; a name without a folder gets one without a folder.
std::string temporary_name_beside(const std::string& path, unsigned long process);

}  // namespace platform
