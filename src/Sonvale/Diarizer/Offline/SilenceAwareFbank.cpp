/*
 * Flags the filterbank frames that hold only exact zeros. A running count of non-zero samples
 * makes the cost linear in samples plus frames, however much the frames overlap.
 */
#include "Sonvale/Diarizer/Offline/SilenceAwareFbank.hpp"

#include <algorithm>

namespace sonvale::SilenceAwareFbank {

namespace {
constexpr std::int64_t kFrameHop = 160;
constexpr std::int64_t kFrameLength = 400;
} // namespace

std::vector<bool> silentFrames(std::span<const float> audio, std::int64_t frameCount) {
    if (frameCount <= 0)
        return {};
    // Running count of non-zero samples, so each frame is answered by one subtraction.
    std::vector<std::int64_t> nonZeroBefore(audio.size() + 1, 0);
    for (std::size_t i = 0; i < audio.size(); ++i)
        nonZeroBefore[i + 1] = nonZeroBefore[i] + (audio[i] != 0.0F ? 1 : 0);
    const auto n = static_cast<std::int64_t>(audio.size());
    std::vector<bool> silent(static_cast<std::size_t>(frameCount));
    for (std::int64_t f = 0; f < frameCount; ++f) {
        // Testing f against n / kFrameHop first keeps a huge f from overflowing the product. With
        // 1000 samples, frame 6 covers 960 to 1000, while frame 7 gets the empty range 1000 to
        // 1000 and counts as silent.
        const std::int64_t start = f > n / kFrameHop ? n : std::min(n, kFrameHop * f);
        const std::int64_t end = std::min(n, start + kFrameLength);
        silent[static_cast<std::size_t>(f)] =
            nonZeroBefore[static_cast<std::size_t>(start)] == nonZeroBefore[static_cast<std::size_t>(end)];
    }
    return silent;
}

} // namespace sonvale::SilenceAwareFbank
