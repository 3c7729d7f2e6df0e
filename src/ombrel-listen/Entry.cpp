#include "ombrel-listen/Entry.hpp"

#include "ombrel-listen/CommandLine.hpp"
#include "ombrel-listen/Commands.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace ombrel {
namespace {

void writeUsage() {
    // One unbuffered write, so the line is never split by other writers of standard error.
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, kUsageLine, std::strlen(kUsageLine));
}

void run(const Command &command) {
    switch (command.kind) {
    case Command::Kind::watch:
        watchMic();
    case Command::Kind::record:
        record(command.path);
        return;
    case Command::Kind::file:
        transcribeFile(command.path);
        return;
    case Command::Kind::prepare:
        prepare();
        return;
    case Command::Kind::mic:
        micAccess(command.request);
        return;
    }
}

} // namespace

void setUpProcess() {
    // Events bypass stdio; only the plain word of `mic` goes through this buffer.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // A parent that closed its end of the pipe must not kill us in the middle of a recording.
    std::signal(SIGPIPE, SIG_IGN);
}

int runListener(int argc, char **argv) {
    setUpProcess();
    const std::vector<std::string> args(argv, argv + argc);
    const auto command = parseCommandLine(args);
    if (!command) {
        writeUsage();
        return 2;
    }
    run(*command);
    return 0;
}

} // namespace ombrel
