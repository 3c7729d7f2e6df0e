#pragma once

#include "platform/ml/mil/MilTypes.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale::platform::ml::package {

// A model feature as the model file's description lists it.
struct FeatureSchema {
    std::string name;
    std::string shortDescription;
    mil::DType type = mil::DType::fp32;
    std::vector<std::int64_t> shape;
};

struct ModelDescriptionSchema {
    std::vector<FeatureSchema> inputs, outputs;
    std::map<std::string, std::string> userDefined;
};

// The parts of a `model.mlmodel` file an ML program needs: its version, its program as MIL
// text (the same text a compiled folder holds, so one parser builds the IR for both), and its feature
// descriptions.
struct ModelProto {
    std::int64_t specificationVersion = 0;
    std::string programText;
    ModelDescriptionSchema description;
};

// Decodes the protobuf model file; anything malformed or not an ML program throws `MLModelError`.
ModelProto decodeModelProto(std::string_view bytes);

// Encodes a parsed program and its description as a protobuf model file.
std::string encodeModelProto(const mil::MilProgram &program, const ModelDescriptionSchema &description,
                             std::int64_t specificationVersion);

} // namespace sonvale::platform::ml::package
