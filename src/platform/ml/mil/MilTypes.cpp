/*
 * Maps element types to their spellings and bit widths, renders value types as text and finds a
 * program's functions by name. One table serves name lookup in both directions and the widths,
 * while the floating and integer tests list types by hand, so a new element type touches both.
 */
#include "platform/ml/mil/MilTypes.hpp"

#include <array>
#include <utility>

namespace sonvale::platform::ml::mil {

namespace {

struct DTypeSpelling {
    DType type;
    const char *name;
    int bits;
};

// The size is written out: a row beyond 20 fails to compile, and too few rows would leave entries
// whose name is null for the name search to compare.
constexpr std::array<DTypeSpelling, 20> kSpellings{{
    {DType::boolean, "bool", 8},   {DType::string, "string", 0},  {DType::fp16, "fp16", 16},
    {DType::fp32, "fp32", 32},     {DType::fp64, "fp64", 64},     {DType::bf16, "bf16", 16},
    {DType::int4, "int4", 4},      {DType::int8, "int8", 8},      {DType::int16, "int16", 16},
    {DType::int32, "int32", 32},   {DType::int64, "int64", 64},   {DType::uint1, "uint1", 1},
    {DType::uint2, "uint2", 2},    {DType::uint3, "uint3", 3},    {DType::uint4, "uint4", 4},
    {DType::uint6, "uint6", 6},    {DType::uint8, "uint8", 8},    {DType::uint16, "uint16", 16},
    {DType::uint32, "uint32", 32}, {DType::uint64, "uint64", 64},
}};

const DTypeSpelling &spelling(DType type) {
    for (const auto &entry : kSpellings)
        if (entry.type == type)
            return entry;
    // A value without a row reads as bool, so the returned reference is valid for any input.
    return kSpellings[0];
}

} // namespace

std::optional<DType> dtypeNamed(const std::string &name) {
    for (const auto &entry : kSpellings)
        if (name == entry.name)
            return entry.type;
    return std::nullopt;
}

const char *dtypeName(DType type) {
    return spelling(type).name;
}

int bitWidth(DType type) {
    return spelling(type).bits;
}

bool isFloating(DType type) {
    return type == DType::fp16 || type == DType::fp32 || type == DType::fp64 || type == DType::bf16;
}

// Works by exclusion: a newly added type counts as an integer until it is ruled out here or in
// isFloating.
bool isInteger(DType type) {
    return !isFloating(type) && type != DType::string && type != DType::boolean;
}

bool MilType::hasUnknownDims() const {
    // With a variadic rank the shape says nothing about the real dimensions, even when it is
    // empty.
    if (variadicRank)
        return true;
    for (const auto dim : shape)
        if (dim == kUnknownDim)
            return true;
    return false;
}

std::string MilType::text() const {
    // A shape of {2, kUnknownDim} gives "[2, ?]" and a scalar gives "[]".
    auto dims = [this] {
        std::string out = "[";
        for (std::size_t i = 0; i < shape.size(); ++i)
            out += (i ? ", " : "") + (shape[i] == kUnknownDim ? std::string("?") : std::to_string(shape[i]));
        return out + "]";
    };
    switch (kind) {
    case Kind::tensor:
        return std::string("tensor<") + dtypeName(dtype) + ", " + dims() + ">";
    case Kind::state:
        return "state<" + (elements.empty() ? std::string() : elements[0].text()) + ">";
    case Kind::list:
        return "list<...>";
    case Kind::tuple:
        return "tuple<...>";
    case Kind::dict:
        return "dict<...>";
    }
    return "?";
}

// The first match wins, and the pointer aims into `functions`, so changing that vector can
// invalidate it.
const MilFunction *MilProgram::function(const std::string &name) const {
    for (const auto &candidate : functions)
        if (candidate.name == name)
            return &candidate;
    return nullptr;
}

} // namespace sonvale::platform::ml::mil
