#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace sonvale {

// The JSON document form of a vocabulary file: the terms and the optional vocabulary-wide thresholds,
// as written (no defaults applied, nothing clamped).
struct CustomVocabularyConfig {
    std::optional<float> alpha;
    std::vector<CustomVocabularyTerm> terms;
    std::optional<float> minCtcScore;
    std::optional<float> minSimilarity;
    std::optional<float> minCombinedConfidence;
    std::optional<int> minTermLength;

    // Parses a whole document; "terms" is required. Syntax and type errors throw
    // nlohmann::json::exception.
    static CustomVocabularyConfig decode(std::string_view json);
    // "alpha", "terms" (always), "minCtcScore", "minSimilarity", "minCombinedConfidence",
    // "minTermLength", the absent ones left out.
    nlohmann::ordered_json toJson() const;
};

} // namespace sonvale
