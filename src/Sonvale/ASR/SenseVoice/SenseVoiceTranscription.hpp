#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sonvale {

// A SenseVoice result: the text without tags, the detected language and every tag the model emitted.
struct SenseVoiceTranscription {
    std::string text;
    std::optional<std::string> language;
    std::vector<std::string> tags;

    friend bool operator==(const SenseVoiceTranscription &, const SenseVoiceTranscription &) = default;
};

} // namespace sonvale
