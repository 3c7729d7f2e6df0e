#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace sonvale {

// How long each stage of one recognition run took and what it cost, as reported by the engine that
// ran it. Carried in ASRResult.
struct ASRPerformanceMetrics {
    double preprocessorTime = 0; // seconds
    double encoderTime = 0;
    double decoderTime = 0;
    double totalProcessingTime = 0;
    float rtfx = 0; // times faster than real time
    float peakMemoryMB = 0;
    std::optional<float> gpuUtilization = std::nullopt; // percent

    // Eight lines: the stage times with three decimals, RTFx, peak memory and GPU use ("N/A" if none).
    std::string summary() const;

    bool operator==(const ASRPerformanceMetrics &) const = default;
};

// JSON object with the field names as keys, in field order; "gpuUtilization" only when present.
// Reading throws nlohmann::json::exception when a required key is missing or has the wrong type.
void to_json(nlohmann::ordered_json &json, const ASRPerformanceMetrics &metrics);
void from_json(const nlohmann::ordered_json &json, ASRPerformanceMetrics &metrics);

} // namespace sonvale
