#pragma once

#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sonvale::platform::ml {

enum class MLMultiArrayShapeConstraintType : int { unspecified = 1, enumerated = 2, range = 3 };

// Which shapes an input accepts besides its default shape.
struct MLMultiArrayShapeConstraint {
    MLMultiArrayShapeConstraintType type = MLMultiArrayShapeConstraintType::unspecified;
    // Per dimension: lowest and highest size (range constraints); -1 as the upper bound means unbounded.
    std::vector<std::pair<std::int64_t, std::int64_t>> sizeRangeForDimension;
    std::vector<std::vector<std::int64_t>> enumeratedShapes;
};

struct MLMultiArrayConstraint {
    // The default shape (for a flexible output, unknown dimensions are 0).
    std::vector<std::int64_t> shape;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    MLMultiArrayShapeConstraint shapeConstraint;
};

struct MLFeatureDescription {
    std::string name;
    MLFeatureType type = MLFeatureType::multiArray;
    bool isOptional = false;
    std::string shortDescription;
    std::optional<MLMultiArrayConstraint> multiArrayConstraint;

    // Whether an array of this shape may be passed: the fixed shape, a shape inside the ranges, or one of
    // the enumerated shapes.
    bool allowsShape(const std::vector<std::int64_t> &shape) const;
    // "MultiArray (Float32 1 × 10)" style text for messages.
    std::string formattedType() const;
};

// What a loaded model reads, returns and keeps, and the text metadata its creator attached.
struct MLModelDescription {
    std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
    // A state description's constraint gives the buffer's shape and element type.
    std::map<std::string, MLFeatureDescription> stateDescriptionsByName;
    // Input and output names in the model's declared order.
    std::vector<std::string> inputNames;
    std::vector<std::string> outputNames;
    std::map<std::string, std::string> creatorDefinedMetadata;
    std::string author;
    std::string license;
    std::string shortDescription;
    std::string versionString;
    // The function this description describes, and every function of the model.
    std::string functionName;
    std::vector<std::string> functionNames;
};

} // namespace sonvale::platform::ml
