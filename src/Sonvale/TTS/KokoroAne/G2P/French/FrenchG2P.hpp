#pragma once

#include "Sonvale/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sonvale {

// The French converter: the lexicon, a fallback transcriber for words nobody else knows (the
// multilingual neural model in the engine) and a cache of its answers. Calls run one at a time; the
// lock is released while the fallback runs. Each unknown word is sent at most once for the object's
// life, a missing answer included.
class FrenchG2P {
public:
    // Transcribes one word; none when it has no answer. May throw.
    using Fallback = std::function<std::optional<std::string>(const std::string &word)>;

    FrenchG2P(KokoroAneLexicon lexicon, Fallback fallback);

    // The phoneme string of normalized French text. Only the fallback's failure is passed on.
    std::string phonemize(std::string_view text);

private:
    std::mutex mutex_;
    const KokoroAneLexicon lexicon_;
    const Fallback fallback_;
    std::unordered_map<std::string, std::string> fallbackCache_; // "" records a missing answer
};

} // namespace sonvale
