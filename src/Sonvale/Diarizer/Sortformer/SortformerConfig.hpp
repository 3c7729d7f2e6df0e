#pragma once

#include "Sonvale/ModelNames.hpp"

#include <optional>

namespace sonvale {

// Configuration of the streaming Sortformer diarizer. Lengths count 80 ms output frames unless their
// name says otherwise; one output frame is `subsamplingFactor` mel frames.
struct SortformerConfig {
    // The streaming model bundle this configuration belongs to; none means no bundle can be fetched.
    std::optional<ModelNames::Sortformer::Variant> modelVariant = ModelNames::Sortformer::Variant::fastV2_1;
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    int subsamplingFactor = 8;
    int chunkLen = 6;
    int chunkLeftContext = 1;
    int chunkRightContext = 7;
    int fifoLen = 40;
    int spkcacheLen = 188;

    // Mel frames one chunk spans, contexts included.
    int chunkMelFrames() const { return (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor; }

    // Presets, one per model variant; each is made once, on first use.
    static const SortformerConfig &defaultConfig();
    static const SortformerConfig &fastV2();
    static const SortformerConfig &fastV2_1();
    static const SortformerConfig &balancedV2();
    static const SortformerConfig &balancedV2_1();
    static const SortformerConfig &highContextV2();
    static const SortformerConfig &highContextV2_1();
    static const SortformerConfig &efficientV2_1();
};

} // namespace sonvale
