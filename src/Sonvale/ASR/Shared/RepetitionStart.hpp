#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace sonvale {

// Where a decoder's token stream began to repeat itself: a decoder that never emits its end token (as on
// noise or music) falls into saying one run of tokens again and again until its input is full.
struct RepetitionStart {
    std::size_t firstInstance; // where the repeated run is said for the first time
    std::size_t period;        // the run's length in tokens
    // One past the first instance: what was said before the stream began to repeat itself.
    std::size_t keptEnd() const noexcept { return firstInstance + period; }
};

// The earliest start of a run that repeats back to back up to the end of `tokens` (the shortest run
// among equally early ones), said at least twice and with at least three tokens repeated; none when the
// stream does not end repeating itself.
std::optional<RepetitionStart> findRepetitionStart(const std::vector<int> &tokens);

} // namespace sonvale
