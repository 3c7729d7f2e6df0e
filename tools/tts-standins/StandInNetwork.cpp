#include "tts-standins/StandInNetwork.hpp"

#include "platform/ml/Float16.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace sonvale::ttsstandins {

using namespace platform::ml::writer;

void writeFile(const std::filesystem::path &file, const std::string &bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    // A stream that failed to open stays failed through the insertion, so this check also reports
    // a file that could not be opened.
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

void SafetensorsWriter::add(const std::string &name, const std::string &dtype, const Dims &shape,
                            const std::string &bytes) {
    // Offsets count from the start of the data, not of the file, and must be taken before the
    // append: tensors of 6 and 4 bytes get [0, 6) and [6, 10). Shape and bytes are recorded as
    // given, so the caller keeps them consistent.
    entries_.push_back({name, dtype, shape, data_.size(), data_.size() + bytes.size()});
    data_ += bytes;
}

void SafetensorsWriter::addHalves(const std::string &name, const Dims &shape, const std::vector<float> &values) {
    std::string bytes(values.size() * 2, '\0');
    std::vector<std::uint16_t> halves(values.size());
    platform::ml::floatToHalf(values.data(), halves.data(), values.size());
    std::memcpy(bytes.data(), halves.data(), bytes.size());
    add(name, "F16", shape, bytes);
}

std::string SafetensorsWriter::bytes() const {
    // Starting from an explicit object makes a writer without tensors give "{}" rather than
    // "null". Names are the keys, so they must be distinct: a repeated one would replace the
    // earlier entry.
    nlohmann::json header = nlohmann::json::object();
    for (const auto &entry : entries_)
        header[entry.name] = {
            {"dtype", entry.dtype}, {"shape", entry.shape}, {"data_offsets", {entry.begin, entry.end}}};
    const std::string text = header.dump();
    std::string length(8, '\0');
    // The header length goes in front as 8 bytes, lowest first: 300 (0x12C) becomes 2C 01 and six
    // zeros.
    for (int k = 0; k < 8; ++k)
        length[static_cast<std::size_t>(k)] = static_cast<char>((text.size() >> (8 * k)) & 0xFF);
    return length + text + data_;
}

std::string Network::op(const std::string &type, const Operands &operands, const Dims &shape, DType type_) {
    // Constants and weights draw from the same counter, so no number is given out twice within one
    // Network.
    const std::string name = type + "_" + std::to_string(counter_++);
    model_.op(type, operands, {{name, type_, shape}});
    return name;
}

std::string Network::named(const std::string &name, const std::string &type, const Operands &operands,
                           const Dims &shape) {
    model_.op(type, operands, {{name, DType::fp32, shape}});
    return name;
}

std::string Network::fill(const Dims &shape, float value) {
    // An empty shape leaves the count at 1, a scalar. Every extent must be known here, since a
    // flexible −1 would make the count negative.
    std::int64_t count = 1;
    for (const auto d : shape)
        count *= d;
    const std::string name = "c_" + std::to_string(counter_++);
    model_.constant(name, DType::fp32, shape, std::vector<float>(static_cast<std::size_t>(count), value));
    return name;
}

std::vector<float> randomTable(std::int64_t rows, std::int64_t cols, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-0.1F, 0.1F);
    std::vector<float> values(static_cast<std::size_t>(rows * cols));
    for (float &v : values)
        v = distribution(generator);
    return values;
}

std::string Network::reluStack(std::string x, const Dims &rows, std::int64_t in, std::int64_t width,
                               std::int64_t layers) {
    Dims shape = rows;
    shape.push_back(in);
    // Only the first layer sees `in` values; after it the last extent is `width`, so `in` 80 with
    // three layers runs 80 → width → width → width. With zero layers x comes back unchanged.
    for (std::int64_t k = 0; k < layers; ++k) {
        x = linear(x, shape, width);
        shape.back() = width;
        x = op("relu", {{"x", ref(x)}}, shape);
    }
    return x;
}

std::string Network::linear(const std::string &x, Dims shape, std::int64_t out) {
    const std::int64_t in = shape.back();
    std::int64_t rows = 1;
    for (std::size_t k = 0; k + 1 < shape.size(); ++k)
        rows *= shape[k];
    // A multiplication and an addition per weight and row: [1, 4, 8] to 16 values costs 2 · 4 · 8
    // · 16 = 1024. A −1 among the leading extents makes the sum negative.
    flops += 2.0 * static_cast<double>(rows * in * out);
    // Uniform weights within ±s have variance s²/3, so for inputs around 1 the output variance
    // stays near 1/3 whatever the fan-in, and deep stacks do not blow up.
    const float scale = 1.0f / std::sqrt(static_cast<float>(in));
    std::uniform_real_distribution<float> distribution(-scale, scale);
    std::vector<float> values(static_cast<std::size_t>(in * out));
    for (float &v : values)
        v = distribution(generator_);
    const std::string weight = "w_" + std::to_string(counter_++);
    model_.constant(weight, DType::fp16, {out, in}, values);
    const std::string bias = fill({out}, 0.0f);
    shape.back() = out;
    return op("linear", {{"x", ref(x)}, {"weight", ref(weight)}, {"bias", ref(bias)}}, shape);
}

std::string Network::layerNorm(const std::string &x, const Dims &shape) {
    const std::int64_t width = shape.back();
    return op("layer_norm",
              {{"x", ref(x)},
               {"axes", ints({-1})},
               {"gamma", ref(fill({width}, 1.0f))},
               {"beta", ref(fill({width}, 0.0f))},
               {"epsilon", f32(1e-5f)}},
              shape);
}

std::string Network::binary(const std::string &type, const std::string &x, const std::string &y, const Dims &shape) {
    return op(type, {{"x", ref(x)}, {"y", ref(y)}}, shape);
}

std::string Network::attentionLayer(const std::string &x, const AttentionShape &shape, const std::string &mask,
                                    const Project &project) {
    const auto [batch, tokens, positions, width, heads, headWidth, feedForward] = shape;
    const Dims rows{batch, tokens, width}, split{batch, tokens, heads, headWidth},
        perHead{batch, heads, tokens, headWidth};
    const std::string normed = layerNorm(x, rows);
    // Splits each row into heads and moves the head axis forward. The reshape needs width = heads
    // · headWidth, for example 1024 = 16 · 64.
    const auto byHead = [&](const std::string &projected) {
        const std::string reshaped = op("reshape", {{"x", ref(projected)}, {"shape", ints(split)}}, split);
        return op("transpose", {{"x", ref(reshaped)}, {"perm", ints({0, 2, 1, 3})}}, perHead);
    };
    const std::string q = byHead(linear(normed, rows, width));
    // Braces evaluate left to right, so the key weights are drawn before the value weights.
    const Projected fresh{byHead(linear(normed, rows, width)), byHead(linear(normed, rows, width))};
    // The callback may add cached rows here; returning `fresh` unchanged fits only when positions
    // equals tokens.
    const Projected seen = project(fresh);
    // One factor 2 is multiply and add, the other stands for the two products: scores, then the
    // weighted sum of the values.
    flops += 2.0 * 2.0 * static_cast<double>(batch * heads * tokens * positions * headWidth);
    const std::string attended = op(
        "scaled_dot_product_attention",
        {{"query", ref(q)}, {"key", ref(seen.keys)}, {"value", ref(seen.values)}, {"attn_mask", ref(mask)}}, perHead);
    // Swapping axes 1 and 2 again undoes the permutation in byHead.
    const std::string merged = op("transpose", {{"x", ref(attended)}, {"perm", ints({0, 2, 1, 3})}}, split);
    const std::string flat = op("reshape", {{"x", ref(merged)}, {"shape", ints(rows)}}, rows);
    const std::string mixed = binary("add", x, linear(flat, rows, width), rows);
    const std::string wide =
        op("gelu", {{"x", ref(linear(layerNorm(mixed, rows), rows, feedForward))}}, {batch, tokens, feedForward});
    return binary("add", mixed, linear(wide, {batch, tokens, feedForward}, width), rows);
}

} // namespace sonvale::ttsstandins
