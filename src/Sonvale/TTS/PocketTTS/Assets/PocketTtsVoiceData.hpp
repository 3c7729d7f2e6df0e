#pragma once

#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsVoiceCacheSnapshot.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace sonvale {

// A voice: audio-prompt rows (a cloned voice), a cache snapshot (a stock voice), or both.
struct PocketTtsVoiceData {
    // `promptLength` rows of 1024 conditioning values; empty for a snapshot voice.
    std::vector<float> audioPrompt;
    // Rows (frames) of the prompt; 0 for a snapshot voice.
    std::int64_t promptLength = 0;
    std::optional<PocketTtsVoiceCacheSnapshot> cacheSnapshot;
    bool operator==(const PocketTtsVoiceData &) const = default;
};

} // namespace sonvale
