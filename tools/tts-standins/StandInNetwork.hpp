#pragma once

#include "platform/ml/writer/ModelWriter.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace sonvale::ttsstandins {

// Writes `bytes` to `file`, creating its folder; throws std::runtime_error when the file cannot be written.
void writeFile(const std::filesystem::path &file, const std::string &bytes);

// `rows × cols` values drawn uniformly within ±0.1 by a generator seeded with `seed`: an embedding table.
std::vector<float> randomTable(std::int64_t rows, std::int64_t cols, unsigned seed);

// Safetensors tensors packed one after the other behind their JSON header.
class SafetensorsWriter {
public:
    using Dims = platform::ml::writer::Dims;
    void add(const std::string &name, const std::string &dtype, const Dims &shape, const std::string &bytes);
    // `values` stored as F16.
    void addHalves(const std::string &name, const Dims &shape, const std::vector<float> &values);
    std::string bytes() const;

private:
    struct Entry {
        std::string name, dtype;
        Dims shape;
        std::size_t begin = 0, end = 0;
    };
    std::vector<Entry> entries_;
    std::string data_;
};

// Writes the layers of a random-weight network into a model: names every value, adds half-precision
// weights drawn uniformly within ±1/sqrt(fan-in), and counts the dense FLOPs of the linear layers.
class Network {
public:
    using Operands = std::vector<std::pair<std::string, platform::ml::writer::Value>>;
    using Dims = platform::ml::writer::Dims;
    using DType = platform::ml::writer::DType;

    Network(platform::ml::writer::ModelWriter &model, unsigned seed) : model_(model), generator_(seed) {}

    platform::ml::writer::ModelWriter &model() { return model_; }

    // One op with one output of `shape`, named after the op; returns the name.
    std::string op(const std::string &type, const Operands &operands, const Dims &shape, DType type_ = DType::fp32);
    // One op whose float output has the given name.
    std::string named(const std::string &name, const std::string &type, const Operands &operands, const Dims &shape);
    // A constant of `shape` with every value `value`.
    std::string fill(const Dims &shape, float value);
    std::string linear(const std::string &x, Dims shape, std::int64_t out);
    // `layers` linear layers of `width` with a ReLU after each, over rows of `in` values; returns the last.
    std::string reluStack(std::string x, const Dims &rows, std::int64_t in, std::int64_t width, std::int64_t layers);
    std::string layerNorm(const std::string &x, const Dims &shape);
    std::string binary(const std::string &type, const std::string &x, const std::string &y, const Dims &shape);

    // Sizes of one pre-norm transformer layer: rows [batch, tokens, width] attend to `positions` keys of
    // `heads` heads of `headWidth` values, then pass a feed-forward block of `feedForward`.
    struct AttentionShape {
        std::int64_t batch, tokens, positions, width, heads, headWidth, feedForward;
    };
    // Keys and values of the layer, [batch, heads, n, headWidth].
    struct Projected {
        std::string keys, values;
    };
    // Receives the new keys and values ([batch, heads, tokens, headWidth]) and returns what to attend to
    // ([batch, heads, positions, headWidth]).
    using Project = std::function<Projected(const Projected &)>;
    // One layer over `x` under `mask`; returns the layer's output rows.
    std::string attentionLayer(const std::string &x, const AttentionShape &shape, const std::string &mask,
                               const Project &project);

    double flops = 0;

private:
    platform::ml::writer::ModelWriter &model_;
    std::mt19937 generator_;
    int counter_ = 0;
};

} // namespace sonvale::ttsstandins
