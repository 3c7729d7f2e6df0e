/*
 * Tests the listener as a process, from the outside. The first test spawns the built binary
 * through runListener, which sends both output streams to files, waits for the end and returns
 * what was written with the exit status. The second runs setUpProcess in a child of the test and
 * writes to a pipe nobody reads.
 */
#include "ombrel-listen/CommandLine.hpp"
#include "ombrel-listen/Entry.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace ombrel {
namespace {

// The status stays -1 for a listener that did not exit by itself, which no real exit status (0 to
// 255) can equal.
struct ProcessOutcome {
    int exitStatus = -1;
    std::string standardOutput;
    std::string standardError;
};

std::string readFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the listener with the given arguments, standard input empty, and collects what it wrote.
ProcessOutcome runListener(const std::vector<std::string> &arguments) {
    sonvale::testing::TemporaryDirectory directory;
    // Files take the output instead of pipes, so the listener can write any amount without a
    // reader and the wait below cannot deadlock.
    const auto out = directory / "stdout";
    const auto err = directory / "stderr";

    std::vector<std::string> args{OMBREL_LISTEN_BINARY};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of args, so args must be complete by now and stay
    // unchanged until the spawn. The closing null marks the end of the list.
    std::vector<char *> argv;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself; the file actions are already released here, so
    // the throw leaks nothing.
    if (spawned != 0)
        throw std::runtime_error("cannot start the listener");

    int status = 0;
    // Reading starts after the process has ended, when both files are complete.
    waitpid(pid, &status, 0);
    ProcessOutcome outcome;
    outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.standardOutput = readFile(out);
    outcome.standardError = readFile(err);
    return outcome;
}

TEST(ListenerProcess, AnswersEveryBadCommandLineWithTheUsageLineAlone) {
    // The first entry passes no argument at all, the last an empty one. The others come close to
    // real commands, such as a capital letter or a leading space, and must not be accepted for
    // them.
    const std::vector<std::vector<std::string>> badCommandLines{
        {}, {"listen"}, {"Watch"}, {"record"}, {"file"}, {" watch"}, {"PREPARE"}, {""},
    };
    for (const auto &arguments : badCommandLines) {
        const auto outcome = runListener(arguments);
        const std::string shown = arguments.empty() ? "(none)" : arguments.front();
        EXPECT_EQ(outcome.exitStatus, 2) << shown;
        EXPECT_EQ(outcome.standardError, kUsageLine) << shown;
        EXPECT_EQ(outcome.standardOutput, "") << shown;
    }
}

TEST(ListenerProcess, SurvivesAParentThatStoppedReading) {
    // The block runs in a child process, so _exit and what setUpProcess changes leave the test
    // runner alone. Status 3 means no pipe, 4 that the write did not fail with EPIPE; death by
    // SIGPIPE is no exit at all and fails the check too.
    EXPECT_EXIT(
        {
            setUpProcess();
            int fds[2];
            if (::pipe(fds) != 0)
                ::_exit(3);
            ::close(fds[0]);
            const bool refused = ::write(fds[1], "{}\n", 3) < 0 && errno == EPIPE;
            ::_exit(refused ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace ombrel
