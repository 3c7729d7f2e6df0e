#pragma once

#include "Sonvale/Shared/ZeroCopyFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <vector>

namespace sonvale {

// The diarization models' input provider: the same zero-copy dictionary, plus chaining that keeps other
// inputs and batches of waveform-and-mask inputs.
class ZeroCopyDiarizerFeatureProvider : public ZeroCopyFeatureProvider {
public:
    using ZeroCopyFeatureProvider::ZeroCopyFeatureProvider;

    // `additionalFeatures` with the output `outputName` stored under `inputName` (replacing an entry of
    // that name); none when the output is absent.
    static std::optional<ZeroCopyDiarizerFeatureProvider> chain(const platform::ml::MLFeatureProvider &output,
                                                                const std::string &outputName,
                                                                const std::string &inputName,
                                                                Features additionalFeatures = {});

    // One provider per pair of waveform and mask (as many as the shorter list has), each holding exactly
    // "waveform" and "mask".
    static std::vector<ZeroCopyDiarizerFeatureProvider>
    batchProvider(const std::vector<platform::ml::MLMultiArray> &waveforms,
                  const std::vector<platform::ml::MLMultiArray> &masks);
};

} // namespace sonvale
