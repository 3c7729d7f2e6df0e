/*
 * Checks the readable summary of the performance metrics and their round trip through JSON,
 * including the optional GPU figure and the refusal of incomplete or mistyped input.
 */
#include "Sonvale/Shared/ASRPerformanceMetrics.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using sonvale::ASRPerformanceMetrics;
using Json = nlohmann::ordered_json;

namespace {

// The values follow the field order of the struct, so reordering its fields would silently mix up
// the stages.
ASRPerformanceMetrics sample(std::optional<float> gpu) {
    return ASRPerformanceMetrics{0.0125, 0.1, 0.05, 0.1625, 61.74f, 150.0f, gpu};
}

} // namespace

TEST(ASRPerformanceMetrics, SummaryListsEveryStage) {
    EXPECT_EQ(sample(std::nullopt).summary(), "Performance Metrics:\n"
                                              "- Preprocessor: 0.013s\n"
                                              "- Encoder: 0.100s\n"
                                              "- Decoder: 0.050s\n"
                                              "- Total: 0.163s\n"
                                              "- RTFx: 61.7x real-time\n"
                                              "- Peak Memory: 150.0 MB\n"
                                              "- GPU Utilization: N/A");
    // 42.25 is exact in binary, so rounding to one decimal is a tie and goes to the even digit,
    // 42.2.
    const auto withGpu = sample(42.25f).summary();
    EXPECT_TRUE(withGpu.ends_with("- GPU Utilization: 42.2%")) << withGpu;
}

TEST(ASRPerformanceMetrics, JsonKeepsKeyOrderAndOmitsMissingGpu) {
    // An ordered JSON object keeps insertion order, which lets the dump be compared as text. The
    // rtfx value is a float; simply widened to double, it would print with a long tail of digits
    // instead of 61.74.
    const Json json = sample(std::nullopt);
    EXPECT_EQ(json.dump(), R"({"preprocessorTime":0.0125,"encoderTime":0.1,"decoderTime":0.05,)"
                           R"("totalProcessingTime":0.1625,"rtfx":61.74,"peakMemoryMB":150.0})");
    EXPECT_EQ(json.get<ASRPerformanceMetrics>(), sample(std::nullopt));
    const Json withGpu = sample(12.5f);
    EXPECT_EQ(withGpu.at("gpuUtilization"), 12.5);
    EXPECT_EQ(withGpu.get<ASRPerformanceMetrics>(), sample(12.5f));
}

TEST(ASRPerformanceMetrics, DecodingRejectsMissingOrMistypedKeys) {
    Json missing = sample(std::nullopt);
    missing.erase("decoderTime");
    // A missing key and a wrong type raise different exceptions of the JSON library, so both
    // checks name their common base.
    EXPECT_THROW(missing.get<ASRPerformanceMetrics>(), nlohmann::json::exception);
    Json mistyped = sample(std::nullopt);
    mistyped["rtfx"] = "fast";
    EXPECT_THROW(mistyped.get<ASRPerformanceMetrics>(), nlohmann::json::exception);
}
