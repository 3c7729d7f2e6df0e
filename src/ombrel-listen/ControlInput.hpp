#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <iosfwd>
#include <string_view>

namespace ombrel {

// What the parent can say on standard input during a recording.
enum class ControlWord {
    pause,
    resume,
    stop,
    // Any other line, the empty one included: ignored.
    none,
};

// The word of one line: its line end and surrounding blanks and tabs removed, then compared exactly.
ControlWord controlWordOf(std::string_view line);

// Why reading the parent's lines ended.
enum class ControlEnd {
    stopWord,
    endOfInput,
};

// Follows the parent's lines until "stop" or the end of `in`: "pause" sets the process-wide pause flag
// and emits "paused", "resume" clears it and emits "resumed", "stop" clears it. At the end of input the
// flag stays as it is.
ControlEnd followControlLines(std::istream &in, const std::function<void(const nlohmann::json &)> &emitEvent);

// Blocks until standard input says "stop" or ends, emitting the pause events on standard output.
void waitForStop();

} // namespace ombrel
