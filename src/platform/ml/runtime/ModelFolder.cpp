#include "platform/ml/runtime/ModelFolder.hpp"

#include "platform/core/JsonReader.hpp"
#include "platform/core/RegularFile.hpp"

#include "platform/ml/MLModelError.hpp"
#include "platform/ml/mil/MilParser.hpp"
#include "platform/ml/runtime/ArrayTypes.hpp"
#include "platform/ml/runtime/KernelError.hpp"
#include "platform/ml/runtime/LiteralTensor.hpp"
#include "platform/ml/runtime/WeightFile.hpp"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

namespace sonvale::platform::ml {

namespace fs = std::filesystem;
using mil::DType;
using mil::Literal;

namespace {

constexpr std::uintmax_t kMaxProgramBytes = std::uintmax_t{512} << 20;
constexpr std::uintmax_t kMaxMetadataBytes = std::uintmax_t{32} << 20;
constexpr const char *kModelPathPrefix = "@model_path/";

[[noreturn]] void failModelFolder(const std::string &message) {
    throw MLModelError(MLModelErrorCode::io, message);
}

std::string readFile(const fs::path &path, std::uintmax_t limit) {
    try {
        return ::platform::readRegularFile(path, limit);
    } catch (const ::platform::FileReadError &error) {
        failModelFolder(error.what());
    }
}

bool looksLikeProgramText(const std::string &text) {
    const auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return false;
    return text.compare(start, 7, "program") == 0 && text.find('\0') == std::string::npos;
}

bool truthy(const nlohmann::json &value) {
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_string())
        return value.get<std::string>() == "1" || value.get<std::string>() == "true";
    if (value.is_number())
        return value.get<double>() != 0;
    return false;
}

std::string textField(const nlohmann::json &object, const char *key) {
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::vector<std::int64_t> integerList(const Literal &literal) {
    std::vector<double> numbers;
    Shape shape;
    flattenLiteral(literal, numbers, shape);
    return {numbers.begin(), numbers.end()};
}

struct FlexibleShapes {
    std::map<std::string, std::vector<std::int64_t>> defaults;
    std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>> ranges;
    std::map<std::string, std::vector<std::vector<std::int64_t>>> enumerated;
};

// Reads the function attribute that gives flexible inputs their default shapes, ranges or enumerations.
FlexibleShapes flexibleShapes(const mil::MilFunction &function) {
    FlexibleShapes shapes;
    const auto found = function.attributes.find("FlexibleShapeInformation");
    if (found == function.attributes.end())
        return shapes;
    try {
        for (const Literal &section : found->second.literal.items) {
            if (section.items.size() != 2 || section.items[0].kind != Literal::Kind::string)
                continue;
            const std::string &kind = section.items[0].text;
            for (const auto &[key, value] : section.items[1].entries) {
                if (kind == "DefaultShapes") {
                    shapes.defaults[key.text] = integerList(value);
                } else if (kind == "RangeDims") {
                    auto &ranges = shapes.ranges[key.text];
                    for (const Literal &range : value.items) {
                        const auto bounds = integerList(range);
                        if (bounds.size() != 2)
                            failModelFolder("a shape range needs two bounds");
                        ranges.emplace_back(bounds[0], bounds[1]);
                    }
                } else if (kind == "EnumeratedShapes") {
                    for (const auto &[input, shape] : value.entries)
                        shapes.enumerated[input.text].push_back(integerList(shape));
                }
            }
        }
    } catch (const KernelError &error) {
        failModelFolder(std::string("bad FlexibleShapeInformation: ") + error.what());
    }
    return shapes;
}

// The metadata object holding a function's schemas: its own entry when the metadata lists functions.
const nlohmann::json &schemaSource(const nlohmann::json &metadata, const std::string &function) {
    if (metadata.is_object() && metadata.contains("functions") && metadata["functions"].is_array()) {
        for (const auto &entry : metadata["functions"])
            if (textField(entry, "name") == function)
                return entry;
    }
    return metadata;
}

// Names of a schema list ("inputSchema", "outputSchema") in their order.
std::vector<std::string> schemaNames(const nlohmann::json &metadata, const std::string &function, const char *key) {
    const nlohmann::json &source = schemaSource(metadata, function);
    std::vector<std::string> names;
    if (source.is_object() && source.contains(key) && source[key].is_array())
        for (const auto &entry : source[key])
            names.push_back(textField(entry, "name"));
    return names;
}

std::map<std::string, nlohmann::json> schemaEntries(const nlohmann::json &metadata, const std::string &function,
                                                    const char *key) {
    const nlohmann::json &source = schemaSource(metadata, function);
    std::map<std::string, nlohmann::json> entries;
    if (source.is_object() && source.contains(key) && source[key].is_array())
        for (const auto &entry : source[key])
            entries[textField(entry, "name")] = entry;
    return entries;
}

// The program's names in the metadata's order, when the metadata lists exactly those names.
std::vector<std::string> schemaOrder(const nlohmann::json &metadata, const std::string &function, const char *key,
                                     const std::vector<std::string> &programNames) {
    std::vector<std::string> names = schemaNames(metadata, function, key);
    std::vector<std::string> sortedNames = names, sortedProgram = programNames;
    std::sort(sortedNames.begin(), sortedNames.end());
    std::sort(sortedProgram.begin(), sortedProgram.end());
    return sortedNames == sortedProgram ? names : programNames;
}

MLFeatureDescription arrayDescription(const std::string &name, const mil::MilType &type, const FlexibleShapes &flexible,
                                      const std::map<std::string, nlohmann::json> &schema) {
    MLFeatureDescription description;
    description.name = name;
    MLMultiArrayConstraint constraint;
    constraint.dataType = arrayTypeFor(type.dtype, name);
    const auto defaults = flexible.defaults.find(name);
    for (auto dim : type.shape)
        constraint.shape.push_back(dim == mil::kUnknownDim ? 0 : dim);
    if (defaults != flexible.defaults.end())
        constraint.shape = defaults->second;
    auto &shapeConstraint = constraint.shapeConstraint;
    if (const auto ranges = flexible.ranges.find(name); ranges != flexible.ranges.end()) {
        shapeConstraint.type = MLMultiArrayShapeConstraintType::range;
        shapeConstraint.sizeRangeForDimension = ranges->second;
    } else if (const auto shapes = flexible.enumerated.find(name); shapes != flexible.enumerated.end()) {
        shapeConstraint.type = MLMultiArrayShapeConstraintType::enumerated;
        shapeConstraint.enumeratedShapes = shapes->second;
    } else if (type.hasUnknownDims()) {
        shapeConstraint.type = MLMultiArrayShapeConstraintType::range;
        for (auto dim : type.shape)
            shapeConstraint.sizeRangeForDimension.emplace_back(dim == mil::kUnknownDim ? 0 : dim,
                                                               dim == mil::kUnknownDim ? -1 : dim);
    }
    if (type.variadicRank)
        failModelFolder("input '" + name + "' has a variable rank, which is not supported");
    description.multiArrayConstraint = constraint;
    if (const auto entry = schema.find(name); entry != schema.end()) {
        description.shortDescription = textField(entry->second, "shortDescription");
        description.isOptional = entry->second.contains("isOptional") && truthy(entry->second["isOptional"]);
    }
    return description;
}

} // namespace

struct ModelFolder::Weights {
    std::mutex mutex;
    std::map<fs::path, std::unique_ptr<WeightFile>> files;
};

ModelFolder::ModelFolder(fs::path folder, fs::path boundary)
    : folder_(std::move(folder)), boundary_(boundary.empty() ? folder_ : std::move(boundary)),
      weights_(std::make_shared<Weights>()) {
    std::error_code error;
    if (!fs::is_directory(folder_, error))
        failModelFolder("no compiled model at " + folder_.string());
    const fs::path programPath = folder_ / "model.mil";
    if (fs::exists(folder_ / "metadata.json", error)) {
        try {
            auto parsed = ::platform::readJsonFile(folder_ / "metadata.json", {kMaxMetadataBytes});
            if (parsed.is_array() && !parsed.empty()) {
                nlohmann::json first = std::move(parsed.front());
                parsed = std::move(first);
            }
            metadata_ = std::make_unique<nlohmann::json>(std::move(parsed));
        } catch (const ::platform::JsonReadError &readError) {
            failModelFolder(readError.what());
        }
        for (const char *key : {"isEncrypted", "encrypted"})
            if (metadata_->is_object() && metadata_->contains(key) && truthy((*metadata_)[key]))
                throw MLModelError(MLModelErrorCode::modelDecryption,
                                   "the model is encrypted; encrypted models are not supported");
    }
    if (!fs::exists(programPath, error)) {
        if (fs::exists(folder_ / "model.espresso.net", error)) {
            failModelFolder("unsupported model type: " + folder_.filename().string() +
                 " is a neural-network model; only ML programs (model.mil) are supported");
        }
        if (fs::exists(folder_ / "model0", error)) {
            findStages();
            return;
        }
        failModelFolder("the model folder " + folder_.filename().string() + " has no model.mil");
    }
    const std::string text = readFile(programPath, kMaxProgramBytes);
    if (!looksLikeProgramText(text)) {
        throw MLModelError(
            MLModelErrorCode::modelDecryption,
            "model.mil is not program text (the model may be encrypted; encrypted models are not supported)");
    }
    program_ = mil::parseProgram(text);
}

ModelFolder::~ModelFolder() = default;

void ModelFolder::findStages() {
    if (boundary_ != folder_)
        failModelFolder("unsupported model type: a pipeline inside a pipeline");
    std::size_t declared = 0;
    const nlohmann::json &meta = metadata();
    if (meta.is_object() && meta.contains("modelType") && meta["modelType"].is_object() &&
        meta["modelType"].contains("structure") && meta["modelType"]["structure"].is_array()) {
        declared = meta["modelType"]["structure"].size();
    }
    std::error_code error;
    for (std::size_t k = 0; fs::is_directory(folder_ / ("model" + std::to_string(k)), error); ++k)
        stageFolders_.push_back(folder_ / ("model" + std::to_string(k)));
    if (declared != 0 && declared != stageFolders_.size()) {
        failModelFolder("the pipeline lists " + std::to_string(declared) + " stages but has " +
             std::to_string(stageFolders_.size()) + " stage folders");
    }
}

const nlohmann::json &ModelFolder::metadata() const {
    static const nlohmann::json none;
    return metadata_ ? *metadata_ : none;
}

BlobLoader ModelFolder::blobLoader() {
    return [folder = folder_, boundary = boundary_, weights = weights_](const mil::BlobReference &reference,
                                                                        const mil::MilType &type) {
        if (reference.path.rfind(kModelPathPrefix, 0) != 0)
            failModelFolder("weight path '" + reference.path + "' is not inside the model folder");
        std::error_code error;
        const fs::path root = fs::weakly_canonical(boundary, error);
        const fs::path resolved =
            fs::weakly_canonical(folder / reference.path.substr(std::string(kModelPathPrefix).size()), error);
        const auto mismatch = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
        if (error || mismatch.first != root.end() || resolved == root) {
            failModelFolder("weight path '" + reference.path + "' leaves the model folder");
        }
        std::lock_guard lock(weights->mutex);
        auto &file = weights->files[resolved];
        if (!file)
            file = std::make_unique<WeightFile>(resolved);
        return file->read(reference.offset, type);
    };
}

const mil::MilFunction &ModelFolder::selectFunction(const std::optional<std::string> &requested) const {
    std::string name;
    if (program_.functions.empty())
        failModelFolder("the model folder " + folder_.filename().string() + " has no program");
    if (requested) {
        name = *requested;
    } else if (!textField(metadata(), "defaultFunctionName").empty()) {
        name = textField(metadata(), "defaultFunctionName");
    } else {
        name = program_.function("main") ? "main" : program_.functions.front().name;
    }
    if (const mil::MilFunction *function = program_.function(name))
        return *function;
    std::string available;
    for (const auto &function : program_.functions)
        available += (available.empty() ? "" : ", ") + function.name;
    throw MLModelError(MLModelErrorCode::parameters,
                       "the model has no function '" + name + "' (it has " + available + ")");
}

MLModelDescription ModelFolder::describe(const std::vector<const CompiledFunction *> &functions) const {
    MLModelDescription description;
    const std::string &mainName = functions.front()->source().name;
    const auto inputSchema = schemaEntries(metadata(), mainName, "inputSchema");
    const auto outputSchema = schemaEntries(metadata(), mainName, "outputSchema");
    std::set<std::string> produced;
    std::vector<std::string> inputNames;
    for (const CompiledFunction *compiled : functions) {
        const mil::MilFunction &function = compiled->source();
        const FlexibleShapes flexible = flexibleShapes(function);
        for (const auto &parameter : function.inputs) {
            if (parameter.type.kind == mil::MilType::Kind::state) {
                if (parameter.type.hasUnknownDims())
                    failModelFolder("state '" + parameter.name + "' needs a fixed shape");
                MLFeatureDescription state = arrayDescription(parameter.name, parameter.type.elements.at(0), {}, {});
                state.type = MLFeatureType::state;
                description.stateDescriptionsByName[parameter.name] = state;
            } else if (produced.count(parameter.name) == 0 &&
                       description.inputDescriptionsByName.count(parameter.name) == 0) {
                description.inputDescriptionsByName[parameter.name] =
                    arrayDescription(parameter.name, parameter.type, flexible, inputSchema);
                inputNames.push_back(parameter.name);
            }
        }
        for (const auto &output : function.outputs)
            produced.insert(output);
    }
    std::vector<std::string> outputNames = functions.back()->source().outputs;
    if (functions.size() > 1 && !outputSchema.empty()) {
        outputNames = schemaNames(metadata(), mainName, "outputSchema");
        for (const auto &name : outputNames)
            if (produced.count(name) == 0)
                failModelFolder("the pipeline's output '" + name + "' comes from no stage");
    }
    for (const auto &name : outputNames) {
        const mil::MilType *type = nullptr;
        for (const CompiledFunction *compiled : functions) {
            const auto &outputs = compiled->source().outputs;
            if (std::find(outputs.begin(), outputs.end(), name) != outputs.end())
                type = &compiled->declaredType(name);
        }
        if (type == nullptr || !type->isTensor())
            failModelFolder("output '" + name + "' is not a tensor");
        MLFeatureDescription output = arrayDescription(name, *type, {}, outputSchema);
        output.multiArrayConstraint->shapeConstraint = {};
        description.outputDescriptionsByName[name] = output;
    }
    description.inputNames = schemaOrder(metadata(), mainName, "inputSchema", inputNames);
    description.outputNames = outputNames;
    const nlohmann::json &meta = metadata();
    if (meta.is_object() && meta.contains("userDefinedMetadata") && meta["userDefinedMetadata"].is_object()) {
        for (const auto &[key, value] : meta["userDefinedMetadata"].items())
            description.creatorDefinedMetadata[key] = value.is_string() ? value.get<std::string>() : value.dump();
    }
    description.author = textField(meta, "author");
    description.license = textField(meta, "license");
    description.shortDescription = textField(meta, "shortDescription");
    description.versionString = textField(meta, "version");
    description.functionName = mainName;
    for (const auto &candidate : program_.functions)
        description.functionNames.push_back(candidate.name);
    return description;
}

} // namespace sonvale::platform::ml
