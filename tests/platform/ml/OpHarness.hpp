#pragma once

#include "platform/ml/MLModel.hpp"
#include "platform/ml/writer/ModelWriter.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sonvale::platform::ml::testing {

// A model input fed to the operation under test.
struct Feed {
    std::string name;
    writer::DType type;
    writer::Dims shape;
    std::vector<float> values;
};

struct Result {
    std::vector<std::int64_t> shape;
    std::vector<float> values;
};

// Writes a one-operation program (inputs → op → outputs), loads it through the real loader and runs it
// once. Throws whatever loading or predicting throws.
std::vector<Result> runOp(const std::string &type, const std::vector<Feed> &feeds,
                          const std::vector<std::pair<std::string, writer::Value>> &operands,
                          const std::vector<writer::Output> &outputs, const std::string &opset = "ios18");

// Convenience for a single fp32 input "x" and one fp32 output of the given shape.
Result runUnary(const std::string &type, writer::Dims shape, std::vector<float> values,
                std::vector<std::pair<std::string, writer::Value>> operands, writer::Dims outputShape,
                writer::DType outputType = writer::DType::fp32);

// Loads a writer's model from a fresh temporary folder.
std::shared_ptr<MLModel> loadWritten(const writer::ModelWriter &model, const MLModelConfiguration &configuration = {});

MLMultiArray makeArray(std::vector<std::int64_t> shape, const std::vector<float> &values,
                       MLMultiArrayDataType type = MLMultiArrayDataType::float32);

} // namespace sonvale::platform::ml::testing
