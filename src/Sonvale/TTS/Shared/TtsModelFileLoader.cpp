/*
 * Opens one model file and turns each way this can fail into a call to the engine's own callbacks.
 * A callback is expected to throw; if it returns, a std::logic_error follows, so a caller never
 * receives a null model.
 */
#include "Sonvale/TTS/Shared/TtsModelFileLoader.hpp"

#include "platform/core/Error.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <stdexcept>
#include <system_error>

namespace sonvale {

TtsModelFileLoader::ModelPointer
TtsModelFileLoader::runtimeLoad(const std::filesystem::path &folder,
                                const platform::ml::MLModelConfiguration &configuration) {
    return platform::ml::MLModel::load(folder, configuration);
}

TtsModelFileLoader::ModelPointer TtsModelFileLoader::load(const Loader &loader, const std::filesystem::path &folder,
                                                          const std::string &fileName,
                                                          platform::ml::MLComputeUnits units,
                                                          const Failures &failures) {
    const std::filesystem::path path = folder / fileName;
    std::error_code error;
    // The error_code overload does not throw, so a path that cannot be queried is reported as
    // missing too.
    if (!std::filesystem::exists(path, error)) {
        failures.missingFile(fileName);
        throw std::logic_error("missing model file " + fileName + " was not reported");
    }
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    ModelPointer model;
    // Keeping the exception lets a throwing loader and one that returns null be reported side by
    // side below.
    std::exception_ptr failure;
    try {
        model = loader ? loader(path, configuration) : runtimeLoad(path, configuration);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        failures.corruptedModel(fileName, platform::describe(failure));
    else if (!model)
        failures.corruptedModel(fileName, "the runtime returned no model");
    // The model is still null after a caught exception, so this one test covers both reports.
    if (!model)
        throw std::logic_error("unreadable model " + fileName + " was not reported");
    return model;
}

} // namespace sonvale
