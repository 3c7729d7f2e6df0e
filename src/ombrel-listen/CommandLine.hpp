#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ombrel {

// The command picked by the command line.
struct Command {
    enum class Kind { watch, record, file, prepare, mic };

    Kind kind;
    // The directory of `record` or the audio file of `file`; empty for the other commands.
    std::filesystem::path path;
    // `mic request`: ask for the microphone permission when it is not yet decided.
    bool request = false;

    bool operator==(const Command &) const = default;
};

// Parses the arguments (element 0 being the program's path). Words are compared exactly; none is
// returned for anything the usage line should answer.
std::optional<Command> parseCommandLine(const std::vector<std::string> &args);

// The usage line, with its line feed.
inline constexpr const char *kUsageLine = "usage: ombrel-listen watch | record <dir> | file <audio> | prepare\n";

} // namespace ombrel
