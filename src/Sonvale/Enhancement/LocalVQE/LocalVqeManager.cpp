/*
 * Gets a LocalVQE model from the model store or a directory and runs whole signals through it. The
 * file overload of process reads its inputs into samples and the microphone-only one supplies
 * zeros; both end in the two-signal overload, which makes a stream, feeds it everything in one
 * call and flushes it. No stream is kept between calls, so no model state carries over from one
 * signal to the next.
 */
#include "Sonvale/Enhancement/LocalVQE/LocalVqeManager.hpp"

#include "Sonvale/Enhancement/LocalVQE/LocalVqeError.hpp"
#include "Sonvale/Enhancement/LocalVQE/LocalVqeStream.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/ml/MLModel.hpp"

#include <chrono>

namespace sonvale {

LocalVqeManager::LocalVqeManager(LocalVqeConfig config, std::shared_ptr<const platform::ml::Model> model)
    : config_(config), model_(std::move(model)) {}

LocalVqeManager::~LocalVqeManager() = default;

std::unique_ptr<LocalVqeManager> LocalVqeManager::load(const LocalVqeConfig &config,
                                                       const DownloadProgressHandler &progressHandler,
                                                       const platform::CancellationToken &cancellation) {
    // Taken before the hub call, so the logged time includes any download.
    const auto started = std::chrono::steady_clock::now();
    const std::string modelFile = ModelNames::LocalVQE::modelFile(config.variant, config.chunk);
    auto loaded = ModelHub::loadModels(Repo::localVqe, {modelFile}, MLModelConfigurationUtils::defaultModelsDirectory(),
                                       config.computeUnits, ModelNames::LocalVQE::variantKey(config.variant, config.chunk),
                                       DownloadConfig::defaultConfig(), progressHandler, nullptr, cancellation);
    // An absent entry and a null model both become an error here, so a manager returned by load
    // has a model and its makeStream cannot fail with notInitialized.
    const auto model = loaded.find(modelFile);
    if (model == loaded.end() || !model->second)
        throw LocalVqeError::modelLoadingFailed(modelFile + " missing after download");
    auto manager = std::make_unique<LocalVqeManager>(config, model->second);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
    manager->logger_.info("LocalVQE " + std::string(rawValue(config.variant)) + "/" +
                          std::string(rawValue(config.chunk)) + " loaded in " + platform::formatFixed(seconds.count(), 2) +
                          "s");
    return manager;
}

std::unique_ptr<LocalVqeManager> LocalVqeManager::fromDirectory(const LocalVqeConfig &config,
                                                                const std::filesystem::path &modelDirectory) {
    const auto modelPath = modelDirectory / ModelNames::LocalVQE::modelFile(config.variant, config.chunk);
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = config.computeUnits;
    // Anything derived from std::exception is reported as modelLoadingFailed with the path in
    // front; other thrown types pass through.
    try {
        return std::make_unique<LocalVqeManager>(config, platform::ml::MLModel::load(modelPath, configuration));
    } catch (const std::exception &failure) {
        throw LocalVqeError::modelLoadingFailed(modelPath.string() + ": " + failure.what());
    }
}

std::vector<float> LocalVqeManager::process(std::span<const float> mic, std::span<const float> reference,
                                            const platform::CancellationToken &cancellation) const {
    auto stream = makeStream();
    auto output = stream->enhance(mic, reference, cancellation);
    // enhance alone comes back short, because it withholds the model's delay and any part block.
    // With 4096-sample blocks, 5000 samples give 4096 − 256 = 3840 from enhance and the last 1160
    // from flush.
    const auto rest = stream->flush(cancellation);
    output.insert(output.end(), rest.begin(), rest.end());
    return output;
}

std::vector<float> LocalVqeManager::process(std::span<const float> mic,
                                            const platform::CancellationToken &cancellation) const {
    // Sized like `mic`, because the stream rejects signals of different lengths.
    const std::vector<float> silence(mic.size(), 0.0f);
    return process(mic, silence, cancellation);
}

std::vector<float> LocalVqeManager::process(const std::filesystem::path &micFile,
                                            const std::optional<std::filesystem::path> &referenceFile,
                                            const platform::CancellationToken &cancellation) const {
    const AudioConverter converter;
    const auto mic = converter.resampleAudioFile(micFile);
    auto reference = referenceFile ? converter.resampleAudioFile(*referenceFile) : std::vector<float>{};
    // An absent reference is an empty vector at this point, so this one call both creates the
    // silence and gives the equal lengths the stream demands.
    reference.resize(mic.size(), 0.0f);
    return process(mic, reference, cancellation);
}

std::unique_ptr<LocalVqeStream> LocalVqeManager::makeStream() const {
    // Checked here because the stream's constructor reads the model's description through the
    // pointer straight away.
    if (!model_)
        throw LocalVqeError::notInitialized();
    return std::make_unique<LocalVqeStream>(model_, samplesPerCall(config_.chunk));
}

} // namespace sonvale
