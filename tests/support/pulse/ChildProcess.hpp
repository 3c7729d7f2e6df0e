#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sonvale::testing {

// A process the test starts; it is terminated (and reaped) by its process id when the object goes.
class ChildProcess {
public:
    struct Options {
        // NAME=value entries added to (or replacing those of) the test's own environment.
        std::vector<std::string> environment;
        std::filesystem::path standardOutput = "/dev/null";
        std::filesystem::path standardError = "/dev/null";
    };

    // Throws std::runtime_error when the program cannot be started.
    ChildProcess(const std::vector<std::string> &arguments, const Options &options);
    ChildProcess(const std::vector<std::string> &arguments) : ChildProcess(arguments, Options{}) {}
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const noexcept { return pid_; }

    // The exit status once the process has exited within `timeout` (-1 after a signal), else none.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // Sends SIGTERM, then SIGKILL when it has not exited after a while, and reaps it.
    void terminate() noexcept;

private:
    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
};

// Waits for a child of this process that is not a ChildProcess (one adopted as a subreaper, say).
// The exit status as for ChildProcess::waitForExit.
std::optional<int> waitForExitOf(pid_t pid, std::chrono::milliseconds timeout);

// This process's environment with the NAME=value entries of `extra` added or put in place of the
// same names.
std::vector<std::string> mergedEnvironment(const std::vector<std::string> &extra);

// The null-terminated array of pointers into `texts` that exec and spawn take.
std::vector<char *> pointersTo(std::vector<std::string> &texts);

// The full path of a program found on PATH, or none.
std::optional<std::filesystem::path> findProgram(const std::string &name);

} // namespace sonvale::testing
