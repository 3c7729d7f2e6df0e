/*
 * Words the errors for input over an engine's limit; the frame and token versions differ only in
 * the unit and in what the seconds describe.
 */
#include "Sonvale/ASR/Shared/FrameLimit.hpp"

#include "platform/core/NumberFormat.hpp"

namespace sonvale {

namespace {

// `count` units of `what` against `limit`; `span` says what the seconds scaled to the limit measure.
std::string inputLimitMessage(std::string_view engine, std::int64_t count, std::string_view what,
                              std::int64_t limit, std::size_t sampleCount, std::string_view span) {
    // Scales the input's length by limit / count to estimate how much would fit: 3200000 samples
    // are 200 s, and if they made 3600 frames against a limit of 1800, the message says about
    // 100.0 s. A count of zero or less is taken as 1 to avoid dividing by zero.
    const double seconds = static_cast<double>(sampleCount) / 16000.0 * static_cast<double>(limit) /
                           static_cast<double>(count > 0 ? count : 1);
    return std::string(engine) + " input is too long: " + std::to_string(count) + " " + std::string(what) +
           " exceed the limit of " + std::to_string(limit) + " (about " + platform::formatFixed(seconds, 1) +
           " s of " + std::string(span) + "); transcribe it in pieces";
}

} // namespace

std::string frameLimitMessage(std::string_view engine, std::int64_t frames, std::int64_t limit,
                              std::size_t sampleCount) {
    return inputLimitMessage(engine, frames, "feature frames", limit, sampleCount, "16 kHz audio");
}

std::string tokenLimitMessage(std::string_view engine, std::int64_t tokens, std::int64_t limit,
                              std::size_t sampleCount) {
    return inputLimitMessage(engine, tokens, "tokens", limit, sampleCount, "this speech");
}

} // namespace sonvale
