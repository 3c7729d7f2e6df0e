#include "Sonvale/ASR/Shared/ModelBundleOpener.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <system_error>

namespace sonvale {
namespace fs = std::filesystem;

namespace {

// Removes a compiled copy when the load that needed it is over, however it ended, with the folder the
// compiler made for it once that is empty.
class CompiledCopy {
public:
    explicit CompiledCopy(fs::path folder) : folder_(std::move(folder)) {}
    ~CompiledCopy() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        fs::remove(folder_.parent_path(), ignored);
    }
    CompiledCopy(const CompiledCopy &) = delete;
    CompiledCopy &operator=(const CompiledCopy &) = delete;
    const fs::path &folder() const noexcept { return folder_; }

private:
    fs::path folder_;
};

} // namespace

ModelBundleOpener::Loader ModelBundleOpener::runtimeLoader() {
    return [](const fs::path &compiled, const platform::ml::MLModelConfiguration &configuration) -> ModelPointer {
        return platform::ml::MLModel::load(compiled, configuration);
    };
}

ModelBundleOpener::ModelPointer ModelBundleOpener::open(const fs::path &folder, const std::string &name,
                                                        const std::string &label,
                                                        const platform::ml::MLModelConfiguration &configuration,
                                                        const Loader &loader) {
    std::error_code error;
    const fs::path compiled = folder / (name + ".mlmodelc");
    if (fs::exists(compiled, error))
        return loader(compiled, configuration);
    const fs::path package = folder / (name + ".mlpackage");
    if (!fs::exists(package, error))
        throw ASRError::processingFailed(label + " model not found: " + name);
    const CompiledCopy copy(platform::ml::MLModel::compileModel(package));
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
