#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace sonvale::platform::ml {
class Model;
struct MLModelConfiguration;
enum class MLComputeUnits : int;
} // namespace sonvale::platform::ml

namespace sonvale {

// Opens one model of a model set kept in a folder: "<name>.mlmodelc" as it is, else "<name>.mlpackage"
// compiled for the load (the compiled copy is removed once the model is loaded), else
// ASRError::processingFailed "<label> model not found: <name>".
class ModelBundleOpener {
public:
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;
    // Loads a compiled model folder; the runtime's loader unless a test hands in doubles.
    using Loader =
        std::function<ModelPointer(const std::filesystem::path &compiled, const platform::ml::MLModelConfiguration &)>;

    static Loader runtimeLoader();

    static ModelPointer open(const std::filesystem::path &folder, const std::string &name, const std::string &label,
                             const platform::ml::MLModelConfiguration &configuration,
                             const Loader &loader = runtimeLoader());
    // The same, with a configuration that only chooses the compute units.
    static ModelPointer open(const std::filesystem::path &folder, const std::string &name, const std::string &label,
                             platform::ml::MLComputeUnits units, const Loader &loader = runtimeLoader());
};

} // namespace sonvale
