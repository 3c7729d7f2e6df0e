#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sonvale {

struct TokenTiming;

// Token timings of the unified engines: a token lasts one encoder frame from the frame it was emitted
// on, and a token that is followed within its frame ends where the next one starts (never before its
// own start).
namespace UnifiedTokenTimings {

// The timing of a piece emitted on `frame`: "▁" made a blank, one frame long.
TokenTiming timingOf(const std::string &piece, std::int64_t tokenId, std::int64_t frame, double secondsPerFrame,
                     float confidence);
// Appends `timing`, first cutting the last timing back to its start when it runs past it.
void appendClipped(std::vector<TokenTiming> &timings, TokenTiming timing);

} // namespace UnifiedTokenTimings

} // namespace sonvale
