#include "tts-standins/StandInNetwork.hpp"

#include <cmath>
#include <fstream>
#include <stdexcept>

namespace sonvale::ttsstandins {

using namespace platform::ml::writer;

void writeFile(const std::filesystem::path &file, const std::string &bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

std::string Network::op(const std::string &type, const Operands &operands, const Dims &shape, DType type_) {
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
    std::int64_t count = 1;
    for (const auto d : shape)
        count *= d;
    const std::string name = "c_" + std::to_string(counter_++);
    model_.constant(name, DType::fp32, shape, std::vector<float>(static_cast<std::size_t>(count), value));
    return name;
}

std::string Network::linear(const std::string &x, Dims shape, std::int64_t out) {
    const std::int64_t in = shape.back();
    std::int64_t rows = 1;
    for (std::size_t k = 0; k + 1 < shape.size(); ++k)
        rows *= shape[k];
    flops += 2.0 * static_cast<double>(rows * in * out);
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

} // namespace sonvale::ttsstandins
