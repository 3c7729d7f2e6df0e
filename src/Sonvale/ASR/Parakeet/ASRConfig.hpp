#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtConfig.hpp"

#include <optional>

namespace sonvale {

// Settings of the Parakeet batch recognizer. Built from Options so that callers name only what they
// change: ASRConfig({.parallelChunkConcurrency = 8}).
class ASRConfig {
public:
    struct Options {
        int sampleRate = 16000;
        TdtConfig tdtConfig = TdtConfig::defaultConfig();
        int encoderHiddenSize = 1024;
        int parallelChunkConcurrency = 4; // raised to 1 when lower
        bool streamingEnabled = true;
        int streamingThreshold = 480000; // samples: 30 s at 16 kHz
        std::optional<bool> melChunkContext = std::nullopt;
        bool dualDecodeArbitration = false;
        bool seamGapRepair = true;
        double seamGapRepairMinGapSeconds = 1.5; // raised to 0.5 when lower or not a number
    };

    ASRConfig();
    explicit ASRConfig(const Options &options);

    static const ASRConfig &defaultConfig();

    int sampleRate() const { return sampleRate_; }
    const TdtConfig &tdtConfig() const { return tdtConfig_; }
    int encoderHiddenSize() const { return encoderHiddenSize_; }
    int parallelChunkConcurrency() const { return parallelChunkConcurrency_; }
    bool streamingEnabled() const { return streamingEnabled_; }
    int streamingThreshold() const { return streamingThreshold_; }
    std::optional<bool> melChunkContextOverride() const { return melChunkContextOverride_; }
    // The override when one is set, else on.
    bool melChunkContext() const { return melChunkContextOverride_.value_or(true); }
    bool dualDecodeArbitration() const { return dualDecodeArbitration_; }
    bool seamGapRepair() const { return seamGapRepair_; }
    double seamGapRepairMinGapSeconds() const { return seamGapRepairMinGapSeconds_; }

    bool operator==(const ASRConfig &) const = default;

private:
    int sampleRate_;
    TdtConfig tdtConfig_;
    int encoderHiddenSize_;
    int parallelChunkConcurrency_;
    bool streamingEnabled_;
    int streamingThreshold_;
    std::optional<bool> melChunkContextOverride_;
    bool dualDecodeArbitration_;
    bool seamGapRepair_;
    double seamGapRepairMinGapSeconds_;
};

} // namespace sonvale
