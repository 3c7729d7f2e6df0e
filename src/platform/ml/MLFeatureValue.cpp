/*
 * Builds and reads a value held in one variant, whose active alternative is the sole record of its
 * type. The factories assign that alternative to an undefined value; the getters never convert, so
 * doubleValue() on int64(3) gives none.
 */
#include "platform/ml/MLFeatureValue.hpp"

namespace sonvale::platform::ml {

MLFeatureValue MLFeatureValue::int64(std::int64_t value) {
    MLFeatureValue feature;
    feature.value_ = value;
    return feature;
}

MLFeatureValue MLFeatureValue::double_(double value) {
    MLFeatureValue feature;
    feature.value_ = value;
    return feature;
}

MLFeatureValue MLFeatureValue::string(std::string value) {
    MLFeatureValue feature;
    feature.value_ = std::move(value);
    return feature;
}

MLFeatureType MLFeatureValue::type() const noexcept {
    // The cases follow the order of alternatives in value_, not the enum's numbers: an array has
    // index 4 but reports multiArray, which is 5. Reordering the variant means changing them.
    switch (value_.index()) {
    case 1:
        return MLFeatureType::int64;
    case 2:
        return MLFeatureType::double_;
    case 3:
        return MLFeatureType::string;
    case 4:
        return MLFeatureType::multiArray;
    // Index 0, the monostate of a default-constructed value, ends here.
    default:
        return MLFeatureType::invalid;
    }
}

std::optional<MLMultiArray> MLFeatureValue::multiArrayValue() const {
    if (const auto *array = std::get_if<MLMultiArray>(&value_))
        return *array;
    return std::nullopt;
}

std::optional<std::int64_t> MLFeatureValue::int64Value() const {
    if (const auto *value = std::get_if<std::int64_t>(&value_))
        return *value;
    return std::nullopt;
}

std::optional<double> MLFeatureValue::doubleValue() const {
    if (const auto *value = std::get_if<double>(&value_))
        return *value;
    return std::nullopt;
}

std::optional<std::string> MLFeatureValue::stringValue() const {
    if (const auto *value = std::get_if<std::string>(&value_))
        return *value;
    return std::nullopt;
}

} // namespace sonvale::platform::ml
