#include "Sonvale/Diarizer/Sortformer/SortformerConfig.hpp"

namespace sonvale {

namespace {

using Variant = ModelNames::Sortformer::Variant;

SortformerConfig preset(Variant variant, int chunkLen, int chunkRightContext, int fifoLen) {
    SortformerConfig config;
    config.modelVariant = variant;
    config.chunkLen = chunkLen;
    config.chunkRightContext = chunkRightContext;
    config.fifoLen = fifoLen;
    return config;
}

} // namespace

const SortformerConfig &SortformerConfig::defaultConfig() {
    return fastV2_1();
}

const SortformerConfig &SortformerConfig::fastV2() {
    static const SortformerConfig config = preset(Variant::fastV2, 6, 7, 40);
    return config;
}

const SortformerConfig &SortformerConfig::fastV2_1() {
    static const SortformerConfig config = preset(Variant::fastV2_1, 6, 7, 40);
    return config;
}

const SortformerConfig &SortformerConfig::balancedV2() {
    static const SortformerConfig config = preset(Variant::balancedV2, 6, 7, 188);
    return config;
}

const SortformerConfig &SortformerConfig::balancedV2_1() {
    static const SortformerConfig config = preset(Variant::balancedV2_1, 6, 7, 188);
    return config;
}

const SortformerConfig &SortformerConfig::highContextV2() {
    static const SortformerConfig config = preset(Variant::highContextV2, 340, 40, 40);
    return config;
}

const SortformerConfig &SortformerConfig::highContextV2_1() {
    static const SortformerConfig config = preset(Variant::highContextV2_1, 340, 40, 40);
    return config;
}

const SortformerConfig &SortformerConfig::efficientV2_1() {
    static const SortformerConfig config = preset(Variant::efficientV2_1, 25, 7, 40);
    return config;
}

} // namespace sonvale
