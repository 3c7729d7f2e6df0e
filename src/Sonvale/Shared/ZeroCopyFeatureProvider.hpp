#pragma once

#include "platform/ml/MLFeatureProvider.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>

namespace sonvale {

// Hands a dictionary of named values to a model without copying: array values refer to the caller's arrays.
class ZeroCopyFeatureProvider : public platform::ml::MLFeatureProvider {
public:
    using Features = std::map<std::string, platform::ml::MLFeatureValue>;

    explicit ZeroCopyFeatureProvider(Features features) : features_(std::move(features)) {}

    std::set<std::string> featureNames() const override;
    std::optional<platform::ml::MLFeatureValue> featureValue(const std::string &name) const override;
    const Features &features() const noexcept { return features_; }

    // One model's output `outputName` passed on as the next model's only input `inputName`; none when the
    // output is absent.
    static std::optional<ZeroCopyFeatureProvider> chain(const platform::ml::MLFeatureProvider &output,
                                                        const std::string &outputName, const std::string &inputName);

protected:
    Features features_;
};

} // namespace sonvale
