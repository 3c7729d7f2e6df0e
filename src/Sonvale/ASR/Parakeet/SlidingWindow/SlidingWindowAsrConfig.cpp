/*
 * Builds sliding-window configurations, turns their durations into sample counts and rejects those
 * that cannot be run. The factories and applying() return changed copies and check nothing, so
 * validate() has to run before the sample counts are relied on. It tests each duration first and
 * only then converts it, because the conversion needs a finite value of limited size.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"

#include "Sonvale/ASR/Parakeet/ASRConfig.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"
#include "platform/core/NumberFormat.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace sonvale {
namespace {

// A duration beyond this many seconds would not fit a sample count; far above any usable window.
constexpr double kLongestSeconds = 1.0e12;

// Truncates toward zero: 0.00005 s is 0.8 samples and becomes 0. The product must fit the integer
// type, which the upper limit ensures: 1e12 s is 1.6e16 samples.
long long samplesOf(double seconds) {
    return static_cast<long long>(seconds * SlidingWindowAsrConfig::sampleRate);
}

void requireDuration(const char *name, double seconds, bool mayBeZero) {
    const bool usable =
        std::isfinite(seconds) && seconds <= kLongestSeconds && (mayBeZero ? seconds >= 0 : seconds > 0);
    if (!usable)
        throw SlidingWindowAsrError::invalidConfiguration(std::string(name) + " must be a finite number of seconds " +
                                                          (mayBeZero ? "of at least 0" : "above 0") + ", got " +
                                                          platform::formatNumber(seconds));
}

} // namespace

SlidingWindowAsrConfig SlidingWindowAsrConfig::defaultConfig() {
    return {};
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::streaming() {
    SlidingWindowAsrConfig config;
    config.hypothesisChunkSeconds = 1.0;
    config.confirmationThreshold = 0.8;
    return config;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold) {
    SlidingWindowAsrConfig config;
    config.chunkSeconds = chunkDuration;
    const double half = chunkDuration * 0.5;
    // A chunk of 1.2 s gives 0.6 and one of 11 s gives 1.0. std::min would pass a NaN through, so
    // it is replaced here, while chunkSeconds keeps the NaN for validate() to reject.
    config.hypothesisChunkSeconds = std::isnan(half) ? 1.0 : std::min(half, 1.0);
    config.confirmationThreshold = confirmationThreshold;
    return config;
}

// An empty optional clears the setting. Both overloads accept an optional, so a bare std::nullopt
// is ambiguous and the caller has to name the type.
SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(const std::optional<TdtConfig> &config) const {
    SlidingWindowAsrConfig copy = *this;
    copy.tdtConfig = config;
    return copy;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(const std::optional<Language> &newLanguage) const {
    SlidingWindowAsrConfig copy = *this;
    copy.language = newLanguage;
    return copy;
}

long long SlidingWindowAsrConfig::leftSamples() const {
    return samplesOf(leftContextSeconds);
}
long long SlidingWindowAsrConfig::chunkSamples() const {
    return samplesOf(chunkSeconds);
}
long long SlidingWindowAsrConfig::rightSamples() const {
    return samplesOf(rightContextSeconds);
}
long long SlidingWindowAsrConfig::windowSamples() const {
    // Adds the truncated parts rather than truncating the sum, so the total agrees with the pieces
    // used to cut windows.
    return leftSamples() + chunkSamples() + rightSamples();
}

ASRConfig SlidingWindowAsrConfig::asrConfig() const {
    if (!tdtConfig)
        return ASRConfig::defaultConfig();
    ASRConfig::Options options;
    options.tdtConfig = *tdtConfig;
    return ASRConfig(options);
}

void SlidingWindowAsrConfig::validate() const {
    // Checked before any sample count is taken: a non-finite or huge duration has no count.
    requireDuration("chunkSeconds", chunkSeconds, false);
    requireDuration("leftContextSeconds", leftContextSeconds, true);
    requireDuration("rightContextSeconds", rightContextSeconds, true);
    // A positive duration can still truncate to zero samples. The window loops advance by this
    // count, so a zero would leave them at the same position forever.
    if (chunkSamples() < 1)
        throw SlidingWindowAsrError::invalidConfiguration("chunkSeconds must cover at least one sample, got " +
                                                          platform::formatNumber(chunkSeconds));
    // The limit itself is allowed: the defaults give 32,000 + 176,000 + 32,000 = 240,000 samples
    // and pass.
    if (windowSamples() > maxWindowSamples)
        throw SlidingWindowAsrError::invalidConfiguration(
            "leftContextSeconds + chunkSeconds + rightContextSeconds = " +
            platform::formatNumber(leftContextSeconds + chunkSeconds + rightContextSeconds) + "s (" +
            std::to_string(windowSamples()) + " samples) exceeds the model's maximum input of " +
            platform::formatNumber(static_cast<double>(maxWindowSamples) / sampleRate) + "s (" +
            std::to_string(maxWindowSamples) + " samples at 16 kHz)");
}

} // namespace sonvale
