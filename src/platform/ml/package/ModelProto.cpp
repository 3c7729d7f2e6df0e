/*
 * Converts between the protobuf bytes of a model file and the forms the rest of the platform uses.
 * Decoding walks the nested messages with a Reader per level and prints the program directly as
 * MIL text, without building a parsed program, while the feature descriptions become plain
 * structs. Encoding starts from an already parsed mil::MilProgram and builds nested Writer
 * messages from the inside out. Both directions share the field numbers and the data type table,
 * and both give up through unsupported() when they meet something they cannot express. Fields that
 * a decoding loop does not name are passed over.
 */
#include "platform/ml/package/ModelProto.hpp"

#include "platform/ml/Float16.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/package/ProtoWire.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace sonvale::platform::ml::package {

using mil::DType;
using proto::Reader;
using proto::Writer;

namespace {

// Field numbers of the protobuf messages of a `model.mlmodel` file.
namespace field {
// A number means something only within its own message: 100 is the metadata inside a description
// and also the user-defined entries inside that metadata. Each constant must therefore be compared
// against a Reader opened on the matching message.
constexpr int modelVersion = 1, modelDescription = 2, modelProgram = 502;
constexpr int descriptionInput = 1, descriptionOutput = 10, descriptionMetadata = 100, metadataUserDefined = 100;
constexpr int featureName = 1, featureShortDescription = 2, featureType = 3, typeMultiArray = 5, arrayShape = 1,
              arrayDataType = 2;
constexpr int programVersion = 1, programFunctions = 2;
constexpr int functionInputs = 1, functionOpset = 2, functionBlocks = 3;
constexpr int blockOutputs = 2, blockOperations = 3;
constexpr int operationType = 1, operationInputs = 2, operationOutputs = 3, operationBlocks = 4,
              operationAttributes = 5;
constexpr int argumentBindings = 1, bindingName = 1, bindingValue = 2;
constexpr int namedName = 1, namedType = 2;
constexpr int valueTypeTensor = 1, valueTypeList = 2, valueTypeTuple = 3, valueTypeDictionary = 4, valueTypeState = 5;
constexpr int tensorDataType = 1, tensorRank = 2, tensorDimensions = 3;
constexpr int dimensionConstant = 1, dimensionUnknown = 2, constantSize = 1, unknownVariadic = 1;
constexpr int valueType = 2, valueImmediate = 3, valueBlob = 5, immediateTensor = 1, blobFileName = 1, blobOffset = 2;
constexpr int tensorFloats = 1, tensorInts = 2, tensorBools = 3, tensorStrings = 4, tensorLongInts = 5,
              tensorDoubles = 6, tensorBytes = 7;
} // namespace field

[[noreturn]] void unsupported(const std::string &what) {
    throw MLModelError(MLModelErrorCode::io, "the model file is not supported: " + what);
}

struct TypeCode {
    DType type;
    int program;   // MIL DataType
    int array = 0; // ArrayFeatureType data type, 0 when features cannot have it
};

// One row per type with both of its codes, searched in either direction by the three functions
// below. Rows with two values leave `array` at 0: fp16 is 10 in a program and 65552 in a feature,
// while boolean is 1 in a program and has no feature code.
const std::vector<TypeCode> &typeCodes() {
    static const std::vector<TypeCode> codes{
        {DType::boolean, 1},        {DType::string, 2},  {DType::fp16, 10, 65552},  {DType::fp32, 11, 65568},
        {DType::fp64, 12, 65600},   {DType::bf16, 13},   {DType::int8, 21, 131080}, {DType::int16, 22},
        {DType::int32, 23, 131104}, {DType::int64, 24},  {DType::int4, 25},         {DType::uint8, 31},
        {DType::uint16, 32},        {DType::uint32, 33}, {DType::uint64, 34},       {DType::uint4, 35},
        {DType::uint2, 36},         {DType::uint1, 37},  {DType::uint6, 38},        {DType::uint3, 39},
    };
    return codes;
}

DType programType(std::int64_t code) {
    for (const TypeCode &entry : typeCodes())
        if (entry.program == code)
            return entry.type;
    unsupported("data type " + std::to_string(code));
}

// The test for 0 keeps a code of 0 from matching the first row without an array code, which would
// turn it into boolean.
DType arrayType(std::int64_t code) {
    for (const TypeCode &entry : typeCodes())
        if (entry.array != 0 && entry.array == code)
            return entry.type;
    unsupported("array data type " + std::to_string(code));
}

// The reference points into the static table, so it stays valid for the life of the program.
const TypeCode &codeOf(DType type) {
    for (const TypeCode &entry : typeCodes())
        if (entry.type == type)
            return entry;
    unsupported("data type " + std::string(mil::dtypeName(type)));
}

// ---------------------------------------------------------------- decoding to program text

struct DecodedType {
    bool state = false;
    DType dtype = DType::fp32;
    std::vector<std::int64_t> dims; // -1 unknown
    // Describes the whole type, not one axis: once set, text() ignores `dims` and prints the shape
    // as *?.
    bool variadic = false;

    std::string text() const {
        std::string shape;
        if (variadic) {
            shape = "*?";
        } else {
            // Dimensions {1, -1, 3} print as [1, ?, 3], and a scalar, which has none, prints as
            // [].
            for (std::size_t k = 0; k < dims.size(); ++k)
                shape += (k ? ", " : "") + (dims[k] < 0 ? std::string("?") : std::to_string(dims[k]));
            shape = "[" + shape + "]";
        }
        const std::string tensor = std::string("tensor<") + mil::dtypeName(dtype) + ", " + shape + ">";
        return state ? "state<" + tensor + ">" : tensor;
    }
};

// Returns the size of one dimension, or -1 when it is unknown. `variadic` is only ever set to true
// here, never cleared, so one variadic dimension marks the type it belongs to whatever the others
// are; the caller must start it at false.
std::int64_t dimensionOf(std::string_view bytes, bool &variadic) {
    Reader dimension(bytes);
    std::int64_t size = -1;
    while (dimension.next()) {
        if (dimension.field() == field::dimensionConstant) {
            Reader constant(dimension.bytes());
            // proto3 leaves a zero out of the bytes, so a constant dimension without a size field
            // has size 0, not an unknown one.
            size = 0;
            while (constant.next())
                if (constant.field() == field::constantSize)
                    size = constant.int64();
            // A negative constant has to be refused, since -1 would otherwise be read as an
            // unknown size.
            if (size < 0)
                unsupported("a negative dimension");
        } else if (dimension.field() == field::dimensionUnknown) {
            Reader unknown(dimension.bytes());
            while (unknown.next())
                if (unknown.field() == field::unknownVariadic && unknown.varint() != 0)
                    variadic = true;
        }
    }
    return size;
}

// Reads a value type into a DecodedType. A state is a wrapper around another type, which is
// decoded by a second call; `depth` stops a state inside a state, so the recursion goes at most
// one level down.
DecodedType decodeType(std::string_view bytes, int depth = 0) {
    DecodedType type;
    Reader reader(bytes);
    bool seen = false;
    while (reader.next()) {
        switch (reader.field()) {
        case field::valueTypeTensor: {
            seen = true;
            Reader tensor(reader.bytes());
            while (tensor.next()) {
                if (tensor.field() == field::tensorDataType)
                    type.dtype = programType(tensor.int64());
                else if (tensor.field() == field::tensorDimensions)
                    type.dims.push_back(dimensionOf(tensor.bytes(), type.variadic));
            }
            break;
        }
        case field::valueTypeState: {
            if (depth > 0)
                unsupported("a nested state type");
            Reader state(reader.bytes());
            while (state.next())
                if (state.field() == 1)
                    type = decodeType(state.bytes(), depth + 1);
            // Set after the inner type is assigned, because that assignment replaces the whole
            // struct, including the flag.
            type.state = seen = true;
            break;
        }
        case field::valueTypeList:
        case field::valueTypeTuple:
        case field::valueTypeDictionary:
            unsupported("list, tuple and dictionary values");
        default:
            break;
        }
    }
    // Empty bytes end up here too, which is how valueText() refuses a value that carries no type
    // field.
    if (!seen)
        unsupported("a value without a type");
    return type;
}

// Puts a backslash before quotes and backslashes only; other bytes, line breaks included, are
// copied as they are. The text a"b becomes "a\"b".
std::string milQuoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string floatText(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char text[64];
    // Hexadecimal notation gives the exact binary value, so no digits are lost on the way through
    // the text: 0.5 prints as 0x1p-1. Widening a float to double beforehand is exact as well.
    std::snprintf(text, sizeof text, "%a", value);
    return text;
}

// The element texts of a TensorValue.
std::vector<std::string> tensorElements(std::string_view bytes, DType type) {
    std::vector<std::string> elements;
    // A tensor value holds one message per storage kind, each with its elements under field 1. The
    // outer field number selects how they are read; `type` matters only for raw bytes, which do
    // not say what they contain.
    Reader tensor(bytes);
    while (tensor.next()) {
        Reader values(tensor.bytes());
        while (values.next()) {
            if (values.field() != 1)
                continue;
            switch (tensor.field()) {
            case field::tensorFloats: {
                std::vector<float> floats;
                values.appendFloats(floats);
                for (float v : floats)
                    elements.push_back(floatText(v));
                break;
            }
            case field::tensorDoubles: {
                std::vector<double> doubles;
                values.appendDoubles(doubles);
                for (double v : doubles)
                    elements.push_back(floatText(v));
                break;
            }
            case field::tensorInts:
            case field::tensorLongInts:
            case field::tensorBools: {
                std::vector<std::int64_t> ints;
                values.appendVarints(ints);
                for (auto v : ints) {
                    // The 32-bit cast restores the sign when a negative number was stored as its
                    // unsigned 32-bit pattern: 4294967295 becomes -1. A negative number stored
                    // sign-extended to 64 bits gives the same result.
                    if (tensor.field() == field::tensorBools)
                        elements.push_back(v ? "true" : "false");
                    else
                        elements.push_back(
                            std::to_string(tensor.field() == field::tensorInts ? static_cast<std::int32_t>(v) : v));
                }
                break;
            }
            case field::tensorStrings:
                elements.push_back(milQuoted(values.bytes()));
                break;
            case field::tensorBytes: {
                const std::string_view raw = values.bytes();
                if (type == DType::fp16) {
                    // Two bytes per element, taken in the machine's byte order; on a little-endian
                    // machine the bytes 00 3C are 0x3C00, which is 1.0. The bound k + 1 keeps the
                    // copy inside the buffer, so an odd last byte is ignored.
                    for (std::size_t k = 0; k + 1 < raw.size(); k += 2) {
                        std::uint16_t half;
                        std::memcpy(&half, raw.data() + k, 2);
                        elements.push_back(floatText(halfToFloat(half)));
                    }
                } else if (type == DType::int8 || type == DType::uint8) {
                    // Whether a plain char is signed depends on the platform, hence the explicit
                    // casts: the byte FF is -1 as int8 and 255 as uint8.
                    for (char c : raw)
                        elements.push_back(std::to_string(type == DType::int8 ? int(static_cast<signed char>(c))
                                                                              : int(static_cast<unsigned char>(c))));
                } else {
                    unsupported(std::string("immediate bytes of ") + mil::dtypeName(type));
                }
                break;
            }
            default:
                break;
            }
        }
    }
    return elements;
}

// Prints the elements as nested lists, the last axis innermost. `at` is one cursor shared by the
// whole recursion, so elements are consumed in storage order: dimensions {2, 3} with the values 1
// to 6 give [[1, 2, 3], [4, 5, 6]]. There is no bounds check here, so the caller must make sure
// that the element count equals the product of the dimensions.
std::string nestedText(const std::vector<std::string> &elements, const std::vector<std::int64_t> &dims,
                       std::size_t depth, std::size_t &at) {
    if (depth == dims.size())
        return elements[at++];
    std::string text = "[";
    for (std::int64_t k = 0; k < dims[depth]; ++k)
        text += (k ? ", " : "") + nestedText(elements, dims, depth + 1, at);
    return text + "]";
}

// Chooses between nested lists and a flat one. Nesting needs every dimension to be known and the
// count to match; otherwise the elements are listed in one pair of brackets.
std::string literalText(const std::vector<std::string> &elements, const DecodedType &type) {
    std::int64_t count = 1;
    bool known = !type.variadic;
    // The comma joins two separate steps, so the product is updated for each dimension even after
    // `known` has become false. A scalar has no dimensions, keeps count at 1 and therefore needs
    // exactly one element, which prints without brackets.
    for (auto d : type.dims)
        known = known && d >= 0, count *= std::max<std::int64_t>(d, 0);
    if (known && static_cast<std::int64_t>(elements.size()) == count) {
        std::size_t at = 0;
        return nestedText(elements, type.dims, 0, at);
    }
    // A scalar has no list form to fall back on, so a wrong number of values cannot be printed.
    if (type.dims.empty())
        unsupported("a scalar with " + std::to_string(elements.size()) + " values");
    std::string text = "[";
    for (std::size_t k = 0; k < elements.size(); ++k)
        text += (k ? ", " : "") + elements[k];
    return text + "]";
}

// Prints a reference to data in a weights file. The offset stays 0 when the field is absent, as
// proto3 omits zeros; an absent file name fails the prefix test. Any two dots in a row are
// refused, even within a file name such as a..b.
std::string blobText(std::string_view bytes) {
    Reader blob(bytes);
    std::string file;
    std::uint64_t offset = 0;
    while (blob.next()) {
        if (blob.field() == field::blobFileName)
            file = blob.text();
        else if (blob.field() == field::blobOffset)
            offset = blob.varint();
    }
    // The weights must stay inside the model's own weights folder.
    if (file.rfind("@model_path/weights/", 0) != 0 || file.find("..") != std::string::npos)
        unsupported("weights outside the model's weights folder (" + file + ")");
    return "BLOBFILE(path = string(" + milQuoted(file) + "), offset = uint64(" + std::to_string(offset) + "))";
}

// Prints a constant as its type followed by its data in parentheses. The fields are collected
// first and interpreted afterwards, because they may come in any order and the elements cannot be
// printed before the type is known.
std::string valueText(std::string_view bytes) {
    Reader value(bytes);
    std::string_view typeBytes, immediate, blob;
    bool hasImmediate = false, hasBlob = false;
    while (value.next()) {
        if (value.field() == field::valueType)
            typeBytes = value.bytes();
        else if (value.field() == field::valueImmediate)
            immediate = value.bytes(), hasImmediate = true;
        else if (value.field() == field::valueBlob)
            blob = value.bytes(), hasBlob = true;
    }
    const DecodedType type = decodeType(typeBytes);
    // A reference to the weights file wins over immediate data when a value has both.
    if (hasBlob)
        return type.text() + "(" + blobText(blob) + ")";
    if (!hasImmediate)
        unsupported("a value with neither data nor weights");
    std::string_view tensor;
    Reader reader(immediate);
    // A flag is needed besides the view, since a tensor that is present may still have empty
    // bytes.
    bool found = false;
    while (reader.next())
        if (reader.field() == field::immediateTensor)
            tensor = reader.bytes(), found = true;
    if (!found)
        unsupported("an immediate value that is not a tensor");
    const auto elements = tensorElements(tensor, type.dtype);
    // A single string is written in the short form string("abc") instead of as a tensor of rank 0.
    if (type.dims.empty() && !type.variadic && type.dtype == DType::string && elements.size() == 1)
        return "string(" + elements[0] + ")";
    return type.text() + "(" + literalText(elements, type) + ")";
}

std::string namedTypeText(std::string_view bytes) {
    Reader named(bytes);
    std::string name, type;
    while (named.next()) {
        if (named.field() == field::namedName)
            name = named.text();
        else if (named.field() == field::namedType)
            type = decodeType(named.bytes()).text();
    }
    return type + " " + name;
}

// A protobuf map is stored as repeated messages with the key in field 1 and the value in field 2;
// a part left out comes back empty. The value is a view, so the bytes passed in must outlive it.
std::pair<std::string, std::string_view> mapEntry(std::string_view bytes) {
    Reader entry(bytes);
    std::string key;
    std::string_view value;
    while (entry.next()) {
        if (entry.field() == 1)
            key = entry.text();
        else if (entry.field() == 2)
            value = entry.bytes();
    }
    return {key, value};
}

// An argument is either one binding or a tuple of them. One binding prints bare, as x; two print
// as (x, y), and none gives (). A binding is the name of an earlier result or a constant printed
// in place.
std::string argumentText(std::string_view bytes) {
    Reader argument(bytes);
    std::vector<std::string> bindings;
    while (argument.next()) {
        if (argument.field() != field::argumentBindings)
            continue;
        Reader binding(argument.bytes());
        while (binding.next()) {
            if (binding.field() == field::bindingName)
                bindings.push_back(binding.text());
            else if (binding.field() == field::bindingValue)
                bindings.push_back(valueText(binding.bytes()));
        }
    }
    if (bindings.size() == 1)
        return bindings[0];
    std::string text = "(";
    for (std::size_t k = 0; k < bindings.size(); ++k)
        text += (k ? ", " : "") + bindings[k];
    return text + ")";
}

std::string joinedList(const std::vector<std::string> &parts) {
    std::string text;
    for (std::size_t k = 0; k < parts.size(); ++k)
        text += (k ? ", " : "") + parts[k];
    return text;
}

// Prints one statement, with T standing for the output's type: T y = relu(x = a)[name =
// string("r")]; The parts are gathered in separate lists because the text needs the outputs first,
// whatever their place in the bytes. Within a list the file's order is kept.
std::string operationText(std::string_view bytes) {
    Reader operation(bytes);
    std::string type;
    std::vector<std::string> outputs, inputs, attributes;
    while (operation.next()) {
        switch (operation.field()) {
        case field::operationType:
            type = operation.text();
            break;
        case field::operationInputs: {
            const auto [name, argument] = mapEntry(operation.bytes());
            inputs.push_back(name + " = " + argumentText(argument));
            break;
        }
        case field::operationOutputs:
            outputs.push_back(namedTypeText(operation.bytes()));
            break;
        // The statement form printed here has no place for inner blocks, so control flow is
        // refused instead of being dropped silently.
        case field::operationBlocks:
            unsupported("operations with nested blocks ('" + type + "')");
        case field::operationAttributes: {
            const auto [name, value] = mapEntry(operation.bytes());
            attributes.push_back(name + " = " + valueText(value));
            break;
        }
        default:
            break;
        }
    }
    std::string text = joinedList(outputs) + " = " + type + "(" + joinedList(inputs) + ")";
    if (!attributes.empty())
        text += "[" + joinedList(attributes) + "]";
    return text + ";";
}

// The reverse of opsetCode(): a new opset has to be added to both tables, or it can be read but
// not written.
std::string opsetName(const std::string &opset) {
    static const std::map<std::string, std::string> names{
        {"CoreML5", "ios15"}, {"CoreML6", "ios16"}, {"CoreML7", "ios17"}, {"CoreML8", "ios18"}, {"CoreML9", "ios26"}};
    const auto found = names.find(opset);
    if (found == names.end())
        unsupported("opset '" + opset + "'");
    return found->second;
}

// Prints one function. It may carry several blocks, one per opset, of which only the one named by
// the function's own opset is printed; the others are never opened.
std::string functionText(const std::string &name, std::string_view bytes) {
    Reader function(bytes);
    std::vector<std::string> parameters;
    std::string opset;
    // Holds views into `bytes`, so no block is copied. insert() keeps the first block when two
    // have the same key.
    std::map<std::string, std::string_view> blocks;
    while (function.next()) {
        if (function.field() == field::functionInputs)
            parameters.push_back(namedTypeText(function.bytes()));
        else if (function.field() == field::functionOpset)
            opset = function.text();
        else if (function.field() == field::functionBlocks)
            blocks.insert(mapEntry(function.bytes()));
    }
    // Looked up only after the loop, since the opset field may come after the blocks in the bytes.
    const auto block = blocks.find(opset);
    if (block == blocks.end())
        unsupported("function '" + name + "' has no block for its opset '" + opset + "'");
    std::vector<std::string> statements, outputs;
    Reader reader(block->second);
    while (reader.next()) {
        if (reader.field() == field::blockOperations)
            statements.push_back("        " + operationText(reader.bytes()));
        else if (reader.field() == field::blockOutputs)
            outputs.push_back(reader.text());
    }
    // The header is assembled last because parameters, statements and outputs all have to be
    // known. The opset is translated here, so an opset missing from the table is refused even when
    // its block could be read.
    std::string text = "    func " + name + "<" + opsetName(opset) + ">(" + joinedList(parameters) + ") {\n";
    for (const auto &statement : statements)
        text += statement + "\n";
    return text + "    } -> (" + joinedList(outputs) + ");\n";
}

std::string programText(std::string_view bytes) {
    Reader program(bytes);
    std::string functions;
    while (program.next())
        if (program.field() == field::programFunctions) {
            const auto [name, function] = mapEntry(program.bytes());
            functions += functionText(name, function);
        }
    // Covers a program message that is present but empty; decodeModelProto() handles the case
    // where it is absent.
    if (functions.empty())
        unsupported("a program without functions");
    return "program(1.3)\n{\n" + functions + "}\n";
}

FeatureSchema decodeFeature(std::string_view bytes) {
    FeatureSchema feature;
    Reader reader(bytes);
    while (reader.next()) {
        if (reader.field() == field::featureName) {
            feature.name = reader.text();
        } else if (reader.field() == field::featureShortDescription) {
            feature.shortDescription = reader.text();
        } else if (reader.field() == field::featureType) {
            Reader type(reader.bytes());
            while (type.next()) {
                // Only multi-array features are described in detail. For another kind the loop
                // leaves the shape and the type as FeatureSchema set them and raises no error.
                if (type.field() != field::typeMultiArray)
                    continue;
                Reader array(type.bytes());
                while (array.next()) {
                    // Appends, so a shape whose sizes are spread over several fields still arrives
                    // complete and in order.
                    if (array.field() == field::arrayShape)
                        array.appendVarints(feature.shape);
                    else if (array.field() == field::arrayDataType)
                        feature.type = arrayType(array.int64());
                }
            }
        }
    }
    return feature;
}

ModelDescriptionSchema decodeDescription(std::string_view bytes) {
    ModelDescriptionSchema description;
    Reader reader(bytes);
    while (reader.next()) {
        if (reader.field() == field::descriptionInput) {
            description.inputs.push_back(decodeFeature(reader.bytes()));
        } else if (reader.field() == field::descriptionOutput) {
            description.outputs.push_back(decodeFeature(reader.bytes()));
        } else if (reader.field() == field::descriptionMetadata) {
            Reader metadata(reader.bytes());
            while (metadata.next())
                if (metadata.field() == field::metadataUserDefined) {
                    Reader entry(metadata.bytes());
                    std::string key, value;
                    // Any field other than the key is taken as the value. Missing parts stay
                    // empty, because both strings are new for every entry.
                    while (entry.next())
                        (entry.field() == 1 ? key : value) = entry.text();
                    // The last entry wins when a key is repeated, unlike the blocks of a function,
                    // where the first one stays.
                    description.userDefined[key] = value;
                }
        }
    }
    return description;
}

// ---------------------------------------------------------------- encoding from the parsed program

Writer typeMessage(const mil::MilType &type) {
    if (type.kind == mil::MilType::Kind::state) {
        if (type.elements.size() != 1)
            unsupported("a state without its tensor type");
        return Writer().message(field::valueTypeState, Writer().message(1, typeMessage(type.elements[0])));
    }
    if (!type.isTensor())
        unsupported("list, tuple and dictionary values");
    Writer tensor;
    tensor.varint(field::tensorDataType, static_cast<std::uint64_t>(codeOf(type.dtype).program));
    if (type.variadicRank) {
        tensor.varint(field::tensorRank, static_cast<std::uint64_t>(-1));
    } else {
        tensor.varint(field::tensorRank, type.shape.size());
        for (auto dim : type.shape) {
            Writer dimension;
            // A flag of 0 says that one axis has an unknown size, which dimensionOf() reads as -1;
            // a nonzero flag would make the whole shape variadic.
            if (dim == mil::kUnknownDim)
                dimension.message(field::dimensionUnknown, Writer().varint(field::unknownVariadic, 0));
            else
                dimension.message(field::dimensionConstant,
                                  Writer().varint(field::constantSize, static_cast<std::uint64_t>(dim)));
            tensor.message(field::tensorDimensions, dimension);
        }
    }
    return Writer().message(field::valueTypeTensor, tensor);
}

// Collects the leaves of nested lists depth first, which is storage order with the last axis
// running fastest: [[1, 2], [3, 4]] gives 1, 2, 3, 4. The pointers refer into `literal`, which
// must stay alive and unchanged while they are used.
void flatten(const mil::Literal &literal, std::vector<const mil::Literal *> &out) {
    if (literal.kind == mil::Literal::Kind::list || literal.kind == mil::Literal::Kind::tuple) {
        for (const auto &item : literal.items)
            flatten(item, out);
        return;
    }
    out.push_back(&literal);
}

// Writes a constant's elements in the storage kind that fits its type. The nesting is dropped, as
// the shape travels in the type message beside it.
Writer tensorMessage(const mil::MilValue &value) {
    std::vector<const mil::Literal *> elements;
    flatten(value.literal, elements);
    const DType type = value.type.dtype;
    // The integer form is preferred when a literal has one, because a double holds whole numbers
    // exactly only up to 2^53. A boolean counts as 0 or 1, and asInt() below cuts a fraction off
    // towards zero, so 2.7 becomes 2.
    auto asDouble = [](const mil::Literal *l) {
        return l->integer ? static_cast<double>(*l->integer)
                          : (l->kind == mil::Literal::Kind::boolean ? double(l->boolean) : l->number);
    };
    auto asInt = [](const mil::Literal *l) {
        return l->integer ? *l->integer
                          : (l->kind == mil::Literal::Kind::boolean ? std::int64_t(l->boolean)
                                                                    : static_cast<std::int64_t>(l->number));
    };
    Writer values;
    int kind;
    if (type == DType::string) {
        kind = field::tensorStrings;
        for (const auto *l : elements)
            values.bytes(1, l->text);
    } else if (type == DType::fp32 || type == DType::fp16 || type == DType::bf16) {
        // Half-precision values are written as ordinary floats, not as raw bytes; tensorElements()
        // reads this kind without looking at the declared type.
        kind = field::tensorFloats;
        std::vector<float> floats;
        for (const auto *l : elements)
            floats.push_back(static_cast<float>(asDouble(l)));
        values.packedFloats(1, floats);
    } else if (type == DType::fp64) {
        kind = field::tensorDoubles;
        std::vector<double> doubles;
        for (const auto *l : elements)
            doubles.push_back(asDouble(l));
        values.packedDoubles(1, doubles);
    } else {
        // uint32 belongs with the 64-bit kinds because the 32-bit kind is read back through a
        // signed cast: 4000000000 would return as -294967296. Narrower integer types fit in the
        // 32-bit kind.
        kind = type == DType::boolean                                                     ? field::tensorBools
               : (type == DType::int64 || type == DType::uint64 || type == DType::uint32) ? field::tensorLongInts
                                                                                          : field::tensorInts;
        std::vector<std::int64_t> ints;
        for (const auto *l : elements)
            ints.push_back(asInt(l));
        values.packedVarints(1, ints);
    }
    return Writer().message(kind, values);
}

// Writes the type and then exactly one source of data: the reference into a weights file when the
// value has one, otherwise the elements themselves.
Writer valueMessage(const mil::MilValue &value) {
    Writer message;
    message.message(field::valueType, typeMessage(value.type));
    if (value.blob) {
        message.message(
            field::valueBlob,
            Writer().bytes(field::blobFileName, value.blob->path).varint(field::blobOffset, value.blob->offset));
    } else {
        message.message(field::valueImmediate, Writer().message(field::immediateTensor, tensorMessage(value)));
    }
    return message;
}

Writer namedTypeMessage(const std::string &name, const mil::MilType &type) {
    return Writer().bytes(field::namedName, name).message(field::namedType, typeMessage(type));
}

// Each input may have several bindings, written in order as repeated fields of one argument
// message; this is the structure argumentText() walks.
Writer operationMessage(const mil::MilOperation &operation) {
    Writer message;
    message.bytes(field::operationType, operation.type);
    for (const auto &[name, argument] : operation.inputs) {
        Writer arguments;
        for (const auto &binding : argument.bindings) {
            Writer bound;
            // A binding carries either a constant or a name, never both.
            if (binding.value)
                bound.message(field::bindingValue, valueMessage(*binding.value));
            else
                bound.bytes(field::bindingName, binding.name);
            arguments.message(field::argumentBindings, bound);
        }
        message.mapEntry(field::operationInputs, name, arguments);
    }
    for (const auto &output : operation.outputs)
        message.message(field::operationOutputs, namedTypeMessage(output.name, output.type));
    for (const auto &[name, value] : operation.attributes)
        message.mapEntry(field::operationAttributes, name, valueMessage(value));
    return message;
}

// The reverse of opsetName(), with the same pairs: ios17 is written as CoreML7. Both tables must
// change together.
std::string opsetCode(const std::string &opset) {
    static const std::map<std::string, std::string> codes{
        {"ios15", "CoreML5"}, {"ios16", "CoreML6"}, {"ios17", "CoreML7"}, {"ios18", "CoreML8"}, {"ios26", "CoreML9"}};
    const auto found = codes.find(opset);
    if (found == codes.end())
        unsupported("opset '" + opset + "'");
    return found->second;
}

Writer featureMessage(const FeatureSchema &feature) {
    Writer array;
    array.packedVarints(field::arrayShape, feature.shape);
    // A type that features cannot have is written as fp32 instead of being refused: boolean has
    // array code 0, so 65568 goes into the file and the feature reads back as fp32.
    array.varint(field::arrayDataType,
                 static_cast<std::uint64_t>(codeOf(feature.type).array ? codeOf(feature.type).array
                                                                       : codeOf(DType::fp32).array));
    return Writer()
        .bytes(field::featureName, feature.name)
        .bytes(field::featureShortDescription, feature.shortDescription)
        .message(field::featureType, Writer().message(field::typeMultiArray, array));
}

} // namespace

// Reads the top level of a model file. The description is decoded as soon as it is met, while the
// program is only remembered and printed after the loop, so a file without one is refused before
// any program text is made.
ModelProto decodeModelProto(std::string_view bytes) {
    ModelProto modelProto;
    Reader model(bytes);
    std::string_view program;
    bool isProgram = false;
    while (model.next()) {
        if (model.field() == field::modelVersion)
            modelProto.specificationVersion = model.int64();
        else if (model.field() == field::modelDescription)
            modelProto.description = decodeDescription(model.bytes());
        else if (model.field() == field::modelProgram)
            program = model.bytes(), isProgram = true;
    }
    if (!isProgram)
        unsupported("only ML programs can be loaded");
    modelProto.programText = programText(program);
    return modelProto;
}

// Builds the whole file in memory and returns its bytes. Names, types and values are written as
// the parsed program has them; an opset or a type without a code ends the encoding with an
// exception, so no partial result is returned.
std::string encodeModelProto(const mil::MilProgram &program, const ModelDescriptionSchema &description,
                             std::int64_t specificationVersion) {
    Writer programMessage;
    programMessage.varint(field::programVersion, 1);
    for (const auto &function : program.functions) {
        // Translated once and used twice below, as the function's opset and as the key of its only
        // block; functionText() finds the block by that match.
        const std::string opset = opsetCode(function.opset);
        Writer block;
        for (const auto &output : function.outputs)
            block.bytes(field::blockOutputs, output);
        for (const auto &operation : function.operations)
            block.message(field::blockOperations, operationMessage(operation));
        Writer functionMessage;
        for (const auto &input : function.inputs)
            functionMessage.message(field::functionInputs, namedTypeMessage(input.name, input.type));
        functionMessage.bytes(field::functionOpset, opset).mapEntry(field::functionBlocks, opset, block);
        programMessage.mapEntry(field::programFunctions, function.name, functionMessage);
    }
    Writer descriptionMessage;
    for (const auto &input : description.inputs)
        descriptionMessage.message(field::descriptionInput, featureMessage(input));
    for (const auto &output : description.outputs)
        descriptionMessage.message(field::descriptionOutput, featureMessage(output));
    Writer metadata;
    for (const auto &[key, value] : description.userDefined)
        metadata.message(field::metadataUserDefined, Writer().bytes(1, key).bytes(2, value));
    // Written even when there are no user-defined entries, in which case the metadata message is
    // empty.
    descriptionMessage.message(field::descriptionMetadata, metadata);
    return Writer()
        .varint(field::modelVersion, static_cast<std::uint64_t>(specificationVersion))
        .message(field::modelDescription, descriptionMessage)
        .message(field::modelProgram, programMessage)
        .data();
}

} // namespace sonvale::platform::ml::package
