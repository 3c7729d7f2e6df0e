#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.hpp"
#include "Sonvale/ASR/Parakeet/TokenTiming.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sonvale {

class CtcModels;

// Vocabulary boosting as the unified engines apply it: a text, its token timings (relative to the
// audio's first sample) and its audio in, the boosted text out, or none when nothing changes.
namespace UnifiedVocabularyRescorer {

using Rescorer = std::function<std::optional<std::string>(
    const std::string &text, const std::vector<TokenTiming> &timings, const std::vector<float> &audio)>;

// A rescorer over one boosting session of `vocabulary`, with `config` or else the ITN default.
Rescorer of(const CustomVocabularyContext &vocabulary, const CtcModels &ctcModels,
            const std::optional<VocabularyRescorer::Config> &config);

} // namespace UnifiedVocabularyRescorer

} // namespace sonvale
