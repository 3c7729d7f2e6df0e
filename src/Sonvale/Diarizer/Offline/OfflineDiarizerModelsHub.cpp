// Where the offline diarizer meets the model hub: the default model loader and the manager that uses it.
#include "Sonvale/Diarizer/Offline/OfflineDiarizerManager.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizerModels.hpp"

#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "platform/ml/MLModel.hpp"

namespace sonvale {

// Adapts ModelHub::loadModels to the HubLoad signature, filling in the default download
// configuration; the lambda captures nothing and can be kept or copied freely.
OfflineDiarizerModels::HubLoad OfflineDiarizerModels::hubLoad() {
    return [](Repo repo, const std::vector<std::string> &modelNames, const std::filesystem::path &root,
              platform::ml::MLComputeUnits computeUnits, const std::optional<std::string> &variant,
              const DownloadProgressHandler &progressHandler, const platform::CancellationToken &cancellation) {
        const auto loaded =
            ModelHub::loadModels(repo, modelNames, root, computeUnits, variant, DownloadConfig::defaultConfig(),
                                 progressHandler, nullptr, cancellation);
        // Rebuilt entry by entry into the map type that takeModels searches, with the model names
        // as keys.
        LoadedModels models;
        for (const auto &[name, model] : loaded)
            models.emplace(name, model);
        return models;
    };
}

// Delegates to the constructor that takes a loader, so both ways of creating a manager share one
// initialisation path.
OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config)
    : OfflineDiarizerManager(std::move(config), OfflineDiarizerModels::hubLoad()) {}

} // namespace sonvale
