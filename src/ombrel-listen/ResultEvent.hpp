#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace sonvale::platform::speech {
struct SpeechRecognitionResult;
}

namespace ombrel {

// The event of one recognition result ("partial" or "line") for the named side: the text trimmed of
// blanks and line ends, the times rounded, a time that is not finite written as 0. None when no text
// is left: such a result is neither reported nor counted.
std::optional<nlohmann::json> resultEvent(const sonvale::platform::speech::SpeechRecognitionResult &result,
                                          const char *type, const std::string &who);

} // namespace ombrel
