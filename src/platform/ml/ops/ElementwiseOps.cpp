#include "platform/ml/ops/BuiltinOps.hpp"
#include "platform/ml/ops/KernelSupport.hpp"
#include "platform/ml/runtime/OpContext.hpp"
#include "platform/ml/runtime/OpRegistry.hpp"

#include <cmath>
#include <map>
#include <optional>

namespace sonvale::platform::ml {

using mil::DType;
using namespace kernels;

namespace {

// Operand values a unary operation may take besides x.
struct UnaryParameters {
    double alpha = 0;
    double beta = 0;
    double epsilon = 0;
    std::string mode;
};

using UnaryFunction = double (*)(double, const UnaryParameters &);

double sigmoid(double x) {
    return 1.0 / (1.0 + std::exp(-x));
}

struct UnaryEntry {
    UnaryFunction function;
    double alpha, beta, epsilon;
    bool keepsIntegers; // integer in, integer out (abs, sign, square, relu)
};

const std::map<std::string, UnaryEntry> &unaryTable() {
    using P = const UnaryParameters &;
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
        {"silu", {[](double x, P) { return x * sigmoid(x); }, 0, 0, 0, false}},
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
              if (p.mode == "TANH_APPROXIMATION")
                  return 0.5 * x * (1.0 + std::tanh(std::sqrt(2.0 / M_PI) * (x + 0.044715 * x * x * x)));
              if (p.mode == "SIGMOID_APPROXIMATION")
                  return x * sigmoid(1.702 * x);
              return 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0)));
          },
          0, 0, 0, false}},
    };
    return table;
}

std::vector<Tensor> unaryKernel(const OpContext &context) {
    const UnaryEntry &entry = unaryTable().at(context.opType());
    const Tensor &x = context.input("x");
    UnaryParameters parameters{context.floatOr("alpha", entry.alpha), context.floatOr("beta", entry.beta),
                               context.floatOr("epsilon", entry.epsilon), context.stringOr("mode", "EXACT")};
    if (x.isFloat()) {
        std::vector<float> values(static_cast<std::size_t>(x.count()));
        const float *in = x.f();
        for (std::size_t k = 0; k < values.size(); ++k)
            values[k] = static_cast<float>(entry.function(in[k], parameters));
        return {Tensor::floats(x.dtype(), x.shape(), std::move(values))};
    }
    std::vector<double> values(static_cast<std::size_t>(x.count()));
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = entry.function(x.at(static_cast<std::int64_t>(k)), parameters);
    const DType type = x.isFloat() || !entry.keepsIntegers ? (x.isFloat() ? x.dtype() : DType::fp32) : x.dtype();
    return {makeLike(type, x.shape(), values)};
}

using BinaryFunction = double (*)(double, double);

struct BinaryEntry {
    BinaryFunction function;
    bool yieldsBool;
};

double floorDivide(double a, double b) {
    return std::floor(a / b);
}
double floorModulo(double a, double b) {
    return a - std::floor(a / b) * b;
}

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

// Float operands under any broadcast: an odometer over the outer dimensions and a tight loop over the
// innermost one, where most broadcasts (a bias, a scale, a scalar) have a stride of 0 or 1.
template <typename Operation>
void broadcastFloats(const float *a, const float *b, float *out, const Shape &shape, const Shape &aStrides,
                     const Shape &bStrides, Operation operation) {
    if (shape.empty()) {
        out[0] = operation(a[0], b[0]);
        return;
    }
    const std::int64_t inner = shape.back();
    const std::int64_t count = elementCount(shape);
    if (inner == 0 || count == 0)
        return;
    const std::int64_t aStep = aStrides.back(), bStep = bStrides.back();
    std::vector<std::int64_t> index(shape.size() - 1, 0);
    std::int64_t aOffset = 0, bOffset = 0;
    for (std::int64_t row = 0; row < count / inner; ++row) {
        float *target = out + row * inner;
        const float *left = a + aOffset;
        const float *right = b + bOffset;
        if (aStep == 1 && bStep == 1) {
            for (std::int64_t k = 0; k < inner; ++k)
                target[k] = operation(left[k], right[k]);
        } else if (aStep == 1 && bStep == 0) {
            for (std::int64_t k = 0; k < inner; ++k)
                target[k] = operation(left[k], right[0]);
        } else {
            for (std::int64_t k = 0; k < inner; ++k)
                target[k] = operation(left[k * aStep], right[k * bStep]);
        }
        for (std::size_t d = index.size(); d-- > 0;) {
            ++index[d];
            aOffset += aStrides[d];
            bOffset += bStrides[d];
            if (index[d] < shape[d])
                break;
            aOffset -= aStrides[d] * shape[d];
            bOffset -= bStrides[d] * shape[d];
            index[d] = 0;
        }
    }
}

Tensor floatBinary(const std::string &op, BinaryFunction function, const Tensor &x, const Tensor &y, const Shape &shape,
                   DType type) {
    std::vector<float> values(static_cast<std::size_t>(elementCount(shape)));
    const Shape xs = broadcastStrides(x.shape(), shape), ys = broadcastStrides(y.shape(), shape);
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

std::vector<Tensor> binaryKernel(const OpContext &context) {
    const BinaryEntry &entry = binaryTable().at(context.opType());
    const Tensor &x = context.input("x");
    const Tensor &y = context.input("y");
    const Shape shape = broadcastShapes(x.shape(), y.shape());
    const DType type = entry.yieldsBool ? DType::boolean : promote(x, y);
    const bool integerDivision = !mil::isFloating(type) && !entry.yieldsBool;
    if (x.isFloat() && y.isFloat() && !entry.yieldsBool)
        return {floatBinary(context.opType(), entry.function, x, y, shape, type)};
    std::int64_t count = 1;
    for (auto dim : shape)
        count *= dim;
    std::vector<double> values(static_cast<std::size_t>(count));
    const std::vector<Shape> strides{broadcastStrides(x.shape(), shape), broadcastStrides(y.shape(), shape)};
    forEachBroadcast(shape, strides, [&](std::int64_t linear, const std::vector<std::int64_t> &offsets) {
        const double b = y.at(offsets[1]);
        if (integerDivision && b == 0 &&
            (entry.function == floorDivide || entry.function == floorModulo || context.opType() == "real_div")) {
            throw KernelError("integer division by zero");
        }
        double value = entry.function(x.at(offsets[0]), b);
        if (integerDivision && context.opType() == "real_div")
            value = std::trunc(value);
        values[static_cast<std::size_t>(linear)] = value;
    });
    return {makeLike(type, shape, values)};
}

std::vector<Tensor> logicalNot(const OpContext &context) {
    const Tensor &x = context.input("x");
    std::vector<std::int64_t> values(static_cast<std::size_t>(x.count()));
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = x.at(static_cast<std::int64_t>(k)) == 0 ? 1 : 0;
    return {Tensor::ints(DType::boolean, x.shape(), std::move(values))};
}

std::vector<Tensor> cast(const OpContext &context) {
    const std::string name = context.stringOr("dtype", "");
    const auto type = mil::dtypeNamed(name);
    if (!type || *type == DType::string)
        throw KernelError("cannot cast to '" + name + "'");
    return {context.input("x").castTo(*type)};
}

std::vector<Tensor> select(const OpContext &context) {
    const Tensor &condition = context.input("cond");
    const Tensor &a = context.input("a");
    const Tensor &b = context.input("b");
    const Shape shape = broadcastShapes(broadcastShapes(condition.shape(), a.shape()), b.shape());
    std::int64_t count = 1;
    for (auto dim : shape)
        count *= dim;
    std::vector<double> values(static_cast<std::size_t>(count));
    const std::vector<Shape> strides{broadcastStrides(condition.shape(), shape), broadcastStrides(a.shape(), shape),
                                     broadcastStrides(b.shape(), shape)};
    forEachBroadcast(shape, strides, [&](std::int64_t linear, const std::vector<std::int64_t> &offsets) {
        values[static_cast<std::size_t>(linear)] = condition.at(offsets[0]) != 0 ? a.at(offsets[1]) : b.at(offsets[2]);
    });
    return {makeLike(promote(a, b), shape, values)};
}

} // namespace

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
