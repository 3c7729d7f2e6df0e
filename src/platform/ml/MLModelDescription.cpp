/*
 * Tests shapes against a feature's array constraint and renders that constraint as text. A feature
 * without one takes an early exit in both methods: it accepts every shape and reads "non-array".
 */
#include "platform/ml/MLModelDescription.hpp"

namespace sonvale::platform::ml {

bool MLFeatureDescription::allowsShape(const std::vector<std::int64_t> &shape) const {
    if (!multiArrayConstraint)
        return true;
    const MLMultiArrayConstraint &constraint = *multiArrayConstraint;
    const MLMultiArrayShapeConstraint &flexible = constraint.shapeConstraint;
    switch (flexible.type) {
    case MLMultiArrayShapeConstraintType::enumerated:
        for (const auto &allowed : flexible.enumeratedShapes)
            if (allowed == shape)
                return true;
        return false;
    case MLMultiArrayShapeConstraintType::range:
        if (shape.size() != flexible.sizeRangeForDimension.size())
            return false;
        for (std::size_t d = 0; d < shape.size(); ++d) {
            const auto [low, high] = flexible.sizeRangeForDimension[d];
            // Bounds are inclusive and a negative upper bound sets no limit: ranges (1, 1) and (1,
            // -1) accept [1, 500] but refuse [2, 500].
            if (shape[d] < low || (high >= 0 && shape[d] > high))
                return false;
        }
        return true;
    case MLMultiArrayShapeConstraintType::unspecified:
        break;
    }
    // The enumerated and range cases have returned by now, so without flexibility only the default
    // shape itself matches.
    return shape == constraint.shape;
}

std::string MLFeatureDescription::formattedType() const {
    if (!multiArrayConstraint)
        return "non-array";
    std::string text = std::string("MultiArray (") + dataTypeName(multiArrayConstraint->dataType);
    for (std::size_t i = 0; i < multiArrayConstraint->shape.size(); ++i)
        text += (i ? " × " : " ") + std::to_string(multiArrayConstraint->shape[i]);
    return text + ")";
}

} // namespace sonvale::platform::ml
