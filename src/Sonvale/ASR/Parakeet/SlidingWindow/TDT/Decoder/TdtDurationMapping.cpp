/*
 * Turns the duration bin picked by the joint model into encoder frames through a bounds-checked
 * table lookup, so a bad index raises an error instead of a stray read.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDurationMapping.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"

#include <string>

namespace sonvale::TdtDurationMapping {

int mapDurationBin(int index, const std::vector<int> &durationBins) {
    if (index < 0 || static_cast<std::size_t>(index) >= durationBins.size())
        throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(index));
    return durationBins[static_cast<std::size_t>(index)];
}

} // namespace sonvale::TdtDurationMapping
