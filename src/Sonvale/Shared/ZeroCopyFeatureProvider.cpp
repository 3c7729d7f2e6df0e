/*
 * Answers a model's requests for named input values out of a map the provider owns, and can wrap
 * one model's output as the sole input of the next, so that models run in sequence.
 */
#include "Sonvale/Shared/ZeroCopyFeatureProvider.hpp"

namespace sonvale {

std::set<std::string> ZeroCopyFeatureProvider::featureNames() const {
    std::set<std::string> names;
    for (const auto &[name, value] : features_)
        names.insert(name);
    return names;
}

std::optional<platform::ml::MLFeatureValue> ZeroCopyFeatureProvider::featureValue(const std::string &name) const {
    const auto found = features_.find(name);
    if (found == features_.end())
        return std::nullopt;
    return found->second;
}

std::optional<ZeroCopyFeatureProvider> ZeroCopyFeatureProvider::chain(const platform::ml::MLFeatureProvider &output,
                                                                      const std::string &outputName,
                                                                      const std::string &inputName) {
    auto value = output.featureValue(outputName);
    if (!value)
        return std::nullopt;
    // The value is stored under the receiving model's name for it; the name it had as an output is
    // dropped.
    return ZeroCopyFeatureProvider({{inputName, std::move(*value)}});
}

} // namespace sonvale
