#include "Sonvale/Shared/ASRPerformanceMetrics.hpp"

#include "platform/core/NumberFormat.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace sonvale {
namespace {

std::string printed(const char *format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

} // namespace

std::string ASRPerformanceMetrics::summary() const {
    return "Performance Metrics:\n- Preprocessor: " + printed("%.3f", preprocessorTime) +
           "s\n- Encoder: " + printed("%.3f", encoderTime) + "s\n- Decoder: " + printed("%.3f", decoderTime) +
           "s\n- Total: " + printed("%.3f", totalProcessingTime) + "s\n- RTFx: " + printed("%.1f", rtfx) +
           "x real-time\n- Peak Memory: " + printed("%.1f", peakMemoryMB) +
           " MB\n- GPU Utilization: " + (gpuUtilization ? printed("%.1f%%", *gpuUtilization) : "N/A");
}

void to_json(nlohmann::ordered_json &json, const ASRPerformanceMetrics &metrics) {
    // Single-precision figures go out with their own shortest digits (61.74, not 61.7400016784668).
    json = nlohmann::ordered_json{
        {"preprocessorTime", metrics.preprocessorTime}, {"encoderTime", metrics.encoderTime},
        {"decoderTime", metrics.decoderTime},           {"totalProcessingTime", metrics.totalProcessingTime},
        {"rtfx", platform::widenDecimal(metrics.rtfx)}, {"peakMemoryMB", platform::widenDecimal(metrics.peakMemoryMB)},
    };
    if (metrics.gpuUtilization)
        json["gpuUtilization"] = platform::widenDecimal(*metrics.gpuUtilization);
}

void from_json(const nlohmann::ordered_json &json, ASRPerformanceMetrics &metrics) {
    json.at("preprocessorTime").get_to(metrics.preprocessorTime);
    json.at("encoderTime").get_to(metrics.encoderTime);
    json.at("decoderTime").get_to(metrics.decoderTime);
    json.at("totalProcessingTime").get_to(metrics.totalProcessingTime);
    json.at("rtfx").get_to(metrics.rtfx);
    json.at("peakMemoryMB").get_to(metrics.peakMemoryMB);
    metrics.gpuUtilization.reset();
    if (const auto gpu = json.find("gpuUtilization"); gpu != json.end() && !gpu->is_null())
        metrics.gpuUtilization = gpu->get<float>();
}

} // namespace sonvale
