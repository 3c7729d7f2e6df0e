/*
 * Builds model inputs from existing feature values, either by passing one model's output on as
 * another's input or by pairing waveforms with masks. Both paths fill a name-to-value dictionary
 * and hand it to the inherited constructor.
 */
#include "Sonvale/Shared/ZeroCopyDiarizerFeatureProvider.hpp"

#include <algorithm>

namespace sonvale {

std::optional<ZeroCopyDiarizerFeatureProvider>
ZeroCopyDiarizerFeatureProvider::chain(const platform::ml::MLFeatureProvider &output, const std::string &outputName,
                                       const std::string &inputName, Features additionalFeatures) {
    auto value = output.featureValue(outputName);
    if (!value)
        return std::nullopt;
    // The dictionary is this function's own copy, so the caller's entries stay as they were unless
    // moved in.
    additionalFeatures.insert_or_assign(inputName, std::move(*value));
    return ZeroCopyDiarizerFeatureProvider(std::move(additionalFeatures));
}

std::vector<ZeroCopyDiarizerFeatureProvider>
ZeroCopyDiarizerFeatureProvider::batchProvider(const std::vector<platform::ml::MLMultiArray> &waveforms,
                                               const std::vector<platform::ml::MLMultiArray> &masks) {
    std::vector<ZeroCopyDiarizerFeatureProvider> providers;
    // Pairs are matched by index and the surplus is dropped: three waveforms and two masks give
    // two providers.
    const std::size_t count = std::min(waveforms.size(), masks.size());
    providers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        providers.emplace_back(Features{{"waveform", waveforms[i]}, {"mask", masks[i]}});
    }
    return providers;
}

} // namespace sonvale
