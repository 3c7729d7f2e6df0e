#pragma once

#include <vector>

namespace sonvale::TdtDurationMapping {

// Encoder frames for a duration bin: `durationBins[index]`. Throws ASRError.processingFailed
// ("Duration bin index out of range: <index>") for an index outside the bins.
int mapDurationBin(int index, const std::vector<int> &durationBins);

} // namespace sonvale::TdtDurationMapping
