/*
 * Loads a model package folder and turns it into the compiled folder form. The constructor
 * resolves the root model's path through the manifest, then reads and decodes that file, so an
 * existing object already holds the program text and the description. compile() works from that
 * decoded state and goes back to the package on disk for the weight files alone. The
 * temporary-folder functions wrap it: one makes a uniquely named parent folder and compiles inside
 * it, the other recognises such a parent by its name prefix and clears it away, also after a
 * failed compilation.
 */
#include "platform/ml/package/ModelPackage.hpp"

#include "platform/core/JsonReader.hpp"
#include "platform/core/RegularFile.hpp"
#include "platform/ml/MLModelError.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>

namespace sonvale::platform::ml::package {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxManifestBytes = 1 << 20;
// Shifted as uintmax_t because 2^31 does not fit in a 32-bit int. Weight files do not count
// towards this limit, as compile() copies them without reading them into memory.
constexpr std::uintmax_t kMaxModelFileBytes = std::uintmax_t{1} << 31;

[[noreturn]] void fail(const fs::path &folder, const std::string &what) {
    throw MLModelError(MLModelErrorCode::io,
                       "cannot read the model package " + folder.filename().string() + ": " + what);
}

// Turns the reader's exception into the package's own error; a file that does not exist gets a
// message naming it, other failures keep the reader's text.
std::string readFile(const fs::path &folder, const fs::path &path, std::uintmax_t limit) {
    try {
        return ::platform::readRegularFile(path, limit);
    } catch (const ::platform::FileReadError &error) {
        if (error.errorNumber() == ENOENT)
            fail(folder, "missing " + path.filename().string());
        fail(folder, error.what());
    }
}

// The root model's path from the manifest, refused when it would leave the package's Data folder.
fs::path rootModelPath(const fs::path &folder) {
    nlohmann::json manifest;
    // Only JSON exceptions are rewritten below; the MLModelError that fail() throws passes through
    // unchanged.
    try {
        manifest = ::platform::parseJsonText(readFile(folder, folder / "Manifest.json", kMaxManifestBytes));
        const std::string root = manifest.at("rootModelIdentifier").get<std::string>();
        // With root "A", the entry itemInfoEntries.A.path = "x/model.mlmodel" gives
        // Data/x/model.mlmodel inside the package.
        const fs::path relative = fs::path(manifest.at("itemInfoEntries").at(root).at("path").get<std::string>());
        for (const auto &part : relative)
            if (part == ".." || part.empty())
                fail(folder, "the manifest points outside the package");
        // Joining an absolute path with operator/ would discard the folder in front of it. An
        // empty path has no parts, so the loop above does not catch it.
        if (relative.is_absolute() || relative.empty())
            fail(folder, "the manifest points outside the package");
        return folder / "Data" / relative;
    } catch (const nlohmann::json::exception &error) {
        fail(folder, std::string("Manifest.json does not name the root model (") + error.what() + ")");
    }
}

// arrayType() yields only these four types and fp32, so for a decoded feature type the default
// case means fp32.
std::string dataTypeName(mil::DType type) {
    switch (type) {
    case mil::DType::fp16:
        return "Float16";
    case mil::DType::fp64:
        return "Double";
    case mil::DType::int32:
        return "Int32";
    case mil::DType::int8:
        return "Int8";
    default:
        return "Float32";
    }
}

std::string shapeText(const std::vector<std::int64_t> &shape) {
    std::string text = "[";
    for (std::size_t k = 0; k < shape.size(); ++k)
        text += (k ? ", " : "") + std::to_string(shape[k]);
    return text + "]";
}

std::string metadataText(const ModelProto &modelProto) {
    auto schema = [](const std::vector<FeatureSchema> &features) {
        nlohmann::json entries = nlohmann::json::array();
        for (const auto &feature : features)
            entries.push_back({{"name", feature.name},
                               {"type", "MultiArray"},
                               {"dataType", dataTypeName(feature.type)},
                               {"shape", shapeText(feature.shape)},
                               {"isOptional", "0"},
                               {"shortDescription", feature.shortDescription}});
        return entries;
    };
    // The shape and the optional flag are written as strings, not as JSON numbers or arrays: a
    // shape {1, 3} becomes "[1, 3]".
    const nlohmann::json model = {{"metadataOutputVersion", "3.0"},
                                  {"specificationVersion", modelProto.specificationVersion},
                                  {"modelType", {{"name", "MLModelType_mlProgram"}}},
                                  {"userDefinedMetadata", modelProto.description.userDefined},
                                  {"inputSchema", schema(modelProto.description.inputs)},
                                  {"outputSchema", schema(modelProto.description.outputs)}};
    // The result is a list holding one object; array() is spelled out so that the braces cannot be
    // taken for anything else.
    return nlohmann::json::array({model}).dump(2);
}

void writeFile(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw MLModelError(MLModelErrorCode::io, "cannot write " + path.string());
}

} // namespace

// folder_ and modelFile_ are set before the body runs, which needs both to read the model.
ModelPackage::ModelPackage(const fs::path &folder) : folder_(folder), modelFile_(rootModelPath(folder)) {
    modelProto_ = decodeModelProto(readFile(folder_, modelFile_, kMaxModelFileBytes));
}

void ModelPackage::compile(const fs::path &destination) const {
    std::error_code error;
    if (fs::exists(destination, error))
        throw MLModelError(MLModelErrorCode::io, "cannot compile into " + destination.string() + ": it already exists");
    // Creates the destination along the way. An exception from here on leaves a partly written
    // folder, which the caller has to remove.
    fs::create_directories(destination / "weights");
    writeFile(destination / "model.mil", modelProto_.programText);
    writeFile(destination / "metadata.json", metadataText(modelProto_));
    writeFile(destination / "coremldata.bin", "");
    const fs::path weights = modelFile_.parent_path() / "weights";
    // Copies only the direct children. is_regular_file() follows links, so links need their own
    // test to be left out.
    if (fs::is_directory(weights, error))
        for (const auto &entry : fs::directory_iterator(weights))
            if (entry.is_regular_file() && !entry.is_symlink())
                fs::copy_file(entry.path(), destination / "weights" / entry.path().filename());
}

constexpr std::string_view kTemporaryFolderPrefix = "sonvale-compiled-";

fs::path compileToTemporaryFolder(const fs::path &package) {
    // Read before any folder is made, so a package that cannot be loaded leaves nothing to clean
    // up.
    const ModelPackage source(package);
    std::string pattern = (fs::temp_directory_path() / (std::string(kTemporaryFolderPrefix) + "XXXXXX")).string();
    // mkdtemp replaces the six X's in place, so `pattern` holds the real folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw MLModelError(MLModelErrorCode::io, "cannot create a folder for the compiled model");
    const fs::path destination = fs::path(pattern) / (package.stem().string() + ".mlmodelc");
    try {
        source.compile(destination);
    } catch (...) {
        removeTemporaryCompilation(destination);
        throw;
    }
    return destination;
}

void removeTemporaryCompilation(const fs::path &compiled) noexcept {
    std::error_code ignored;
    // The error_code overloads matter here: an exception leaving a noexcept function would end the
    // process.
    fs::remove_all(compiled, ignored);
    const fs::path folder = compiled.parent_path();
    if (folder.filename().string().starts_with(kTemporaryFolderPrefix))
        fs::remove(folder, ignored); // fails, and keeps it, when something else is in it
}

} // namespace sonvale::platform::ml::package
