#pragma once

#include "Sonvale/TTS/SSML/TtsPhoneticOverride.hpp"

#include <string>
#include <vector>

namespace sonvale {

// A text with its SSML elements resolved, and the pronunciations its phoneme elements gave, ordered by
// word position.
struct SSMLProcessingResult {
    std::string text;
    std::vector<TtsPhoneticOverride> phoneticOverrides;
};

} // namespace sonvale
