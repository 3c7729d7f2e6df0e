/*
 * Appends transformer operations to a model and returns the name of each result, so callers build
 * a network by passing one call's name into the next. Operations go through apply, and new values
 * draw their names from one shared counter. Weights are separate constants that a caller can
 * create once and pass to many layers; norm does that sharing itself.
 */
#include "asr-standins/RealSizeLayers.hpp"

#include <algorithm>

namespace sonvale::standins::asr {

using namespace platform::ml::writer;

// The caller states the result's shape and nothing here checks it against the operands; the type
// is fixed to fp32.
std::string RealSizeLayers::apply(const std::string &type, const std::vector<std::pair<std::string, Value>> &operands,
                                  Dims shape) {
    const std::string out = nextName();
    model_.op(type, operands, {{out, DType::fp32, std::move(shape)}});
    return out;
}

std::string RealSizeLayers::weight(std::int64_t out, std::int64_t in) {
    const std::string name = nextName();
    model_.constant(name, DType::fp32, {out, in}, random_.uniform(static_cast<std::size_t>(out * in), in));
    return name;
}

std::string RealSizeLayers::filled(std::int64_t count, float value) {
    const std::string name = nextName();
    model_.constant(name, DType::fp32, {count}, std::vector<float>(static_cast<std::size_t>(count), value));
    return name;
}

std::string RealSizeLayers::linear(const std::string &x, const std::string &w, Dims shape) {
    return apply("linear", {{"x", ref(x)}, {"weight", ref(w)}}, std::move(shape));
}

std::string RealSizeLayers::add(const std::string &x, const std::string &y, Dims shape) {
    return apply("add", {{"x", ref(x)}, {"y", ref(y)}}, std::move(shape));
}

std::string RealSizeLayers::norm(const std::string &x, std::int64_t width, Dims shape) {
    // The reference binds to the map entry, which starts as a pair of empty names. An empty gamma
    // therefore means this width has no constants yet, and later calls reuse the stored names.
    auto &[gamma, beta] = norms_[width];
    if (gamma.empty()) {
        gamma = filled(width, 1.0F);
        beta = filled(width, 0.0F);
    }
    return apply(
        "layer_norm",
        {{"x", ref(x)}, {"axes", ints({-1})}, {"gamma", ref(gamma)}, {"beta", ref(beta)}, {"epsilon", f32(1e-5F)}},
        std::move(shape));
}

// Heads are cut out of the channel axis before the axes turn: width 1024 with 8 heads goes [1, T,
// 1024] → [1, T, 8, 128] → [1, 8, T, 128]. Reshaping straight to the last shape would mix frames.
std::string RealSizeLayers::split(const std::string &x, std::int64_t frames, std::int64_t heads, std::int64_t size) {
    const std::string parts =
        apply("reshape", {{"x", ref(x)}, {"shape", ints({1, frames, heads, size})}}, {1, frames, heads, size});
    return apply("transpose", {{"x", ref(parts)}, {"perm", ints({0, 2, 1, 3})}}, {1, heads, frames, size});
}

std::string RealSizeLayers::merge(const std::string &x, std::int64_t frames, std::int64_t heads, std::int64_t size) {
    const std::string turned =
        apply("transpose", {{"x", ref(x)}, {"perm", ints({0, 2, 1, 3})}}, {1, frames, heads, size});
    return apply("reshape", {{"x", ref(turned)}, {"shape", ints({1, frames, heads * size})}},
                 {1, frames, heads * size});
}

std::string RealSizeLayers::attend(const std::string &q, const std::string &k, const std::string &v,
                                   const std::string &mask, Dims shape) {
    std::vector<std::pair<std::string, Value>> operands{{"query", ref(q)}, {"key", ref(k)}, {"value", ref(v)}};
    // An empty name refers to no value, so the operand is left out altogether.
    if (!mask.empty())
        operands.push_back({"attn_mask", ref(mask)});
    return apply("scaled_dot_product_attention", operands, std::move(shape));
}

std::string RealSizeLayers::feedForward(const std::string &x, const std::string &up, const std::string &down,
                                        std::int64_t frames, std::int64_t width, std::int64_t inner) {
    const std::string raised = linear(x, up, {1, frames, inner});
    const std::string active = apply("gelu", {{"x", ref(raised)}}, {1, frames, inner});
    return linear(active, down, {1, frames, width});
}

std::string RealSizeLayers::smallShare(const std::string &x, std::int64_t spared, std::int64_t width, Dims shape) {
    // `spared` must lie between 0 and `width`, since the fill writes that many entries. As tanh
    // stays within ±1, each remaining channel stays within ±randomShare_.
    std::vector<float> share(static_cast<std::size_t>(width), randomShare_);
    std::fill(share.begin(), share.begin() + spared, 0.0F);
    const std::string name = nextName();
    model_.constant(name, DType::fp32, {width}, share);
    const std::string squashed = apply("tanh", {{"x", ref(x)}}, shape);
    return apply("mul", {{"x", ref(squashed)}, {"y", ref(name)}}, std::move(shape));
}

} // namespace sonvale::standins::asr
