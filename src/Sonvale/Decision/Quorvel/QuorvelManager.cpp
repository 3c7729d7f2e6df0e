/*
 * Turns a context and its options into a scored choice. Both ways of loading end in the
 * constructor, which refuses a model that differs from the fixed input and output shapes, so a
 * finished manager holds a checked model. Scoring then runs in one direction: QuorvelInput encodes
 * the texts, makeArray wraps them, the model predicts, readOutput copies two arrays out, and
 * QuorvelOutput checks them and selects an option.
 */
#include "Sonvale/Decision/Quorvel/QuorvelManager.hpp"

#include "Sonvale/Decision/Quorvel/QuorvelError.hpp"
#include "Sonvale/Decision/Quorvel/QuorvelInput.hpp"
#include "Sonvale/Decision/Quorvel/QuorvelOutput.hpp"
#include "Sonvale/Decision/Quorvel/QuorvelPackage.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "platform/ml/CompiledModelCopy.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <cctype>
#include <cstring>
#include <set>

namespace sonvale {
namespace ml = platform::ml;

namespace {

// The products of these shapes must equal the vector sizes QuorvelInput makes, such as 1 × 32 × 96
// = 3072 option identifiers. The same shapes serve the model check and the arrays.
const std::vector<std::int64_t> kContextShape{1, QuorvelManager::contextByteLimit};
const std::vector<std::int64_t> kOptionShape{1, QuorvelManager::maximumOptions, QuorvelManager::optionByteLimit};
const std::vector<std::int64_t> kMaskShape{1, QuorvelManager::maximumOptions};
const std::vector<std::int64_t> kOutputShape{1, QuorvelManager::maximumOptions};

// The constraint is tested before it is dereferenced, so a feature without one just does not
// match.
bool isArrayOf(const ml::MLFeatureDescription &feature, ml::MLMultiArrayDataType type,
               const std::vector<std::int64_t> &shape) {
    return feature.type == ml::MLFeatureType::multiArray && feature.multiArrayConstraint &&
           feature.multiArrayConstraint->dataType == type && feature.multiArrayConstraint->shape == shape;
}

// A new Int32 array of `shape` holding `values` in row-major order.
ml::MLMultiArray makeArray(const std::vector<std::int32_t> &values, const std::vector<std::int64_t> &shape) {
    ml::MLMultiArray array(shape, ml::MLMultiArrayDataType::int32);
    // Must come before the copy, which takes its length from the values and would otherwise write
    // past a smaller array.
    if (static_cast<std::size_t>(array.count()) != values.size())
        throw QuorvelError::invalidModel("Input size does not match its shape");
    std::memcpy(array.data<std::int32_t>(), values.data(), values.size() * sizeof(std::int32_t));
    return array;
}

// A "file://" URL or a plain path gives a path; any other scheme gives none.
std::optional<std::filesystem::path> localPath(const std::string &location) {
    constexpr std::string_view fileScheme = "file://";
    if (location.rfind(fileScheme, 0) == 0) {
        const auto path = location.substr(fileScheme.size());
        if (path.empty() || path.front() != '/')
            return std::nullopt; // a host other than the local one
        std::string decoded;
        for (std::size_t i = 0; i < path.size(); ++i) {
            // "%20" becomes a space and the two digits are skipped. A percent sign without two hex
            // digits behind it, as in "%2" at the end, is kept as it stands.
            if (path[i] == '%' && i + 2 < path.size() && std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
                decoded += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                decoded += path[i];
            }
        }
        return std::filesystem::path(decoded);
    }
    const auto colon = location.find(':');
    const auto slash = location.find('/');
    // A colon before any slash marks a scheme. "models/a:b" has its slash first and stays a path.
    if (location.empty() || (colon != std::string::npos && (slash == std::string::npos || colon < slash)))
        return std::nullopt; // "https://…", "mailto:…" and the like
    return std::filesystem::path(location);
}

// The error_code form reports file system errors without throwing, so a failed clean-up neither
// replaces the error being handled nor spoils a successful load.
void removeQuietly(const std::filesystem::path &folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

} // namespace

QuorvelManager::QuorvelManager(std::shared_ptr<const ml::Model> model) : model_(std::move(model)) {
    // The null test comes first because the next step dereferences the model.
    if (!model_)
        throw QuorvelError::invalidModel("No model");
    validateModel(model_->modelDescription());
}

void QuorvelManager::validateModel(const ml::MLModelDescription &description) {
    const std::map<std::string, const std::vector<std::int64_t> *> inputs{
        {"context_ids", &kContextShape}, {"option_ids", &kOptionShape}, {"option_mask", &kMaskShape}};
    std::set<std::string> names;
    for (const auto &[name, feature] : description.inputDescriptionsByName)
        names.insert(name);
    // Equal counts together with every name being expected mean that the two sets are the same.
    // The lookups with at() below therefore find each input.
    if (names.size() != inputs.size() ||
        !std::all_of(names.begin(), names.end(), [&](const std::string &name) { return inputs.contains(name); }))
        throw QuorvelError::invalidModel("Unexpected input names");
    for (const auto &[name, shape] : inputs)
        if (!isArrayOf(description.inputDescriptionsByName.at(name), ml::MLMultiArrayDataType::int32, *shape))
            throw QuorvelError::invalidModel("Unexpected shape or type for " + name);
    // Outputs are looked up one by one, so a model may have further outputs, whereas an additional
    // input is refused above.
    for (const std::string name : {"logits", "probabilities"}) {
        const auto output = description.outputDescriptionsByName.find(name);
        if (output == description.outputDescriptionsByName.end() ||
            !isArrayOf(output->second, ml::MLMultiArrayDataType::float32, kOutputShape))
            throw QuorvelError::invalidModel("Unexpected shape or type for " + name);
    }
}

QuorvelResult QuorvelManager::score(const std::string &context, const std::vector<std::string> &options,
                                    const platform::CancellationToken &cancellation) const {
    // Read once, before waiting for the lock: a cancellation that arrives later does not stop this
    // call.
    cancellation.throwIfCancelled();
    std::lock_guard lock(scoring_);
    // Bad texts throw here, before the model runs, and the guard releases the mutex on the way
    // out.
    const QuorvelInput input(context, options);
    const ml::MLDictionaryFeatureProvider features(std::map<std::string, ml::MLMultiArray>{
        {"context_ids", makeArray(input.contextIds, kContextShape)},
        {"option_ids", makeArray(input.optionIds, kOptionShape)},
        {"option_mask", makeArray(input.optionMask, kMaskShape)},
    });
    const auto prediction = model_->prediction(features);
    auto logits = readOutput("logits", *prediction);
    auto probabilities = readOutput("probabilities", *prediction);
    // The option count tells the output which of the 32 slots are real; the rest are checked as
    // padding and dropped.
    QuorvelOutput output(logits, probabilities, static_cast<long long>(options.size()));

    QuorvelResult result;
    result.selectedIndex = output.selectedIndex;
    // The index was chosen among the first options.size() slots, so it is in range here.
    result.selectedOption = options[static_cast<std::size_t>(output.selectedIndex)];
    result.probabilities = std::move(output.probabilities);
    result.rawProbabilities = std::move(output.rawProbabilities);
    result.logits = std::move(output.logits);
    result.contextWasTruncated = input.contextWasTruncated;
    result.truncatedOptionIndices = input.truncatedOptionIndices;
    return result;
}

std::vector<float> QuorvelManager::readOutput(const std::string &name, const ml::MLFeatureProvider &prediction) {
    const auto array = prediction.multiArray(name);
    // The constructor saw only the model's description; this checks the array a prediction really
    // delivered, before its 32 values are read.
    if (!array || array->shape() != kOutputShape || array->dataType() != ml::MLMultiArrayDataType::float32)
        throw QuorvelError::invalidOutput(name + " must be float32 [1, 32]");
    std::vector<float> values(static_cast<std::size_t>(maximumOptions));
    for (std::int64_t i = 0; i < maximumOptions; ++i)
        values[static_cast<std::size_t>(i)] = static_cast<float>(array->value(i));
    return values;
}

std::filesystem::path QuorvelManager::defaultCacheDirectory() {
    try {
        return MLModelConfigurationUtils::defaultModelsDirectory();
    } catch (const platform::Error &) {
        // No home directory to be found: the models root moves to the temporary directory.
        return std::filesystem::temp_directory_path() / "Sonvale" / "Models";
    }
}

std::unique_ptr<QuorvelManager> QuorvelManager::load(const std::optional<std::filesystem::path> &cacheDirectory,
                                                     ml::MLComputeUnits computeUnits,
                                                     const DownloadProgressHandler &progressHandler) {
    const auto root = cacheDirectory ? *cacheDirectory : defaultCacheDirectory();
    // Serves as both the requested file and the key under which the loaded model is looked up.
    const std::string fileName(ModelNames::Quorvel::modelFile);
    const auto models = ModelHub::loadModels(Repo::quorvel, {fileName}, root, computeUnits, std::nullopt,
                                             DownloadConfig::defaultConfig(), progressHandler);
    const auto model = models.find(fileName);
    if (model == models.end() || !model->second)
        throw QuorvelError::invalidModel("Downloaded model is missing " + fileName);
    // Outside the hub's recovery on purpose: a model that does not fit would not fit after a new download.
    return std::make_unique<QuorvelManager>(model->second);
}

std::unique_ptr<QuorvelManager> QuorvelManager::loadFrom(const std::string &location, ml::MLComputeUnits computeUnits) {
    auto path = localPath(location);
    if (!path)
        throw QuorvelError::invalidModel("A local file URL is required");
    // A path that ends in a slash has no file name and so no extension, and the test below would
    // refuse it.
    if (!path->has_filename()) // "….mlpackage/" names the folder too
        path = path->parent_path();
    std::filesystem::path compiled;
    // Declared outside the branch because `compiled` refers to its folder, which has to last until
    // the load in the return statement.
    std::optional<ml::CompiledModelCopy> compiledPackage; // removed once the model is loaded
    const auto extension = path->extension().string();
    if (extension == ".mlpackage") {
        const auto package = QuorvelPackage::prepare(*path);
        // The prepared package may sit in a temporary directory. It is removed whether compiling
        // succeeds or fails, and a failure is passed on unchanged.
        try {
            compiledPackage.emplace(package.url);
        } catch (...) {
            if (package.temporaryDirectory)
                removeQuietly(*package.temporaryDirectory);
            throw;
        }
        // Only the compiled copy is needed from here on.
        if (package.temporaryDirectory)
            removeQuietly(*package.temporaryDirectory);
        compiled = compiledPackage->folder();
    } else if (extension == ".mlmodelc") {
        compiled = *path;
    } else {
        throw QuorvelError::invalidModel("Expected a .mlpackage or .mlmodelc URL");
    }
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    return std::make_unique<QuorvelManager>(ml::MLModel::load(compiled, configuration));
}

} // namespace sonvale
