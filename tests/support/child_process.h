#pragma once
// Programs the tests start as child processes: their output into files, their exit status.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace test {

// Starts program with args and the environment plus extra (NAME=value entries), its standard output and error
// into out_path and err_path (an empty path leaves the stream the test's own); 0 when it could not start.
pid_t start_child(const std::string& program, const std::vector<std::string>& args,
                  const std::string& out_path, const std::string& err_path,
                  const std::vector<std::string>& extra = {});

// Waits for the child to end: its exit status, 128 + the signal for a killed one.
int wait_child(pid_t pid);

// The same within limit: -1 when it had not ended by then and was killed, -2 when it cannot be waited for.
int wait_child(pid_t pid, std::chrono::milliseconds limit);

// The file's contents; empty when it cannot be read.
std::string slurp(const std::string& path);

// The lines of text, each without its '\n'; a last line without one is left out.
std::vector<std::string> lines_of(const std::string& text);

// The user the tests play another user with.
constexpr uid_t kNobody = 65534;

// Runs work in a forked child as kNobody (its group too, no others), with none of the test's open files but
// the standard three, as another user's program would: whether work returned true.
bool as_nobody(const std::function<bool()>& work);

}  // namespace test
