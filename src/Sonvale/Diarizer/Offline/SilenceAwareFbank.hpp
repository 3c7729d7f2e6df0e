#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sonvale::SilenceAwareFbank {

// One flag per filterbank frame (400 samples every 160 at 16 kHz): true when the frame holds no
// non-zero sample, including frames that start past the last sample.
std::vector<bool> silentFrames(std::span<const float> audio, std::int64_t frameCount);

} // namespace sonvale::SilenceAwareFbank
