#pragma once

#include "Sonvale/ASR/Parakeet/TokenTiming.hpp"
#include "Sonvale/Shared/ASRPerformanceMetrics.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace sonvale {

// What a batch recognizer returns for one piece of audio.
struct ASRResult {
    std::string text;
    float confidence = 0;
    double duration = 0;       // seconds of audio recognized
    double processingTime = 0; // wall-clock seconds the recognition took
    std::optional<std::vector<TokenTiming>> tokenTimings = std::nullopt;
    std::optional<ASRPerformanceMetrics> performanceMetrics = std::nullopt;
    std::optional<std::vector<std::string>> ctcDetectedTerms = std::nullopt; // vocabulary terms found in the audio
    std::optional<std::vector<std::string>> ctcAppliedTerms = std::nullopt;  // vocabulary terms that changed the text

    // Real-time factor, duration / processing time in single precision (infinite for zero time).
    float rtfx() const;

    // A copy with the text and the vocabulary terms replaced after rescoring.
    ASRResult withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                            std::optional<std::vector<std::string>> applied) const;

    bool operator==(const ASRResult &) const = default;
};

// Absent optional fields are neither written nor required when reading.
void to_json(nlohmann::ordered_json &json, const ASRResult &result);
void from_json(const nlohmann::ordered_json &json, ASRResult &result);

} // namespace sonvale
