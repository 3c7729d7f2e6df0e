// Nothing in this file reads the floating-point exception flags. Without trapping semantics the compiler
// may compute both sides of a select, which is what lets the element loops below vectorize.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-trapping-math")
#endif

#include "platform/math/VectorMath.hpp"
#include "platform/ml/ops/BuiltinOps.hpp"
#include "platform/ml/ops/KernelSupport.hpp"
#include "platform/ml/runtime/FloatBufferCache.hpp"
#include "platform/ml/runtime/OpContext.hpp"
#include "platform/ml/runtime/OpRegistry.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace sonvale::platform::ml {

using mil::DType;
using namespace kernels;

namespace {

// Operand values a unary operation may take besides x.
struct UnaryParameters {
    // What alpha means depends on the operation: a slope for leaky_relu, a scale for elu and
    // scaled_tanh, the lower bound for clip, the cut-off for threshold. Likewise beta is an upper
    // bound for clip and clamped_relu but an offset for linear_activation.
    double alpha = 0;
    double beta = 0;
    double epsilon = 0;
    // Read by gelu alone. Any text other than the two approximation names selects the exact form.
    std::string mode;
};

using UnaryFunction = double (*)(double, const UnaryParameters &);

// Stays defined at both ends: for x = −1000 the exponential overflows to infinity and the quotient
// is 0, for x = 1000 it vanishes and the result is 1.
double sigmoid(double x) {
    return 1.0 / (1.0 + std::exp(-x));
}

// x · gate for the activations that scale x by a gate in [0, 1]: a closed gate gives zero even for an
// infinite x, the limit of silu and gelu at −∞, where the plain product would be NaN.
double gated(double x, double gate) {
    // The zero takes the sign of x, so x = −∞ gives −0, the same as the plain product gives for a
    // finite negative x.
    return gate == 0 ? std::copysign(0.0, x) : x * gate;
}

// Float twin, so the float kernels stay in single precision instead of widening each element to
// double and back.
float gated(float x, float gate) {
    return gate == 0 ? std::copysign(0.0f, x) : x * gate;
}

// One row of the unary table: the double definition of an operation plus the operand values that
// hold when the program does not supply them.
struct UnaryEntry {
    UnaryFunction function;
    // Defaults that unaryKernel passes to floatOr: a leaky_relu without an alpha operand runs with
    // the slope 0.01 from its row.
    double alpha, beta, epsilon;
    bool keepsIntegers; // integer in, integer out (abs, sign, square, relu)
};

// Definitions of all unary operations, keyed by operation type. The keys serve twice:
// registerElementwiseOps registers one operation per key, and unaryKernel looks its row up by the
// same name, so a new row is all a new unary operation needs.
const std::map<std::string, UnaryEntry> &unaryTable() {
    using P = const UnaryParameters &;
    // Built once, on the first call, and only read afterwards, so kernels may share it between
    // threads. The lambdas capture nothing, which is what lets them convert to plain function
    // pointers.
    static const std::map<std::string, UnaryEntry> table{
        {"abs", {[](double x, P) { return std::fabs(x); }, 0, 0, 0, true}},
        {"acos", {[](double x, P) { return std::acos(x); }, 0, 0, 0, false}},
        {"asin", {[](double x, P) { return std::asin(x); }, 0, 0, 0, false}},
        {"atan", {[](double x, P) { return std::atan(x); }, 0, 0, 0, false}},
        {"atanh", {[](double x, P) { return std::atanh(x); }, 0, 0, 0, false}},
        {"ceil", {[](double x, P) { return std::ceil(x); }, 0, 0, 0, false}},
        {"cos", {[](double x, P) { return std::cos(x); }, 0, 0, 0, false}},
        {"cosh", {[](double x, P) { return std::cosh(x); }, 0, 0, 0, false}},
        {"erf", {[](double x, P) { return std::erf(x); }, 0, 0, 0, false}},
        {"exp", {[](double x, P) { return std::exp(x); }, 0, 0, 0, false}},
        {"exp2", {[](double x, P) { return std::exp2(x); }, 0, 0, 0, false}},
        {"floor", {[](double x, P) { return std::floor(x); }, 0, 0, 0, false}},
        // Halves round to even, like NumPy's round.
        {"round", {[](double x, P) { return std::nearbyint(x); }, 0, 0, 0, false}},
        {"sign", {[](double x, P) { return static_cast<double>((x > 0) - (x < 0)); }, 0, 0, 0, true}},
        {"sin", {[](double x, P) { return std::sin(x); }, 0, 0, 0, false}},
        {"sinh", {[](double x, P) { return std::sinh(x); }, 0, 0, 0, false}},
        {"sqrt", {[](double x, P) { return std::sqrt(x); }, 0, 0, 0, false}},
        {"square", {[](double x, P) { return x * x; }, 0, 0, 0, true}},
        {"tan", {[](double x, P) { return std::tan(x); }, 0, 0, 0, false}},
        {"tanh", {[](double x, P) { return std::tanh(x); }, 0, 0, 0, false}},
        {"rsqrt", {[](double x, P p) { return 1.0 / std::sqrt(x + p.epsilon); }, 0, 0, 1e-12, false}},
        {"inverse", {[](double x, P p) { return 1.0 / (x + p.epsilon); }, 0, 0, 1e-4, false}},
        {"log", {[](double x, P p) { return std::log(x + p.epsilon); }, 0, 0, 1e-45, false}},
        {"relu", {[](double x, P) { return x > 0 ? x : 0.0; }, 0, 0, 0, true}},
        {"relu6", {[](double x, P) { return std::min(std::max(x, 0.0), 6.0); }, 0, 0, 0, false}},
        {"sigmoid", {[](double x, P) { return sigmoid(x); }, 0, 0, 0, false}},
        {"silu", {[](double x, P) { return gated(x, sigmoid(x)); }, 0, 0, 0, false}},
        {"softplus",
         {[](double x, P) { return std::log1p(std::exp(-std::fabs(x))) + std::max(x, 0.0); }, 0, 0, 0, false}},
        {"softsign", {[](double x, P) { return x / (1.0 + std::fabs(x)); }, 0, 0, 0, false}},
        {"leaky_relu", {[](double x, P p) { return x >= 0 ? x : p.alpha * x; }, 0.01, 0, 0, false}},
        {"elu", {[](double x, P p) { return x > 0 ? x : p.alpha * (std::exp(x) - 1.0); }, 1, 0, 0, false}},
        {"clip", {[](double x, P p) { return std::min(std::max(x, p.alpha), p.beta); }, 0, 0, 0, false}},
        {"clamped_relu", {[](double x, P p) { return std::min(x >= 0 ? x : p.alpha * x, p.beta); }, 0, 1, 0, false}},
        {"threshold", {[](double x, P p) { return std::max(x, p.alpha); }, 1, 0, 0, false}},
        {"thresholded_relu", {[](double x, P p) { return x >= p.alpha ? x : 0.0; }, 1, 0, 0, false}},
        {"sigmoid_hard",
         {[](double x, P p) { return std::min(std::max(p.alpha * x + p.beta, 0.0), 1.0); }, 0.2, 0.5, 0, false}},
        {"linear_activation", {[](double x, P p) { return p.alpha * x + p.beta; }, 1, 0, 0, false}},
        {"scaled_tanh", {[](double x, P p) { return p.alpha * std::tanh(p.beta * x); }, 1, 1, 0, false}},
        {"gelu",
         {[](double x, P p) {
              // These double forms of gelu serve integer x only; float x goes to geluKernel, which
              // has to offer the same modes.
              if (p.mode == "TANH_APPROXIMATION")
                  return gated(x, 0.5 * (1.0 + std::tanh(std::sqrt(2.0 / M_PI) * (x + 0.044715 * x * x * x))));
              if (p.mode == "SIGMOID_APPROXIMATION")
                  return gated(x, sigmoid(1.702 * x));
              // Far below zero, erf rounds to −1 and the gate closes: at x = −10 the sum 1 +
              // erf(−7.07) is exactly 0 in double, so the result is −0.
              return gated(x, 0.5 * (1.0 + std::erf(x / std::sqrt(2.0))));
          },
          0, 0, 0, false}},
    };
    return table;
}

// The operand values in float, for the loops below.
struct FloatParameters {
    // unaryKernel narrows the double parameters to this once per call, so no loop has to convert
    // them for each element.
    float alpha, beta, epsilon;
};

// Element loops in blocks of a fixed length over pointers that do not alias: the shape the compiler
// vectorizes at -O2, which it does not for a loop of unknown length.
constexpr std::int64_t kBlock = 16;

// `in` and `out` must not overlap, since __restrict promises that to the compiler. Use
// mapInPlaceInBlocks when they are the same array.
template <typename Function>
void mapInBlocks(const float *__restrict in, float *__restrict out, std::int64_t count, Function function) {
    std::int64_t k = 0;
    // Whole blocks run here and the remainder in the loop below: 40 elements make two blocks of 16
    // and a tail of 8. A count under 16 goes straight to the tail, and a count of 0 does nothing.
    for (; k + kBlock <= count; k += kBlock)
        for (std::int64_t j = 0; j < kBlock; ++j)
            out[k + j] = function(in[k + j]);
    for (; k < count; ++k)
        out[k] = function(in[k]);
}

// The same, writing each result over its own input.
template <typename Function> void mapInPlaceInBlocks(float *values, std::int64_t count, Function function) {
    // Overwriting as it goes is sound because each result depends on its own element alone; a
    // function that looked at neighbours could not use this loop.
    std::int64_t k = 0;
    for (; k + kBlock <= count; k += kBlock)
        for (std::int64_t j = 0; j < kBlock; ++j)
            values[k + j] = function(values[k + j]);
    for (; k < count; ++k)
        values[k] = function(values[k]);
}

// Two-operand form for rows where both operands advance by one element. `a` and `b` may be the
// same array, as in x + x, because they are only read; `out` must be separate from both.
template <typename Function>
void combineInBlocks(const float *__restrict a, const float *__restrict b, float *__restrict out, std::int64_t count,
                     Function function) {
    std::int64_t k = 0;
    for (; k + kBlock <= count; k += kBlock)
        for (std::int64_t j = 0; j < kBlock; ++j)
            out[k + j] = function(a[k + j], b[k + j]);
    for (; k < count; ++k)
        out[k] = function(a[k], b[k]);
}

// x through `apply(in, out, count)`, a range at a time over the compute threads; `in` and `out` are the
// same array when x is the only holder of its values (an intermediate no later step reads): the results
// are written over them instead of into a second buffer as large.
template <typename Apply> Tensor mapRanges(Tensor x, Apply apply) {
    if (x.soleHolder()) {
        // The vector is moved out of x here, but its dtype and shape are still needed for the
        // result, so x must stay alive until the return.
        std::vector<float> values = x.takeFloats();
        float *data = values.data();
        // Input and output pointers advance by the same `begin`, so within each range they remain
        // equal. That equality is how the callback recognises the in-place case.
        parallelRanges(static_cast<std::int64_t>(values.size()), 1,
                       [&](std::int64_t begin, std::int64_t end) { apply(data + begin, data + begin, end - begin); });
        return Tensor::floats(x.dtype(), x.shape(), std::move(values));
    }
    // Someone else still holds these values, so they must not change: the results go to a new
    // buffer.
    std::vector<float> values = outputFloats(x.count());
    const float *in = x.f();
    float *out = values.data();
    // Ranges do not overlap, so the threads write to one buffer without locking. It must not be
    // resized while they run, as `out` points into it.
    parallelRanges(x.count(), 1,
                   [&](std::int64_t begin, std::int64_t end) { apply(in + begin, out + begin, end - begin); });
    return Tensor::floats(x.dtype(), x.shape(), std::move(values));
}

// x through `function`, element by element. Instantiated per operation, so the function inlines into a
// vectorized loop.
template <auto function> Tensor mapFloats(Tensor x, const FloatParameters &parameters) {
    // Holds `parameters` by reference, which is enough because mapRanges finishes its work before
    // this function returns.
    const auto element = [&parameters](float v) { return function(v, parameters); };
    return mapRanges(std::move(x), [&element](const float *in, float *out, std::int64_t count) {
        // Choosing by pointer is required, not just faster: calling mapInBlocks with one array for
        // both arguments would break its no-alias promise, and the results would be undefined.
        if (in == out)
            mapInPlaceInBlocks(out, count, element);
        else
            mapInBlocks(in, out, count, element);
    });
}

// Elements handed to a vector function of whole arrays at a time, staged on the stack.
constexpr std::int64_t kStagedElements = 256;

// gelu(x) = x/2 · erfc(−x/√2), evaluated in double: for x = −5 a float x / √2 alone would cost 25 ulp.
// `in` may be `out`.
void geluExact(const float *in, float *out, std::int64_t count) {
    // Two stages of 256 doubles take 4 KiB of stack per running range, whatever the tensor's size,
    // and spare each thread a heap allocation.
    double argument[kStagedElements], complement[kStagedElements];
    for (std::int64_t first = 0; first < count; first += kStagedElements) {
        // The last batch may be short: 600 elements are handled as 256, 256 and 88.
        const std::int64_t length = std::min(kStagedElements, count - first);
        for (std::int64_t j = 0; j < length; ++j)
            argument[j] = -static_cast<double>(in[first + j]) * M_SQRT1_2;
        math::vectorErfc(argument, complement, static_cast<std::size_t>(length));
        // x is read again here, just before its own slot is written, which is why `in` may be
        // `out`. For x = −5 the argument is 3.5355, its erfc about 5.73e-7, the gate 2.87e-7 and
        // the result about −1.43e-6.
        for (std::int64_t j = 0; j < length; ++j)
            out[first + j] = static_cast<float>(gated(static_cast<double>(in[first + j]), 0.5 * complement[j]));
    }
}

// No block loop is needed as vectorErf takes whole arrays. When mapRanges reuses the storage of x
// it receives the same array as input and output, so it has to support that.
Tensor erfFloats(Tensor x, const FloatParameters &) {
    return mapRanges(std::move(x), [](const float *in, float *out, std::int64_t count) {
        math::vectorErf(in, out, static_cast<std::size_t>(count));
    });
}

// Gives geluExact the FloatKernel signature; the parameters go unused since this form has none.
Tensor geluExactFloats(Tensor x, const FloatParameters &) {
    return mapRanges(std::move(x), geluExact);
}

using FloatKernel = Tensor (*)(Tensor, const FloatParameters &);
using F = const FloatParameters &;

// Float versions of the common activations, each within a few ulp of the double definitions above.
const std::map<std::string, FloatKernel> &floatKernels() {
    // An operation without a row here still works on floats through its double definition, only
    // slower. gelu is left out because its kernel depends on the mode. softplus takes the
    // exponential of −|x|, so x = 100 yields 100 instead of overflowing float. elu uses expm1Float
    // to keep small results: at x = −1e-8, exp(x) − 1 in float would be 0. Its min holds the
    // argument at or below 0 even where the compiler evaluates both sides.
    static const std::map<std::string, FloatKernel> table{
        {"abs", mapFloats<([](float x, F) { return std::fabs(x); })>},
        {"relu", mapFloats<([](float x, F) { return x > 0 ? x : 0.0f; })>},
        {"sigmoid", mapFloats<([](float x, F) { return sigmoidFloat(x); })>},
        {"silu", mapFloats<([](float x, F) { return gated(x, sigmoidFloat(x)); })>},
        {"exp", mapFloats<([](float x, F) { return expFloat(x); })>},
        {"tanh", mapFloats<([](float x, F) { return tanhFloat(x); })>},
        {"erf", erfFloats},
        {"sqrt", mapFloats<([](float x, F) { return std::sqrt(x); })>},
        {"rsqrt", mapFloats<([](float x, F p) { return 1.0f / std::sqrt(x + p.epsilon); })>},
        {"leaky_relu", mapFloats<([](float x, F p) { return x >= 0 ? x : p.alpha * x; })>},
        {"clip", mapFloats<([](float x, F p) { return std::min(std::max(x, p.alpha), p.beta); })>},
        {"softplus", mapFloats<([](float x, F) { return std::log1p(expFloat(-std::fabs(x))) + std::max(x, 0.0f); })>},
        {"elu", mapFloats<([](float x, F p) { return x > 0 ? x : p.alpha * expm1Float(std::min(x, 0.0f)); })>},
    };
    return table;
}

// The three gelu forms; 1 + tanh(u) is written 2 · sigmoid(2u) and 1 + erf(z) as erfc(-z), which keep
// their precision where gelu nears 0 for negative x.
FloatKernel geluKernel(const std::string &mode) {
    if (mode == "TANH_APPROXIMATION")
        return mapFloats<([](float x, F) {
            constexpr float scale = 0.797884561f; // sqrt(2 / pi)
            // The gate 0.5 · (1 + tanh(u)) is sigmoid(2u), so the halves cancel and only the
            // doubled argument remains. For x = −1 the argument is about −1.667, the gate 0.159
            // and the result −0.159.
            return gated(x, sigmoidFloat(2.0f * scale * (x + 0.044715f * x * x * x)));
        })>;
    if (mode == "SIGMOID_APPROXIMATION")
        return mapFloats<([](float x, F) { return gated(x, sigmoidFloat(1.702f * x)); })>;
    // Every other mode ends here, matching the fallback of the double definition.
    return geluExactFloats;
}

// Shared by all rows of the unary table. It takes one of three routes: a float kernel when there
// is one, the double definition spread over threads for other float operations, and a serial pass
// through doubles for operands that are not float.
KernelOutputs unaryKernel(const OpContext &context) {
    // `at` throws for a name without a row; that cannot happen for the names registered from this
    // same table.
    const UnaryEntry &entry = unaryTable().at(context.opType());
    const Tensor &x = context.input("x");
    UnaryParameters parameters{context.floatOr("alpha", entry.alpha), context.floatOr("beta", entry.beta),
                               context.floatOr("epsilon", entry.epsilon), context.stringOr("mode", "EXACT")};
    if (x.isFloat()) {
        const auto fast = floatKernels().find(context.opType());
        // gelu is tested first because it has no row in floatKernels. A null kernel means that the
        // operation has only its double definition.
        const FloatKernel kernel = context.opType() == "gelu"     ? geluKernel(parameters.mode)
                                   : fast != floatKernels().end() ? fast->second
                                                                  : nullptr;
        if (kernel != nullptr) {
            const FloatParameters floatParameters{static_cast<float>(parameters.alpha),
                                                  static_cast<float>(parameters.beta),
                                                  static_cast<float>(parameters.epsilon)};
            // An operand no later step reads is handed over whole, so the kernel may reuse its storage.
            if (std::optional<Tensor> taken = context.takeInput("x"))
                return {kernel(std::move(*taken), floatParameters)};
            // The operand is still needed elsewhere, so the context keeps it and the kernel gets a
            // copy of the Tensor object.
            return {kernel(x, floatParameters)};
        }
        // Float operations without a float kernel compute each element in double and narrow only
        // the result. This lets log keep its tiny default epsilon: log(0) becomes log(1e-45),
        // about −103.6, instead of −∞.
        std::vector<float> values = outputFloats(x.count());
        const float *in = x.f();
        parallelRanges(x.count(), 8, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t k = begin; k < end; ++k)
                values[static_cast<std::size_t>(k)] = static_cast<float>(entry.function(in[k], parameters));
        });
        return {Tensor::floats(x.dtype(), x.shape(), std::move(values))};
    }
    // Non-float operands pass through double, which represents integers exactly up to 2^53.
    std::vector<double> values(static_cast<std::size_t>(x.count()));
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = entry.function(x.at(static_cast<std::int64_t>(k)), parameters);
    // abs of an integer tensor stays in its integer type, while sqrt or exp of one yields fp32,
    // since their results are rarely whole.
    const DType type = entry.keepsIntegers ? x.dtype() : DType::fp32;
    return {makeLike(type, x.shape(), values)};
}

using BinaryFunction = double (*)(double, double);

struct BinaryEntry {
    BinaryFunction function;
    // Set for comparisons and logical operations, whose functions return 0 or 1. It fixes the
    // result type as boolean and keeps the operation off the float path.
    bool yieldsBool;
};

// Rounds toward −∞: −7 by 2 gives −4. It is a named function, not a lambda in the table, because
// binaryKernel compares against its address to detect integer division by zero.
double floorDivide(double a, double b) {
    return std::floor(a / b);
}
// The result takes the sign of the divisor: −7 mod 2 is −7 + 8 = 1, and 7 mod −2 is 7 − 8 = −1.
// binaryKernel recognises it by address too.
double floorModulo(double a, double b) {
    return a - std::floor(a / b) * b;
}

// Definitions of the two-operand operations, used like unaryTable: the keys are both the
// registered names and the lookup keys. The logical rows count any non-zero operand as true.
const std::map<std::string, BinaryEntry> &binaryTable() {
    static const std::map<std::string, BinaryEntry> table{
        {"add", {[](double a, double b) { return a + b; }, false}},
        {"sub", {[](double a, double b) { return a - b; }, false}},
        {"mul", {[](double a, double b) { return a * b; }, false}},
        {"real_div", {[](double a, double b) { return a / b; }, false}},
        {"floor_div", {floorDivide, false}},
        {"mod", {floorModulo, false}},
        {"pow", {[](double a, double b) { return std::pow(a, b); }, false}},
        {"maximum", {[](double a, double b) { return std::max(a, b); }, false}},
        {"minimum", {[](double a, double b) { return std::min(a, b); }, false}},
        {"equal", {[](double a, double b) { return double(a == b); }, true}},
        {"not_equal", {[](double a, double b) { return double(a != b); }, true}},
        {"less", {[](double a, double b) { return double(a < b); }, true}},
        {"less_equal", {[](double a, double b) { return double(a <= b); }, true}},
        {"greater", {[](double a, double b) { return double(a > b); }, true}},
        {"greater_equal", {[](double a, double b) { return double(a >= b); }, true}},
        {"logical_and", {[](double a, double b) { return double(a != 0 && b != 0); }, true}},
        {"logical_or", {[](double a, double b) { return double(a != 0 || b != 0); }, true}},
        {"logical_xor", {[](double a, double b) { return double((a != 0) != (b != 0)); }, true}},
    };
    return table;
}

// Float operands under any broadcast: dimensions that both operands walk alike are merged, then rows of
// the innermost dimension are spread over the compute threads, each a tight loop where most broadcasts
// (a bias, a scale, a scalar) have a stride of 0 or 1.
template <typename Operation>
void broadcastFloats(const float *a, const float *b, float *out, Shape shape, Shape aStrides, Shape bStrides,
                     Operation operation) {
    // With a zero-sized dimension there is nothing to write, and reading a[0] or b[0] below could
    // run past an empty operand.
    if (elementCount(shape) == 0)
        return;
    // Shape and strides were taken by value because collapseDimensions rewrites them together;
    // they must keep the same number of dimensions.
    std::vector<Shape> strides{std::move(aStrides), std::move(bStrides)};
    collapseDimensions(shape, strides);
    // No dimension is left when the result is a single element. It needs its own case because
    // shape.back() is undefined on an empty shape.
    if (shape.empty()) {
        out[0] = operation(a[0], b[0]);
        return;
    }
    // Adding a bias of shape {3, 1, 1} to {2, 3, 4, 4} shows the effect: the bias has strides {0,
    // 1, 0, 0}, the last two dimensions merge, and the work becomes 6 rows of 16 elements with a
    // bias step of 0.
    const std::int64_t inner = shape.back();
    const std::int64_t aStep = strides[0].back(), bStep = strides[1].back();
    const Shape rows(shape.begin(), shape.end() - 1);
    const std::vector<Shape> rowStrides{Shape(strides[0].begin(), strides[0].end() - 1),
                                        Shape(strides[1].begin(), strides[1].end() - 1)};
    // Ranges count rows, not elements, so a row is never split between threads and each thread
    // writes its own stretch of `out`.
    parallelRanges(elementCount(rows), inner, [&](std::int64_t begin, std::int64_t end) {
        forEachBroadcastIn(rows, rowStrides, begin, end, [&](std::int64_t row, const std::vector<std::int64_t> &at) {
            // `row` counts from the start of the whole output, not of this range, while at[0] and
            // at[1] are the offsets where the row begins in each operand.
            float *target = out + row * inner;
            const float *left = a + at[0];
            const float *right = b + at[1];
            if (aStep == 1 && bStep == 1) {
                combineInBlocks(left, right, target, inner, operation);
            } else if (aStep == 1 && bStep == 0) {
                // Copied to a local so that the loop need not reload it after each write to
                // `target`.
                const float scalar = right[0];
                mapInBlocks(left, target, inner, [&](float v) { return operation(v, scalar); });
            } else if (aStep == 0 && bStep == 1) {
                const float scalar = left[0];
                // The repeated value stays on the left; swapping the arguments would give wrong
                // results for sub and real_div.
                mapInBlocks(right, target, inner, [&](float v) { return operation(scalar, v); });
            } else {
                // General form for any other pair of steps.
                for (std::int64_t k = 0; k < inner; ++k)
                    target[k] = operation(left[k * aStep], right[k * bStep]);
            }
        });
    });
}

// `x` and `y` must both be float, as their storage is read directly. `function` is used only for
// operations without an inlined loop below, such as pow, which widen to double and narrow the
// result.
Tensor floatBinary(const std::string &op, BinaryFunction function, const Tensor &x, const Tensor &y, const Shape &shape,
                   DType type) {
    std::vector<float> values = outputFloats(elementCount(shape));
    const Shape xs = broadcastStrides(x.shape(), shape), ys = broadcastStrides(y.shape(), shape);
    // Generic so that broadcastFloats is instantiated once per operation, letting its body inline
    // into the row loops. A function pointer would cost a call for each element.
    auto run = [&](auto operation) { broadcastFloats(x.f(), y.f(), values.data(), shape, xs, ys, operation); };
    // The hot operations get a loop the compiler can inline and vectorize.
    if (op == "add")
        run([](float a, float b) { return a + b; });
    else if (op == "sub")
        run([](float a, float b) { return a - b; });
    else if (op == "mul")
        run([](float a, float b) { return a * b; });
    else if (op == "real_div")
        run([](float a, float b) { return a / b; });
    else
        run([function](float a, float b) { return static_cast<float>(function(a, b)); });
    return Tensor::floats(type, shape, std::move(values));
}

// Shared by all rows of the binary table. Two float operands with a numeric result go to
// floatBinary; comparisons, integers and mixed operands take the serial loop through doubles.
KernelOutputs binaryKernel(const OpContext &context) {
    const BinaryEntry &entry = binaryTable().at(context.opType());
    const Tensor &x = context.input("x");
    const Tensor &y = context.input("y");
    // Dimensions of size 1 stretch to match the other operand: {3, 1} with {1, 4} gives {3, 4}.
    const Shape shape = broadcastShapes(x.shape(), y.shape());
    const DType type = entry.yieldsBool ? DType::boolean : promote(x, y);
    // True for every operation with an integer result, add included; the tests in the loop narrow
    // it down to actual divisions.
    const bool integerDivision = !mil::isFloating(type) && !entry.yieldsBool;
    if (x.isFloat() && y.isFloat() && !entry.yieldsBool)
        return {floatBinary(context.opType(), entry.function, x, y, shape, type)};
    // Starts at 1 so that two scalars, whose shape has no dimensions, still produce one element.
    std::int64_t count = 1;
    for (auto dim : shape)
        count *= dim;
    std::vector<double> values(static_cast<std::size_t>(count));
    const std::vector<Shape> strides{broadcastStrides(x.shape(), shape), broadcastStrides(y.shape(), shape)};
    forEachBroadcast(shape, strides, [&](std::int64_t linear, const std::vector<std::int64_t> &offsets) {
        const double b = y.at(offsets[1]);
        // Checked per element, so an empty result never throws. Floating results skip the check
        // and follow IEEE rules, giving infinity or NaN. real_div is matched by name because its
        // function is an unnamed lambda.
        if (integerDivision && b == 0 &&
            (entry.function == floorDivide || entry.function == floorModulo || context.opType() == "real_div")) {
            throw KernelError("integer division by zero");
        }
        double value = entry.function(x.at(offsets[0]), b);
        // Integer real_div drops the fraction toward zero: −7 / 2 is −3.5 and becomes −3, where
        // floor_div would give −4.
        if (integerDivision && context.opType() == "real_div")
            value = std::trunc(value);
        values[static_cast<std::size_t>(linear)] = value;
    });
    return {makeLike(type, shape, values)};
}

// Zero becomes 1 and everything else 0, whatever the operand's type, and the result keeps the
// shape of x.
KernelOutputs logicalNot(const OpContext &context) {
    const Tensor &x = context.input("x");
    std::vector<std::int64_t> values(static_cast<std::size_t>(x.count()));
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = x.at(static_cast<std::int64_t>(k)) == 0 ? 1 : 0;
    return {Tensor::ints(DType::boolean, x.shape(), std::move(values))};
}

KernelOutputs cast(const OpContext &context) {
    const std::string name = context.stringOr("dtype", "");
    const auto type = mil::dtypeNamed(name);
    // The empty result for an unknown name is tested before it is dereferenced. Strings are
    // refused here, before castTo sees them.
    if (!type || *type == DType::string)
        throw KernelError("cannot cast to '" + name + "'");
    return {context.input("x").castTo(*type)};
}

// Picks between a and b element by element. All three operands broadcast together, so a condition
// of shape {4, 1} can choose whole rows of a {4, 8} tensor.
KernelOutputs select(const OpContext &context) {
    const Tensor &condition = context.input("cond");
    const Tensor &a = context.input("a");
    const Tensor &b = context.input("b");
    const Shape shape = broadcastShapes(broadcastShapes(condition.shape(), a.shape()), b.shape());
    std::int64_t count = 1;
    for (auto dim : shape)
        count *= dim;
    std::vector<double> values(static_cast<std::size_t>(count));
    // The order here fixes the meaning of offsets in the loop: 0 is the condition, 1 is a, 2 is b.
    const std::vector<Shape> strides{broadcastStrides(condition.shape(), shape), broadcastStrides(a.shape(), shape),
                                     broadcastStrides(b.shape(), shape)};
    forEachBroadcast(shape, strides, [&](std::int64_t linear, const std::vector<std::int64_t> &offsets) {
        values[static_cast<std::size_t>(linear)] = condition.at(offsets[0]) != 0 ? a.at(offsets[1]) : b.at(offsets[2]);
    });
    // The result type comes from a and b alone; the type of the condition has no influence.
    return {makeLike(promote(a, b), shape, values)};
}

} // namespace

// Every name of a table is bound to the same kernel, which finds its row again through
// context.opType(). The last three operations have no table row and bring their own kernels.
void registerElementwiseOps(OpRegistry &registry) {
    for (const auto &entry : unaryTable())
        registry.add(entry.first, 15, unaryKernel);
    for (const auto &entry : binaryTable())
        registry.add(entry.first, 15, binaryKernel);
    registry.add("logical_not", 15, logicalNot);
    registry.add("cast", 15, cast);
    registry.add("select", 15, select);
}

} // namespace sonvale::platform::ml
