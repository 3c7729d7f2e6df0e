/*
 * For each run length that fits twice into the stream, walks back from the end while tokens equal
 * those one period later, then keeps the earliest start.
 */
#include "Sonvale/ASR/Shared/RepetitionStart.hpp"

#include <algorithm>

namespace sonvale {

std::optional<RepetitionStart> findRepetitionStart(const std::vector<int> &tokens) {
    const std::size_t n = tokens.size();
    std::optional<RepetitionStart> earliest;
    for (std::size_t period = 1; 2 * period <= n; ++period) {
        // The tail that follows `period` tokens earlier: tokens[start …) equal tokens[start + period …).
        std::size_t start = n - period;
        while (start > 0 && tokens[start - 1] == tokens[start - 1 + period])
            --start;
        const std::size_t repeated = n - period - start;
        // In 5 1 2 1 2, period 2 gives start 1 but only two repeated tokens, so it is passed over.
        if (repeated < std::max<std::size_t>(period, 3))
            continue;
        if (!earliest || start < earliest->firstInstance)
            earliest = RepetitionStart{start, period};
    }
    return earliest;
}

} // namespace sonvale
