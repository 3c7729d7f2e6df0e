/*
 * Builds a model folder from chained calls: program text, a metadata JSON file and a binary weight
 * file. Inputs, constants and operations are turned into text at once and collected per function,
 * while long float constants go into one weight buffer shared by all functions and are referred to
 * by offset. The type recorded for each name as it is declared later fills the metadata schemas.
 * write() assembles the pieces and puts them on disk; since it is const, the writer can be
 * extended and written again.
 */
#include "platform/ml/writer/ModelWriter.hpp"

#include "platform/ml/Float16.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace sonvale::platform::ml::writer {

namespace fs = std::filesystem;

namespace {

// Spacing of records and data in the weight file, and also the size of its header and of a record;
// WeightFile expects 64 for both.
constexpr std::size_t kAlignment = 64;
constexpr std::uint32_t kSentinel = 0xDEADBEEF;
// Has to name the same place under the model folder that write() uses for the weights.
constexpr const char *kWeightPath = "@model_path/weights/weight.bin";

// Hexadecimal notation gives a finite float exactly, with no decimal rounding on the way through
// the text.
std::string number(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", static_cast<double>(value));
    return text;
}

std::string joined(const std::vector<std::string> &parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i ? ", " : "") + parts[i];
    return text;
}

std::string dimsText(const Dims &shape) {
    std::vector<std::string> parts;
    // A negative dimension means flexible and is written as a question mark, so {1, -1} gives [1,
    // ?].
    for (auto dim : shape)
        parts.push_back(dim < 0 ? "?" : std::to_string(dim));
    return "[" + joined(parts) + "]";
}

std::string intList(const std::vector<std::int64_t> &values) {
    std::vector<std::string> parts;
    for (auto value : values)
        parts.push_back(std::to_string(value));
    return "[" + joined(parts) + "]";
}

// Values nested to the rank of `shape`, as a literal.
template <typename T, typename Format>
std::string nested(const std::vector<T> &values, const Dims &shape, std::size_t depth, std::size_t &at, Format format) {
    // `at` is shared by the whole recursion, so values are consumed in row-major order: shape {2,
    // 2} with 1 to 4 gives [[1, 2], [3, 4]]. Rank 0 gives one bare value. Too few values make at()
    // throw std::out_of_range; surplus ones are ignored.
    if (depth == shape.size())
        return format(values.at(at++));
    std::vector<std::string> parts;
    for (std::int64_t k = 0; k < shape[depth]; ++k)
        parts.push_back(nested(values, shape, depth + 1, at, format));
    return "[" + joined(parts) + "]";
}

// Appends the value's bytes in host order, which is how WeightFile reads them back.
template <typename T> void append(std::vector<unsigned char> &bytes, T value) {
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

// Rounds the size up to the next multiple of 64 with zeros: 168 becomes 192, and 192 stays 192.
void pad(std::vector<unsigned char> &bytes) {
    bytes.resize((bytes.size() + kAlignment - 1) / kAlignment * kAlignment, 0);
}

std::string dataTypeName(DType type) {
    switch (type) {
    case DType::fp16:
        return "Float16";
    case DType::fp64:
        return "Double";
    case DType::int32:
        return "Int32";
    case DType::int8:
        return "Int8";
    // A type without its own case above is reported as Float32, so a new type in a schema needs a
    // case here.
    default:
        return "Float32";
    }
}

} // namespace

Value i32(std::int64_t value) {
    return {"int32(" + std::to_string(value) + ")"};
}
// The length in the type comes from the list itself: {1, 2} gives tensor<int32, [2]>([1, 2]).
Value ints(const std::vector<std::int64_t> &values) {
    return {"tensor<int32, [" + std::to_string(values.size()) + "]>(" + intList(values) + ")"};
}
Value f32(float value) {
    return {"fp32(" + number(value) + ")"};
}
Value floats(const Dims &shape, const std::vector<float> &values, DType type) {
    std::size_t at = 0;
    // Half-precision values are rounded first, so the literal is one the type holds exactly: 0.1
    // is written as 0.0999755859375 in hexadecimal form.
    const std::string literal =
        nested(values, shape, 0, at, [type](float v) { return number(type == DType::fp16 ? roundToHalf(v) : v); });
    return {tensorType(type, shape) + "(" + literal + ")"};
}
Value boolean(bool value) {
    return {std::string("bool(") + (value ? "true" : "false") + ")"};
}
Value bools(const std::vector<bool> &values) {
    std::vector<std::string> parts;
    for (bool value : values)
        parts.push_back(value ? "true" : "false");
    return {"tensor<bool, [" + std::to_string(values.size()) + "]>([" + joined(parts) + "])"};
}
Value str(const std::string &value) {
    return {"string(\"" + value + "\")"};
}
Value tuple(const std::vector<std::string> &names) {
    return {"(" + joined(names) + ")"};
}

std::string tensorType(DType type, const Dims &shape) {
    return std::string("tensor<") + mil::dtypeName(type) + ", " + dimsText(shape) + ">";
}

ModelWriter::ModelWriter(std::string opset, std::string functionName) {
    // Reserves the zeroed file header, so the first record lands at offset 64. blob() keeps the
    // blob count in its first four bytes and write() fills in the version.
    weights_.resize(kAlignment, 0);
    function(std::move(functionName), std::move(opset));
}

ModelWriter &ModelWriter::function(std::string name, std::string opset) {
    // The initializer is positional: name and opset come first, then eight empty collections.
    // Changing the fields of Function means changing this line too.
    functions_.push_back(Function{std::move(name), std::move(opset), {}, {}, {}, {}, {}, {}, {}, {}});
    return *this;
}

ModelWriter &ModelWriter::defaultFunction(std::string name) {
    defaultFunction_ = std::move(name);
    return *this;
}

ModelWriter &ModelWriter::input(const std::string &name, DType type, Dims shape) {
    current().parameters.push_back(tensorType(type, shape) + " " + name);
    // The type is kept for the schema lookup in metadataText(), and inputOrder keeps the order of
    // declaration for it.
    current().types[name] = {type, shape};
    current().inputOrder.push_back(name);
    return *this;
}

ModelWriter &ModelWriter::rangeInput(const std::string &name, DType type, Dims defaultShape,
                                     std::vector<std::pair<std::int64_t, std::int64_t>> ranges) {
    Dims declared = defaultShape;
    std::vector<std::string> bounds;
    for (std::size_t d = 0; d < ranges.size(); ++d) {
        // Only a dimension whose bounds differ becomes flexible. Default {1, 128} with ranges {1,
        // 1} and {1, 512} declares [1, ?], while both pairs of bounds are still written out.
        if (ranges[d].first != ranges[d].second && d < declared.size())
            declared[d] = -1;
        bounds.push_back(intList({ranges[d].first, ranges[d].second}));
    }
    input(name, type, declared);
    // The default shape keeps the concrete sizes that the declared type no longer shows.
    current().defaults.push_back("{\"" + name + "\", " + intList(defaultShape) + "}");
    current().ranges.push_back("{\"" + name + "\", [" + joined(bounds) + "]}");
    return *this;
}

ModelWriter &ModelWriter::enumeratedInput(const std::string &name, DType type, Dims defaultShape,
                                          std::vector<Dims> shapes) {
    Dims declared = defaultShape;
    // A dimension turns flexible as soon as one listed shape differs from the default there:
    // default {1, 64} with {1, 64} and {1, 128} declares [1, ?]. The comparison uses defaultShape,
    // because declared changes during the loop.
    for (const Dims &shape : shapes)
        for (std::size_t d = 0; d < declared.size() && d < shape.size(); ++d)
            if (shape[d] != defaultShape[d])
                declared[d] = -1;
    input(name, type, declared);
    current().defaults.push_back("{\"" + name + "\", " + intList(defaultShape) + "}");
    for (std::size_t k = 0; k < shapes.size(); ++k) {
        // Each shape gets its own label made of the input name and its index, such as x0 and x1
        // for input x.
        current().enumerated.push_back("{\"" + name + std::to_string(k) + "\", {{\"" + name + "\", " +
                                       intList(shapes[k]) + "}}}");
    }
    return *this;
}

ModelWriter &ModelWriter::state(const std::string &name, DType type, Dims shape) {
    // A state is only a parameter of the function; it is not added to types or inputOrder, so it
    // does not show up in the input schema.
    current().parameters.push_back("state<" + tensorType(type, shape) + "> " + name);
    return *this;
}

// Appends one record and its data, and returns the offset of the record, not of the data, because
// WeightFile::read starts from the record. The first blob has its record at 64 and its data at
// 128; with 40 bytes of data the buffer ends at 168, so the next record starts at 192.
std::uint64_t ModelWriter::blob(std::uint32_t blobType, const std::vector<unsigned char> &bytes) {
    pad(weights_);
    const std::uint64_t record = weights_.size();
    append<std::uint32_t>(weights_, kSentinel);
    append<std::uint32_t>(weights_, blobType);
    append<std::uint64_t>(weights_, bytes.size());
    append<std::uint64_t>(weights_, record + kAlignment);
    // The four fields take 24 bytes and zeros fill the rest. The reader takes its padding bit
    // count from bytes 24 to 31, which are therefore 0.
    pad(weights_);
    weights_.resize(record + kAlignment, 0);
    weights_.insert(weights_.end(), bytes.begin(), bytes.end());
    // The first four bytes of the header count the blobs, so they go up with each one added.
    std::uint32_t count = 0;
    std::memcpy(&count, weights_.data(), sizeof count);
    ++count;
    std::memcpy(weights_.data(), &count, sizeof count);
    return record;
}

ModelWriter &ModelWriter::constant(const std::string &name, DType type, Dims shape, const std::vector<float> &values) {
    const std::string declared = tensorType(type, shape);
    std::string value;
    // Ten or more fp32 or fp16 values go to the weight file; shorter lists and other types stay in
    // the text. The number of values must match the shape, since WeightFile::read compares the
    // blob size with the declared type.
    if (values.size() >= 10 && (type == DType::fp32 || type == DType::fp16)) {
        std::vector<unsigned char> bytes;
        for (float v : values) {
            if (type == DType::fp16)
                append<std::uint16_t>(bytes, floatToHalf(v));
            else
                append<float>(bytes, v);
        }
        // Codes 1 and 2 are the ones blobType() in WeightFile.cpp maps to fp16 and fp32.
        const std::uint64_t offset = blob(type == DType::fp16 ? 1 : 2, bytes);
        value = declared + "(BLOBFILE(path = string(\"" + kWeightPath + "\"), offset = uint64(" +
                std::to_string(offset) + ")))";
    } else {
        value = floats(shape, values, type).text;
    }
    current().types[name] = {type, shape};
    return raw(declared + " " + name + " = const()[name = string(\"" + name + "\"), val = " + value + "];");
}

ModelWriter &ModelWriter::constantInts(const std::string &name, DType type, Dims shape,
                                       const std::vector<std::int64_t> &values) {
    std::size_t at = 0;
    // Integers are written inline whatever their number, so they never use the weight file.
    const std::string literal = nested(values, shape, 0, at, [](std::int64_t v) { return std::to_string(v); });
    const std::string declared = tensorType(type, shape);
    current().types[name] = {type, shape};
    return raw(declared + " " + name + " = const()[name = string(\"" + name + "\"), val = " + declared + "(" + literal +
               ")];");
}

ModelWriter &ModelWriter::op(const std::string &type, const std::vector<std::pair<std::string, Value>> &operands,
                             const std::vector<Output> &outputs,
                             const std::vector<std::pair<std::string, Value>> &attributes) {
    std::vector<std::string> declared, arguments, extra;
    for (const Output &output : outputs) {
        declared.push_back(tensorType(output.type, output.shape) + " " + output.name);
        // Recorded so that a result later named by output() can be found for the output schema.
        current().types[output.name] = {output.type, output.shape};
    }
    for (const auto &[name, value] : operands)
        arguments.push_back(name + " = " + value.text);
    for (const auto &[name, value] : attributes)
        extra.push_back(name + " = " + value.text);
    // An operation without outputs starts directly with its type, with no equals sign. With one
    // output the form is: tensor<fp32, [2]> y = type(name = value)[name = value];
    std::string statement = declared.empty() ? std::string() : joined(declared) + " = ";
    statement += type + "(" + joined(arguments) + ")";
    if (!extra.empty())
        statement += "[" + joined(extra) + "]";
    return raw(statement + ";");
}

// Adds the statement as it stands and records no types. A name declared only this way can be
// returned by the function, but metadataText() leaves it out of the schema.
ModelWriter &ModelWriter::raw(const std::string &statement) {
    current().statements.push_back(statement);
    return *this;
}

ModelWriter &ModelWriter::output(const std::string &name) {
    current().outputs.push_back(name);
    return *this;
}

ModelWriter &ModelWriter::metadata(const std::string &key, const std::string &value) {
    metadata_[key] = value;
    return *this;
}

ModelWriter &ModelWriter::shortDescription(const std::string &feature, const std::string &text) {
    descriptions_[feature] = text;
    return *this;
}

std::string ModelWriter::functionText(const Function &function) const {
    std::string text = "    func " + function.name + "<" + function.opset + ">(" + joined(function.parameters) + ")";
    // Defaults are filled only by rangeInput() and enumeratedInput(), so a function whose inputs
    // are all fixed gets no flexible shape attribute.
    if (!function.defaults.empty()) {
        std::vector<std::string> sections{"(\"DefaultShapes\", {" + joined(function.defaults) + "})"};
        if (!function.ranges.empty())
            sections.push_back("(\"RangeDims\", {" + joined(function.ranges) + "})");
        if (!function.enumerated.empty())
            sections.push_back("(\"EnumeratedShapes\", {" + joined(function.enumerated) + "})");
        text += " [FlexibleShapeInformation = tuple<tuple<string, dict<string, tensor<int32, [?]>>>>((" +
                joined(sections) + "))]";
    }
    text += " {\n";
    for (const auto &statement : function.statements)
        text += "            " + statement + "\n";
    return text + "        } -> (" + joined(function.outputs) + ");\n";
}

std::string ModelWriter::programText() const {
    std::string text = "program(1.3)\n[buildInfo = dict<string, string>({{\"writer\", \"sonvale\"}})]\n{\n";
    for (const auto &function : functions_)
        text += functionText(function);
    return text + "}\n";
}

std::string ModelWriter::metadataText() const {
    // The schemas describe the first function, the one opened by the constructor; functions added
    // later appear only in the program text.
    const Function &main = functions_.front();
    auto schema = [&](const std::vector<std::string> &names) {
        nlohmann::json entries = nlohmann::json::array();
        for (const auto &name : names) {
            const auto found = main.types.find(name);
            // Names without a recorded type are skipped, as there is no data type or shape to
            // report.
            if (found == main.types.end())
                continue;
            const auto description = descriptions_.find(name);
            entries.push_back({{"name", name},
                               {"type", "MultiArray"},
                               {"dataType", dataTypeName(found->second.type)},
                               {"shape", intList(found->second.shape)},
                               {"isOptional", "0"},
                               {"shortDescription", description == descriptions_.end() ? "" : description->second}});
        }
        return entries;
    };
    nlohmann::json model = {{"metadataOutputVersion", "3.0"},
                            {"specificationVersion", 9},
                            {"modelType", {{"name", "MLModelType_mlProgram"}}},
                            {"userDefinedMetadata", metadata_},
                            {"inputSchema", schema(main.inputOrder)},
                            {"outputSchema", schema(main.outputs)},
                            {"stateSchema", nlohmann::json::array()}};
    // The key is left out entirely unless defaultFunction() was given a non-empty name.
    if (!defaultFunction_.empty())
        model["defaultFunctionName"] = defaultFunction_;
    // The top level of the file is an array holding this single object.
    return nlohmann::json::array({model}).dump(2);
}

void ModelWriter::write(const fs::path &folder) const {
    fs::create_directories(folder / "weights");
    auto writeFile = [](const fs::path &path, const void *data, std::size_t size) {
        std::ofstream stream(path, std::ios::binary | std::ios::trunc);
        stream.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
        // Catches a failed open as well as a failed write, since a stream that did not open stays
        // in a failed state.
        if (!stream)
            throw std::runtime_error("cannot write " + path.string());
    };
    // Both texts are built before the first file is opened, so an exception while building them
    // leaves existing files untouched.
    const std::string program = programText();
    const std::string metadata = metadataText();
    // The version goes into a copy, which keeps weights_ unchanged in this const method. It must
    // be the 2 that WeightFile accepts. Without blobs the file is just the 64-byte header with a
    // count of 0, long enough for WeightFile's size check.
    std::vector<unsigned char> weights = weights_;
    const std::uint32_t version = 2;
    std::memcpy(weights.data() + 4, &version, sizeof version);
    writeFile(folder / "model.mil", program.data(), program.size());
    writeFile(folder / "metadata.json", metadata.data(), metadata.size());
    writeFile(folder / "weights" / "weight.bin", weights.data(), weights.size());
    writeFile(folder / "coremldata.bin", "", 0);
}

} // namespace sonvale::platform::ml::writer
