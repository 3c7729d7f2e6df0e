#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace sonvale::platform::ml {

enum class MLFeatureType : int { invalid = 0, int64 = 1, double_ = 2, string = 3, multiArray = 5, state = 8 };

// One named input or output of a model: a number, a text or an array. An array value refers to the
// caller's array (no copy).
class MLFeatureValue {
public:
    MLFeatureValue() = default;
    MLFeatureValue(MLMultiArray array) : value_(std::move(array)) {}

    static MLFeatureValue int64(std::int64_t value);
    static MLFeatureValue double_(double value);
    static MLFeatureValue string(std::string value);

    MLFeatureType type() const noexcept;
    bool isUndefined() const noexcept { return type() == MLFeatureType::invalid; }

    // The value of the matching type, none for another type.
    std::optional<MLMultiArray> multiArrayValue() const;
    std::optional<std::int64_t> int64Value() const;
    std::optional<double> doubleValue() const;
    std::optional<std::string> stringValue() const;

private:
    std::variant<std::monostate, std::int64_t, double, std::string, MLMultiArray> value_;
};

} // namespace sonvale::platform::ml
