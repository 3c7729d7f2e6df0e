#include "ombrel-listen/ControlInput.hpp"

#include "ombrel-listen/EventWriter.hpp"
#include "ombrel-listen/Listen.hpp"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

namespace ombrel {
namespace {

std::string_view withoutLineEnd(std::string_view line) {
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

std::string_view trimmedOfBlanks(std::string_view text) {
    constexpr std::string_view kBlanks = " \t";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

} // namespace

ControlWord controlWordOf(std::string_view line) {
    const auto word = trimmedOfBlanks(withoutLineEnd(line));
    if (word == "pause")
        return ControlWord::pause;
    if (word == "resume")
        return ControlWord::resume;
    if (word == "stop")
        return ControlWord::stop;
    return ControlWord::none;
}

ControlEnd followControlLines(std::istream &in, const std::function<void(const nlohmann::json &)> &emitEvent) {
    std::string line;
    while (std::getline(in, line)) {
        // Neither "pause" nor "resume" is checked against the flag: the parent always hears back.
        switch (controlWordOf(line)) {
        case ControlWord::pause:
            paused = true;
            emitEvent({{"type", "paused"}});
            break;
        case ControlWord::resume:
            paused = false;
            emitEvent({{"type", "resumed"}});
            break;
        case ControlWord::stop:
            paused = false;
            return ControlEnd::stopWord;
        case ControlWord::none:
            break;
        }
    }
    return ControlEnd::endOfInput;
}

void waitForStop() {
    // The command has nothing else to do while it records, so it reads the parent's lines itself.
    followControlLines(std::cin, [](const nlohmann::json &event) { emit(event); });
}

} // namespace ombrel
