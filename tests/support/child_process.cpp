/*
 * Starts and waits for the tests' child programs, and runs work as another user. start_child
 * builds argv and an environment (the test's own plus extra entries) and spawns with output sent
 * into files. wait_child turns a waitpid status into one number, 128 plus the signal for a killed
 * child, and the timed form and as_nobody use the same rule. slurp and lines_of read a child's
 * output file back as text and as lines.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace test {

pid_t start_child(const std::string& program, const std::vector<std::string>& args,
                  const std::string& out_path, const std::string& err_path,
                  const std::vector<std::string>& extra) {
    // argv only borrows the strings' buffers, so program and args must outlive the posix_spawn
    // call; the const_cast only fits the char* signature.
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // Only the pointers of the current environment are copied; extra entries follow them, so a
    // name already set appears twice.
    for (char** at = environ; *at; ++at)
        envp.push_back(*at);
    for (const std::string& entry : extra)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file is created or truncated with mode 0644 in the child before the program runs.
    if (!out_path.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!err_path.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno; any nonzero value becomes pid
    // 0, which callers read as not started.
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? 0 : pid;
}

int wait_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Example: exit(3) gives 3; a child killed by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int wait_child(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child runs, so the loop can check the deadline every 10 ms.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            return -2;
        // On timeout the child is killed and then reaped, so no zombie is left, and -1 replaces
        // its status.
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string slurp(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Example: "a\n\nb" gives "a" and "", since two newlines in a row yield an empty line.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

bool as_nobody(const std::function<bool()>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
        // A forked child shares the parent's open files, its locks among them.
        for (int fd = 3; fd < 1024; ++fd)
            ::close(fd);
        // Groups go first and the group before the user, because after setuid these calls are no
        // longer allowed; any failure ends the child with status 2, which reads as false.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(2);
        ::_exit(work() ? 0 : 1);
    }
    // A failed fork (-1) or any nonzero status, a signal included, counts as false.
    return child > 0 && wait_child(child) == 0;
}

}  // namespace test
