#pragma once

#include "platform/ml/MLFeatureValue.hpp"

#include <optional>
#include <set>
#include <string>

namespace sonvale::platform::ml {

// A set of named feature values: what a model reads as input and returns as output.
class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider() = default;

    virtual std::set<std::string> featureNames() const = 0;
    // None when the provider has no feature of that name.
    virtual std::optional<MLFeatureValue> featureValue(const std::string &name) const = 0;

    // The named feature as an array; none when it is absent or holds no array.
    std::optional<MLMultiArray> multiArray(const std::string &name) const;
};

} // namespace sonvale::platform::ml
