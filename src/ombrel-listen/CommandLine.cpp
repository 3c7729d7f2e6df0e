/*
 * Turns the arguments into a command by testing the first word after the program's path; surplus
 * arguments are ignored.
 */
#include "ombrel-listen/CommandLine.hpp"

namespace ombrel {

std::optional<Command> parseCommandLine(const std::vector<std::string> &args) {
    if (args.size() < 2)
        return std::nullopt;
    const std::string &word = args[1];
    // Without a path, `record` and `file` fall through to the final none; an empty argument still
    // counts as a path.
    const bool hasPath = args.size() >= 3;
    if (word == "watch")
        return Command{Command::Kind::watch, {}, false};
    if (word == "record" && hasPath)
        return Command{Command::Kind::record, args[2], false};
    if (word == "file" && hasPath)
        return Command{Command::Kind::file, args[2], false};
    if (word == "prepare")
        return Command{Command::Kind::prepare, {}, false};
    if (word == "mic")
        return Command{Command::Kind::mic, {}, args.size() >= 3 && args[2] == "request"};
    return std::nullopt;
}

} // namespace ombrel
