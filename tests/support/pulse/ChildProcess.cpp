/*
 * Starts a program with posix_spawnp, its input empty and its two outputs appended to files, and
 * follows it by process id. The constructor builds the argument and environment arrays with
 * mergedEnvironment and pointersTo, while waitForExit, terminate and the destructor all rely on
 * the polling loop of waitForExitOf. They share exitStatus_: once it holds a value, the process id
 * is neither waited for nor signalled again.
 */
#include "support/pulse/ChildProcess.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace sonvale::testing {

std::vector<std::string> mergedEnvironment(const std::vector<std::string> &extra) {
    std::map<std::string, std::string> byName;
    auto add = [&byName](const std::string &entry) {
        const auto equals = entry.find('=');
        // A later entry replaces an earlier one of the same name, so adding `extra` after
        // `environ` lets it win. An entry without '=' is filed under its whole text, because
        // substr then runs to the end.
        byName[entry.substr(0, equals)] = entry;
    };
    for (char **entry = environ; *entry; ++entry)
        add(*entry);
    for (const auto &entry : extra)
        add(entry);
    std::vector<std::string> merged;
    for (auto &[name, entry] : byName)
        merged.push_back(entry);
    return merged;
}

std::vector<char *> pointersTo(std::vector<std::string> &texts) {
    // The pointers lead into the strings' own buffers, so `texts` must outlive them and stay
    // unchanged while they are used.
    std::vector<char *> pointers;
    for (auto &text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

namespace {

int decodeStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string> &arguments, const Options &options) {
    auto argv = arguments;
    auto environment = mergedEnvironment(options.environment);
    auto argvPointers = pointersTo(argv);
    auto environmentPointers = pointersTo(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, options.standardOutput.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, options.standardError.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int failed =
        posix_spawnp(&pid_, argvPointers[0], &actions, nullptr, argvPointers.data(), environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::runtime_error("cannot start " + arguments.front());
}

ChildProcess::~ChildProcess() {
    terminate();
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (!exitStatus_)
        exitStatus_ = waitForExitOf(pid_, timeout);
    return exitStatus_;
}

void ChildProcess::terminate() noexcept {
    // Once a child is reaped the system may give its id to another process, so a known exit status
    // must end the call before any signal is sent.
    if (exitStatus_ || pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    exitStatus_ = waitForExitOf(pid_, std::chrono::seconds(5));
    if (!exitStatus_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exitStatus_ = -1;
    }
}

std::optional<int> waitForExitOf(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // With WNOHANG the call returns 0 while the child still runs, which falls through to the
        // deadline check.
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid)
            return decodeStatus(status);
        if (reaped < 0 && errno != EINTR)
            return -1;
        // Checked only after waitpid, so a timeout of zero still polls once.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<std::filesystem::path> findProgram(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const auto candidate = std::filesystem::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

} // namespace sonvale::testing
