/*
 * Derives a configuration that differs from the given one in its blank id alone, by rebuilding it
 * from its settings.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV2.hpp"

namespace sonvale {

namespace {

// Returns a plain copy when the blank id already matches.
ASRConfig withBlankId(const ASRConfig &config, int blank) {
    if (config.tdtConfig().blankId == blank)
        return config;
    // Settings are carried over one by one, so a setting added to ASRConfig must be listed here
    // too, or it falls back to its default.
    ASRConfig::Options options{.sampleRate = config.sampleRate(),
                               .tdtConfig = config.tdtConfig(),
                               .encoderHiddenSize = config.encoderHiddenSize(),
                               .parallelChunkConcurrency = config.parallelChunkConcurrency(),
                               .streamingEnabled = config.streamingEnabled(),
                               .streamingThreshold = config.streamingThreshold(),
                               .melChunkContext = config.melChunkContextOverride(),
                               .dualDecodeArbitration = config.dualDecodeArbitration(),
                               .seamGapRepair = config.seamGapRepair(),
                               .seamGapRepairMinGapSeconds = config.seamGapRepairMinGapSeconds()};
    options.tdtConfig.blankId = blank;
    return ASRConfig(options);
}

} // namespace

// Inside the initializer `config` means the parameter, not the member being set.
TdtDecoderV2::TdtDecoderV2(const ASRConfig &config) : config(withBlankId(config, blankId)) {}

} // namespace sonvale
