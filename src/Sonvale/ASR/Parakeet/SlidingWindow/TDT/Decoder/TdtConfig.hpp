#pragma once

#include <vector>

namespace sonvale {

// Decoding limits of the token-and-duration transducer decoder.
struct TdtConfig {
    bool includeTokenDuration = true;             // the joint predicts a duration with each token
    int maxSymbolsPerStep = 10;                   // most tokens emitted on one encoder frame
    std::vector<int> durationBins{0, 1, 2, 3, 4}; // encoder frames advanced per duration class
    int blankId = 8192;
    int boundarySearchFrames = 20; // width of the decoder's boundary search
    int maxTokensPerChunk = 150;
    int consecutiveBlankLimit = 5;

    static const TdtConfig &defaultConfig();

    bool operator==(const TdtConfig &) const = default;
};

} // namespace sonvale
