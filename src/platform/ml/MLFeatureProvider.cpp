/*
 * Builds the array lookup on the virtual featureValue, so derived providers get it without code of
 * their own.
 */
#include "platform/ml/MLFeatureProvider.hpp"

namespace sonvale::platform::ml {

std::optional<MLMultiArray> MLFeatureProvider::multiArray(const std::string &name) const {
    const std::optional<MLFeatureValue> value = featureValue(name);
    if (!value)
        return std::nullopt;
    return value->multiArrayValue();
}

} // namespace sonvale::platform::ml
