/*
 * Turns a model's name into a compiled folder on disk and hands that folder to a loader. The
 * overload taking compute units only builds a configuration and forwards to the other, which does
 * the lookup. The loader is a parameter, so the lookup itself does not depend on the runtime.
 */
#include "Sonvale/ASR/Shared/ModelBundleOpener.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "platform/ml/CompiledModelCopy.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <system_error>

namespace sonvale {
namespace fs = std::filesystem;

ModelBundleOpener::Loader ModelBundleOpener::runtimeLoader() {
    return [](const fs::path &compiled, const platform::ml::MLModelConfiguration &configuration) -> ModelPointer {
        return platform::ml::MLModel::load(compiled, configuration);
    };
}

ModelBundleOpener::ModelPointer ModelBundleOpener::open(const fs::path &folder, const std::string &name,
                                                        const std::string &label,
                                                        const platform::ml::MLModelConfiguration &configuration,
                                                        const Loader &loader) {
    // With an error code the existence checks report failure as false instead of throwing, so a
    // path that cannot be examined counts as absent and ends in the "not found" error.
    std::error_code error;
    const fs::path compiled = folder / (name + ".mlmodelc");
    if (fs::exists(compiled, error))
        return loader(compiled, configuration);
    const fs::path package = folder / (name + ".mlpackage");
    if (!fs::exists(package, error))
        throw ASRError::processingFailed(label + " model not found: " + name);
    // Kept as a named local so that the compiled folder outlasts the loader call; a temporary
    // would end before the load began.
    const platform::ml::CompiledModelCopy copy(package);
    return loader(copy.folder(), configuration);
}

ModelBundleOpener::ModelPointer ModelBundleOpener::open(const fs::path &folder, const std::string &name,
                                                        const std::string &label, platform::ml::MLComputeUnits units,
                                                        const Loader &loader) {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return open(folder, name, label, configuration, loader);
}

} // namespace sonvale
