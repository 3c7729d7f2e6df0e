#pragma once

#include "platform/ml/mil/MilTypes.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sonvale::platform::ml::writer {

using mil::DType;
using Dims = std::vector<std::int64_t>; // -1 for an unknown ("?") dimension

// An operand as program text: a variable, or an inline typed literal.
struct Value {
    std::string text;
};

// A variable by name. An object rather than a function, so that a std::string argument does not also
// find std::ref through argument-dependent lookup.
struct VariableReference {
    Value operator()(const std::string &name) const { return {name}; }
};
inline constexpr VariableReference ref{};
Value i32(std::int64_t value);
Value ints(const std::vector<std::int64_t> &values);
Value f32(float value);
Value floats(const Dims &shape, const std::vector<float> &values, DType type = DType::fp32);
Value boolean(bool value);
Value bools(const std::vector<bool> &values);
Value str(const std::string &value);
// A tuple of variables (`values = (a, b)`).
Value tuple(const std::vector<std::string> &names);

struct Output {
    std::string name;
    DType type;
    Dims shape;
};

// Writes a compiled ML-program folder: `model.mil`, `weights/weight.bin`, `metadata.json` and an empty
// `coremldata.bin`, so tests and tools can make tiny models with exact feature names and shapes.
//
//     ModelWriter model;
//     model.input("x", DType::fp32, {1, 4})
//         .constant("w", DType::fp32, {4}, {1, 2, 3, 4})
//         .op("mul", {{"x", ref("x")}, {"y", ref("w")}}, {{"y", DType::fp32, {1, 4}}})
//         .output("y")
//         .write(folder / "Tiny.mlmodelc");
class ModelWriter {
public:
    explicit ModelWriter(std::string opset = "ios18", std::string functionName = "main");

    // Starts another function of a multi-function program; later calls add to it. The first function
    // is the default unless `defaultFunction` names another.
    ModelWriter &function(std::string name, std::string opset = "ios18");
    ModelWriter &defaultFunction(std::string name);

    ModelWriter &input(const std::string &name, DType type, Dims shape);
    // A flexible input: `-1` dimensions take sizes in `ranges` (upper bound -1 = unbounded).
    ModelWriter &rangeInput(const std::string &name, DType type, Dims defaultShape,
                            std::vector<std::pair<std::int64_t, std::int64_t>> ranges);
    ModelWriter &enumeratedInput(const std::string &name, DType type, Dims defaultShape, std::vector<Dims> shapes);
    ModelWriter &state(const std::string &name, DType type, Dims shape);

    // A constant; floating constants of ten or more elements go to the weight file like a converter
    // would put them, smaller ones inline.
    ModelWriter &constant(const std::string &name, DType type, Dims shape, const std::vector<float> &values);
    ModelWriter &constantInts(const std::string &name, DType type, Dims shape, const std::vector<std::int64_t> &values);
    // Adds raw bytes to the weight file as a blob of `blobType` code and returns its record offset (for
    // hand-written BLOBFILE references and compression constants).
    std::uint64_t blob(std::uint32_t blobType, const std::vector<unsigned char> &bytes);

    ModelWriter &op(const std::string &type, const std::vector<std::pair<std::string, Value>> &operands,
                    const std::vector<Output> &outputs = {},
                    const std::vector<std::pair<std::string, Value>> &attributes = {});
    // A statement written verbatim (for shapes of program text the helpers do not cover).
    ModelWriter &raw(const std::string &statement);
    ModelWriter &output(const std::string &name);

    ModelWriter &metadata(const std::string &key, const std::string &value);
    ModelWriter &shortDescription(const std::string &feature, const std::string &text);

    std::string programText() const;
    void write(const std::filesystem::path &folder) const;

private:
    struct Declared {
        DType type;
        Dims shape;
    };
    struct Function {
        std::string name;
        std::string opset;
        std::vector<std::string> parameters;
        std::vector<std::string> statements;
        std::vector<std::string> outputs;
        std::map<std::string, Declared> types;
        std::vector<std::string> inputOrder;
        std::vector<std::string> defaults, ranges, enumerated;
    };

    std::vector<Function> functions_;
    std::string defaultFunction_;
    std::vector<unsigned char> weights_;
    std::map<std::string, std::string> metadata_;
    std::map<std::string, std::string> descriptions_;

    Function &current() { return functions_.back(); }
    std::string functionText(const Function &function) const;
    std::string metadataText() const;
};

// "tensor<fp32, [1, ?]>".
std::string tensorType(DType type, const Dims &shape);

} // namespace sonvale::platform::ml::writer
