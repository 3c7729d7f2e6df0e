/*
 * Renders one set of performance figures as readable text and converts it to and from JSON. GPU
 * utilization is optional throughout: the text shows N/A, the writer leaves the key out, and the
 * reader takes a missing or null key as no value.
 */
#include "Sonvale/Shared/ASRPerformanceMetrics.hpp"

#include "platform/core/NumberFormat.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace sonvale {
namespace {} // namespace

std::string ASRPerformanceMetrics::summary() const {
    return "Performance Metrics:\n- Preprocessor: " + platform::formatFixed(preprocessorTime, 3) +
           "s\n- Encoder: " + platform::formatFixed(encoderTime, 3) +
           "s\n- Decoder: " + platform::formatFixed(decoderTime, 3) +
           "s\n- Total: " + platform::formatFixed(totalProcessingTime, 3) +
           "s\n- RTFx: " + platform::formatFixed(rtfx, 1) +
           "x real-time\n- Peak Memory: " + platform::formatFixed(peakMemoryMB, 1) +
           " MB\n- GPU Utilization: " + (gpuUtilization ? platform::formatFixed(*gpuUtilization, 1) + "%" : "N/A");
}

void to_json(nlohmann::ordered_json &json, const ASRPerformanceMetrics &metrics) {
    // Single-precision figures go out with their own shortest digits (61.74, not 61.7400016784668).
    json = nlohmann::ordered_json{
        {"preprocessorTime", metrics.preprocessorTime}, {"encoderTime", metrics.encoderTime},
        {"decoderTime", metrics.decoderTime},           {"totalProcessingTime", metrics.totalProcessingTime},
        {"rtfx", platform::widenDecimal(metrics.rtfx)}, {"peakMemoryMB", platform::widenDecimal(metrics.peakMemoryMB)},
    };
    // The key is added only when there is a value, and it comes last because ordered_json keeps
    // insertion order.
    if (metrics.gpuUtilization)
        json["gpuUtilization"] = platform::widenDecimal(*metrics.gpuUtilization);
}

void from_json(const nlohmann::ordered_json &json, ASRPerformanceMetrics &metrics) {
    // at() throws when a key is missing, so these six figures are required; a throw partway leaves
    // the earlier fields already overwritten.
    json.at("preprocessorTime").get_to(metrics.preprocessorTime);
    json.at("encoderTime").get_to(metrics.encoderTime);
    json.at("decoderTime").get_to(metrics.decoderTime);
    json.at("totalProcessingTime").get_to(metrics.totalProcessingTime);
    json.at("rtfx").get_to(metrics.rtfx);
    json.at("peakMemoryMB").get_to(metrics.peakMemoryMB);
    // A reused metrics object may hold an old value, which would otherwise survive input without
    // the key.
    metrics.gpuUtilization.reset();
    if (const auto gpu = json.find("gpuUtilization"); gpu != json.end() && !gpu->is_null())
        metrics.gpuUtilization = gpu->get<float>();
}

} // namespace sonvale
