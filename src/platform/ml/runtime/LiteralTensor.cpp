#include "platform/ml/runtime/LiteralTensor.hpp"

#include "platform/ml/runtime/KernelError.hpp"

namespace sonvale::platform::ml {

using mil::DType;
using mil::Literal;

namespace {

void flatten(const Literal &literal, std::vector<double> &values, Shape &shape, std::size_t depth) {
    if (literal.kind == Literal::Kind::number || literal.kind == Literal::Kind::boolean) {
        if (depth != shape.size() && !(depth == 0 && shape.empty()))
            throw KernelError("ragged literal");
        values.push_back(literal.kind == Literal::Kind::boolean ? (literal.boolean ? 1.0 : 0.0) : literal.number);
        return;
    }
    if (literal.kind != Literal::Kind::list && literal.kind != Literal::Kind::tuple) {
        throw KernelError("a literal of the wrong kind for a numeric tensor");
    }
    const auto size = static_cast<std::int64_t>(literal.items.size());
    if (depth == shape.size()) {
        if (!values.empty())
            throw KernelError("ragged literal");
        shape.push_back(size);
    } else if (shape[depth] != size) {
        throw KernelError("ragged literal");
    }
    for (const Literal &item : literal.items)
        flatten(item, values, shape, depth + 1);
}

} // namespace

void flattenLiteral(const Literal &literal, std::vector<double> &values, Shape &shape) {
    flatten(literal, values, shape, 0);
}

Tensor literalTensor(const mil::MilValue &value) {
    const mil::MilType &type = value.type;
    if (!type.isTensor())
        throw KernelError("a literal of type " + type.text() + " is not a tensor");
    if (type.dtype == DType::string) {
        if (value.literal.kind != Literal::Kind::string)
            throw KernelError("a string literal must be quoted text");
        return Tensor::text(value.literal.text);
    }
    std::vector<double> numbers;
    Shape nested;
    flattenLiteral(value.literal, numbers, nested);
    Shape shape = type.hasUnknownDims() ? nested : Shape(type.shape);
    if (type.shape.empty() && !type.variadicRank)
        shape = {};
    if (numbers.size() == 1 && !shape.empty()) {
        // A single number may fill a one-element tensor written as a scalar.
        std::int64_t count = 1;
        for (auto dim : shape)
            count *= dim;
        if (count != 1)
            throw KernelError("literal has 1 value for " + type.text());
    }
    if (mil::isFloating(type.dtype)) {
        std::vector<float> floats(numbers.begin(), numbers.end());
        return Tensor::floats(type.dtype, shape, std::move(floats));
    }
    std::vector<std::int64_t> ints;
    ints.reserve(numbers.size());
    if (value.literal.kind == Literal::Kind::number && value.literal.integer) {
        ints.push_back(*value.literal.integer);
    } else {
        for (double number : numbers)
            ints.push_back(saturatingInt(number));
    }
    return Tensor::ints(type.dtype, shape, std::move(ints));
}

} // namespace sonvale::platform::ml
