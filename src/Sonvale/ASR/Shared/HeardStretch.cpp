/*
 * Estimates where tokens lie by dividing a stretch's samples evenly among them.
 */
#include "Sonvale/ASR/Shared/HeardStretch.hpp"

namespace sonvale {

double HeardStretch::shareLength() const {
    // The sizes are unsigned, so an end before the start would wrap to a huge length.
    const double samples = end > start ? static_cast<double>(end - start) : 0.0;
    return tokens.empty() ? samples : samples / static_cast<double>(tokens.size());
}

double HeardStretch::sharePosition(std::size_t index) const {
    // The half puts the position mid-share: start 100, shares of 10 and index 2 give 125.
    return static_cast<double>(start) + (static_cast<double>(index) + 0.5) * shareLength();
}

} // namespace sonvale
