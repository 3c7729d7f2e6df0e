#include "ombrel-listen/ControlInput.hpp"

#include "ombrel-listen/EventWriter.hpp"
#include "ombrel-listen/Listen.hpp"
#include "ombrel-listen/ParentProcess.hpp"
#include "ombrel-listen/PollingInput.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <istream>
#include <string>
#include <unistd.h>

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

constexpr std::chrono::milliseconds kParentCheckInterval{500};

// Far longer than any word the parent sends.
constexpr std::size_t kLongestControlLine = 256;

// Reads one line into `line`, keeping at most kLongestControlLine characters: the rest of a longer line is
// read and dropped, so a parent that never ends a line cannot make the listener hold it all. A line that
// was too long comes back empty, which is no word. False at the end of input with nothing read.
bool readBoundedLine(std::istream &in, std::string &line) {
    line.clear();
    std::streambuf *buffer = in.rdbuf();
    bool readAny = false, tooLong = false;
    for (int c = buffer->sbumpc(); c != std::char_traits<char>::eof(); c = buffer->sbumpc()) {
        readAny = true;
        if (c == '\n')
            break;
        if (line.size() < kLongestControlLine)
            line.push_back(static_cast<char>(c));
        else
            tooLong = true;
    }
    if (tooLong)
        line.clear();
    return readAny;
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
    while (readBoundedLine(in, line)) {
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
    // The command has nothing else to do while it records, so it reads the parent's lines itself. A parent
    // that dies ends the recording as the end of its input would, even while the pipe stays open.
    const pid_t parent = ::getppid();
    PollingInput input(STDIN_FILENO, [parent] { return parentIsGone(parent); }, kParentCheckInterval);
    std::istream lines(&input);
    followControlLines(lines, [](const nlohmann::json &event) { emit(event); });
}

} // namespace ombrel
