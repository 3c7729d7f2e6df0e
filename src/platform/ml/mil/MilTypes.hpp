#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sonvale::platform::ml::mil {

// Element types of the program text.
enum class DType {
    boolean,
    string,
    fp16,
    fp32,
    fp64,
    bf16,
    int4,
    int8,
    int16,
    int32,
    int64,
    uint1,
    uint2,
    uint3,
    uint4,
    uint6,
    uint8,
    uint16,
    uint32,
    uint64,
};

// The spelling in program text ("fp16", "int32", "bool", ...); none for an unknown spelling.
std::optional<DType> dtypeNamed(const std::string &name);
const char *dtypeName(DType type);
bool isFloating(DType type);
bool isInteger(DType type);
// Bits per element for numeric types (4 for int4, 1 for uint1, ...).
int bitWidth(DType type);

inline constexpr std::int64_t kUnknownDim = -1;

// A value type: a tensor (a scalar is a rank-0 tensor), a state wrapping a tensor, or a composite
// (list, tuple, dict) that appears only in attributes.
struct MilType {
    enum class Kind { tensor, state, list, tuple, dict };
    Kind kind = Kind::tensor;
    DType dtype = DType::fp32;
    std::vector<std::int64_t> shape; // kUnknownDim for "?"
    bool variadicRank = false;       // "*?"
    std::vector<MilType> elements;   // wrapped / element / key+value types

    bool isTensor() const { return kind == Kind::tensor; }
    bool hasUnknownDims() const;
    std::string text() const;
};

// A literal as written: a number, a string, true/false, or a list / dict / tuple of literals.
struct Literal {
    // User-provided so that clang with libstdc++ does not ask whether the dict-entry pair of this
    // still-incomplete type is default constructible.
    Literal() {}
    enum class Kind { number, string, boolean, list, dict, tuple };
    Kind kind = Kind::number;
    double number = 0;
    std::optional<std::int64_t> integer; // set when the number was written without fraction or exponent
    std::string text;
    bool boolean = false;
    std::vector<Literal> items;                       // list and tuple items
    std::vector<std::pair<Literal, Literal>> entries; // dict entries
};

// A reference to a tensor stored in a weight file.
struct BlobReference {
    std::string path;
    std::uint64_t offset = 0;
};

// A typed value: `tensor<fp32, [2]>([1, 2])`, `int32(3)`, `string("x")`, or a BLOBFILE reference.
struct MilValue {
    MilType type;
    Literal literal;
    std::optional<BlobReference> blob;
};

struct MilNamedType {
    MilType type;
    std::string name;
};

// One operand: a variable name or an inline value.
struct MilBinding {
    std::string name;
    std::optional<MilValue> value;
};

struct MilArgument {
    std::vector<MilBinding> bindings;
    bool isTuple = false;
};

struct MilOperation {
    std::string type;
    std::vector<MilNamedType> outputs;
    std::map<std::string, MilArgument> inputs;
    std::map<std::string, MilValue> attributes;
    int line = 0;
};

struct MilFunction {
    std::string name;
    std::string opset;
    int opsetVersion = 0; // 15 for ios15, ... 26 for ios26
    std::vector<MilNamedType> inputs;
    std::map<std::string, MilValue> attributes;
    std::vector<MilOperation> operations;
    std::vector<std::string> outputs;
};

struct MilProgram {
    std::string version;
    std::map<std::string, MilValue> attributes;
    std::vector<MilFunction> functions;

    const MilFunction *function(const std::string &name) const;
};

} // namespace sonvale::platform::ml::mil
