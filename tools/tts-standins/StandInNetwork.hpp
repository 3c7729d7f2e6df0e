#pragma once

#include "platform/ml/writer/ModelWriter.hpp"

#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace sonvale::ttsstandins {

// Writes `bytes` to `file`, creating its folder; throws std::runtime_error when the file cannot be written.
void writeFile(const std::filesystem::path &file, const std::string &bytes);

// Writes the layers of a random-weight network into a model: names every value, adds half-precision
// weights drawn uniformly within ±1/sqrt(fan-in), and counts the dense FLOPs of the linear layers.
class Network {
public:
    using Operands = std::vector<std::pair<std::string, platform::ml::writer::Value>>;
    using Dims = platform::ml::writer::Dims;
    using DType = platform::ml::writer::DType;

    Network(platform::ml::writer::ModelWriter &model, unsigned seed) : model_(model), generator_(seed) {}

    // One op with one output of `shape`, named after the op; returns the name.
    std::string op(const std::string &type, const Operands &operands, const Dims &shape, DType type_ = DType::fp32);
    // One op whose float output has the given name.
    std::string named(const std::string &name, const std::string &type, const Operands &operands, const Dims &shape);
    // A constant of `shape` with every value `value`.
    std::string fill(const Dims &shape, float value);
    std::string linear(const std::string &x, Dims shape, std::int64_t out);
    std::string layerNorm(const std::string &x, const Dims &shape);
    std::string binary(const std::string &type, const std::string &x, const std::string &y, const Dims &shape);

    double flops = 0;

private:
    platform::ml::writer::ModelWriter &model_;
    std::mt19937 generator_;
    int counter_ = 0;
};

} // namespace sonvale::ttsstandins
