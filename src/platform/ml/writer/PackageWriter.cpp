/*
 * Turns a model into a source package by way of a compiled folder in the temporary directory. The
 * model writes that folder, its program text and metadata are read back and parsed, and both are
 * encoded into the protobuf model file. Feature types and shapes come from the parsed program,
 * while descriptions and user-defined entries come from the metadata. The weight file is copied
 * unchanged, and a manifest ties the two items together.
 */
#include "platform/ml/writer/PackageWriter.hpp"

#include "platform/ml/mil/MilParser.hpp"
#include "platform/ml/package/ModelProto.hpp"
#include "platform/ml/writer/ModelWriter.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace sonvale::platform::ml::writer {

namespace fs = std::filesystem;

namespace {

// Each identifier keys an entry in the manifest. The root one appears a second time as
// rootModelIdentifier, and the two uses must match for the model file to be found.
constexpr const char *kRootItem = "5D8C2B1E-8A4F-4C51-9E0B-3F6A7D2C1B90";
constexpr const char *kWeightsItem = "A1E4F7C2-6B3D-4E58-8F19-2C7B5D0E9A64";

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also ends up here, because writing to a stream that did not open leaves it in
    // a failed state.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// The declared type of a function's input or of the operation output a function returns.
const mil::MilType *declaredType(const mil::MilFunction &function, const std::string &name) {
    // Inputs are searched before operation outputs, so an input wins if both carry the name.
    for (const auto &input : function.inputs)
        if (input.name == name)
            return &input.type;
    for (const auto &operation : function.operations)
        for (const auto &output : operation.outputs)
            if (output.name == name)
                return &output.type;
    return nullptr;
}

package::FeatureSchema feature(const mil::MilFunction &function, const std::string &name,
                               const nlohmann::json &descriptions) {
    package::FeatureSchema schema{name, descriptions.value(name, std::string()), mil::DType::fp32, {}};
    // A name without a declaration keeps the defaults set above, fp32 with an empty shape. An
    // unknown dimension is stored as 1, so [?, 4] becomes [1, 4].
    if (const mil::MilType *type = declaredType(function, name)) {
        schema.type = type->dtype;
        for (auto dim : type->shape)
            schema.shape.push_back(dim == mil::kUnknownDim ? 1 : dim);
    }
    return schema;
}

package::ModelDescriptionSchema describe(const mil::MilProgram &program, const nlohmann::json &metadata) {
    package::ModelDescriptionSchema description;
    // The metadata is a JSON array whose first element describes the model; at(0) throws if the
    // array is empty.
    const nlohmann::json &model = metadata.at(0);
    nlohmann::json descriptions = nlohmann::json::object();
    // Inputs and outputs share one lookup by name, so an output's text replaces that of an input
    // with the same name.
    for (const char *key : {"inputSchema", "outputSchema"})
        for (const auto &entry : model.value(key, nlohmann::json::array()))
            descriptions[entry.value("name", std::string())] = entry.value("shortDescription", std::string());
    const mil::MilFunction &main = program.functions.front();
    for (const auto &input : main.inputs)
        description.inputs.push_back(feature(main, input.name, descriptions));
    for (const auto &output : main.outputs)
        description.outputs.push_back(feature(main, output, descriptions));
    // Kept in a named variable because items() only refers to the object, which has to outlive the
    // loop.
    const nlohmann::json userDefined = model.value("userDefinedMetadata", nlohmann::json::object());
    for (const auto &[key, value] : userDefined.items())
        description.userDefined[key] = value.get<std::string>();
    return description;
}

std::string manifestText() {
    const nlohmann::json manifest = {{"fileFormatVersion", "1.0.0"},
                                     {"itemInfoEntries",
                                      {{kRootItem,
                                        {{"author", "com.apple.CoreML"},
                                         {"description", "CoreML Model Specification"},
                                         {"name", "model.mlmodel"},
                                         {"path", "com.apple.CoreML/model.mlmodel"}}},
                                       {kWeightsItem,
                                        {{"author", "com.apple.CoreML"},
                                         {"description", "CoreML Model Weights"},
                                         {"name", "weights"},
                                         {"path", "com.apple.CoreML/weights"}}}}},
                                     {"rootModelIdentifier", kRootItem}};
    return manifest.dump(2);
}

} // namespace

void writePackage(const ModelWriter &model, const fs::path &folder) {
    // The compiled folder is the writer's one serialization; the package re-encodes it.
    const fs::path staging = fs::temp_directory_path() / ("sonvale-package-" + std::to_string(::getpid()) + "-" +
                                                          folder.filename().string() + ".mlmodelc");
    // Process ids are reused, so a folder left under the same name by an earlier process is
    // cleared before writing.
    fs::remove_all(staging);
    model.write(staging);
    const mil::MilProgram program = mil::parseProgram(readFile(staging / "model.mil"));
    const auto metadata = nlohmann::json::parse(readFile(staging / "metadata.json"));
    const fs::path data = folder / "Data" / "com.apple.CoreML";
    fs::create_directories(data / "weights");
    // The directories must exist by now, as opening an output stream does not create them.
    writeFile(data / "model.mlmodel", package::encodeModelProto(program, describe(program, metadata),
                                                                metadata.at(0).value("specificationVersion", 9)));
    fs::copy_file(staging / "weights" / "weight.bin", data / "weights" / "weight.bin",
                  fs::copy_options::overwrite_existing);
    writeFile(folder / "Manifest.json", manifestText());
    fs::remove_all(staging);
}

} // namespace sonvale::platform::ml::writer
