/*
 * Estimates how many multiply-adds one run of an operation costs, from operand shapes and a few
 * constant integers. contractionOf turns an operation's name into a Contraction, and multiplyAdds
 * applies that kind's formula, reading what it needs through the OperandFacts callbacks. Counts
 * are doubles, so very large shapes lose precision instead of overflowing an integer. An empty
 * result means that a needed shape is unknown, which is different from a count of 0.
 */
#include "platform/ml/runtime/MultiplyAdds.hpp"

#include <algorithm>

namespace sonvale::platform::ml {

namespace {

// An empty range gives 1, so a scalar counts as one element; `end` is clamped to the rank.
double product(const Shape &shape, std::size_t first = 0, std::size_t end = static_cast<std::size_t>(-1)) {
    double result = 1;
    for (std::size_t i = first; i < std::min(end, shape.size()); ++i)
        result *= static_cast<double>(shape[i]);
    return result;
}

double last(const Shape &shape, std::size_t fromEnd = 1) {
    return shape.size() >= fromEnd ? static_cast<double>(shape[shape.size() - fromEnd]) : 1.0;
}

// An absent, unknown or empty operand counts as false.
bool flag(const OperandFacts &operands, const std::string &name) {
    const auto values = operands.ints(name);
    return values && !values->empty() && values->front() != 0;
}

// Batch dimensions of a product broadcast against each other: the larger of each pair.
double broadcastBatch(const Shape &x, const Shape &y) {
    const std::size_t xs = x.size() > 2 ? x.size() - 2 : 0, ys = y.size() > 2 ? y.size() - 2 : 0;
    double batch = 1;
    // Pairs from the right: batches [4, 1] and [3] give max(1, 3) * max(4, 1) = 12.
    for (std::size_t k = 0; k < std::max(xs, ys); ++k) {
        const double a = k < xs ? static_cast<double>(x[xs - 1 - k]) : 1.0;
        const double b = k < ys ? static_cast<double>(y[ys - 1 - k]) : 1.0;
        batch *= std::max(a, b);
    }
    return batch;
}

std::optional<double> matmul(const OperandFacts &operands) {
    const auto x = operands.shape("x"), y = operands.shape("y");
    if (!x || !y)
        return std::nullopt;
    const bool tx = flag(operands, "transpose_x"), ty = flag(operands, "transpose_y");
    // Without flags, x [8, 10, 64] and y [64, 32] give 8 * 10 * 64 * 32 = 163840; a transpose flag
    // swaps which of the last two dimensions is read.
    const double rows = x->size() < 2 ? 1.0 : last(*x, tx ? 1 : 2);
    const double inner = x->size() < 2 ? last(*x) : last(*x, tx ? 2 : 1);
    const double columns = y->size() < 2 ? 1.0 : last(*y, ty ? 2 : 1);
    return broadcastBatch(*x, *y) * rows * inner * columns;
}

std::optional<double> conv(const OperandFacts &operands) {
    const auto x = operands.shape("x"), weight = operands.shape("weight");
    if (!x || !weight || x->size() < 2)
        return std::nullopt;
    // x [1, 80, 3000], weight [512, 80, 3] and stride 2 give 1500 positions * 122880 = 184320000.
    // Unknown strides divide nothing, so the count errs high.
    double positions = product(*x, 2);
    if (const auto strides = operands.ints("strides"))
        for (const std::int64_t stride : *strides)
            positions /= static_cast<double>(std::max<std::int64_t>(stride, 1));
    return static_cast<double>((*x)[0]) * std::max(positions, 1.0) * product(*weight);
}

std::optional<double> recurrent(const OperandFacts &operands) {
    const auto x = operands.shape("x");
    if (!x)
        return std::nullopt;
    double weights = 0;
    for (const char *name : {"weight_ih", "weight_hh", "weight_ih_back", "weight_hh_back"})
        if (const auto weight = operands.shape(name))
            weights += product(*weight);
    // The elements of x over its last dimension are the time steps of all batches, each using
    // every weight once; the divisor is at least 1 because that dimension may be 0.
    return product(*x) / std::max(last(*x), 1.0) * weights;
}

} // namespace

Contraction contractionOf(const std::string &opType) {
    if (opType == "linear")
        return Contraction::linear;
    if (opType == "matmul")
        return Contraction::matmul;
    if (opType == "conv")
        return Contraction::conv;
    if (opType == "conv_transpose")
        return Contraction::convTranspose;
    if (opType == "scaled_dot_product_attention")
        return Contraction::attention;
    if (opType == "lstm" || opType == "gru" || opType == "rnn")
        return Contraction::recurrent;
    return Contraction::none;
}

std::optional<double> multiplyAdds(Contraction contraction, const OperandFacts &operands) {
    switch (contraction) {
    case Contraction::none:
        return 0.0;
    case Contraction::linear: {
        const auto x = operands.shape("x"), weight = operands.shape("weight");
        if (!x || !weight)
            return std::nullopt;
        // x [2, 10, 512] holds 20 rows, and weight [1024, 512] makes each cost 524288.
        return product(*x) / std::max(last(*x), 1.0) * product(*weight);
    }
    case Contraction::matmul:
        return matmul(operands);
    case Contraction::conv:
        return conv(operands);
    case Contraction::convTranspose: {
        const auto x = operands.shape("x"), weight = operands.shape("weight");
        if (!x || !weight || weight->empty())
            return std::nullopt;
        return product(*x) * product(*weight) / std::max(static_cast<double>((*weight)[0]), 1.0);
    }
    case Contraction::attention: {
        const auto query = operands.shape("query"), key = operands.shape("key"), value = operands.shape("value");
        if (!query || !key || !value)
            return std::nullopt;
        const double rows = product(*query) / std::max(last(*query), 1.0);
        // Each query row meets each key twice: for the scores at query width, and for the weighted
        // sum at value width.
        return rows * last(*key, 2) * (last(*query) + last(*value));
    }
    case Contraction::recurrent:
        return recurrent(operands);
    }
    return std::nullopt;
}

} // namespace sonvale::platform::ml
