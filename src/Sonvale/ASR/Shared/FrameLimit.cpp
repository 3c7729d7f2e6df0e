#include "Sonvale/ASR/Shared/FrameLimit.hpp"

#include "platform/core/NumberFormat.hpp"

namespace sonvale {

std::string frameLimitMessage(std::string_view engine, std::int64_t frames, std::int64_t limit,
                              std::size_t sampleCount) {
    const double seconds = static_cast<double>(sampleCount) / 16000.0 * static_cast<double>(limit) /
                           static_cast<double>(frames > 0 ? frames : 1);
    return std::string(engine) + " input is too long: " + std::to_string(frames) +
           " feature frames exceed the limit of " + std::to_string(limit) + " (about " +
           platform::formatFixed(seconds, 1) + " s of 16 kHz audio); transcribe it in pieces";
}

} // namespace sonvale
