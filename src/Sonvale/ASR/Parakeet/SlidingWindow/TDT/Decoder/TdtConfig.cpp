/*
 * Hands out one shared default configuration, built on first use.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtConfig.hpp"

namespace sonvale {

const TdtConfig &TdtConfig::defaultConfig() {
    static const TdtConfig config;
    return config;
}

} // namespace sonvale
