/*
 * Holds the one shared default configuration, built on first use.
 */
#include "Sonvale/Diarizer/Core/DiarizerConfig.hpp"

namespace sonvale {

const DiarizerConfig &DiarizerConfig::defaultConfig() {
    static const DiarizerConfig defaults{};
    return defaults;
}

} // namespace sonvale
