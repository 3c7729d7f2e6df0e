/*
 * Obtains the voice model and runs it block by block over audio. The process overloads first bring
 * their input to plain samples, then take the lock and send consecutive blocks through
 * processChunkLocked, where the state returned by one block is the input of the next. That step
 * fits the block to the model's length and calls processUnifiedModel, which fills the pooled input
 * arrays, runs the prediction and reads the outputs by name. Because these arrays are reused, the
 * lock has to be held for the whole block step.
 */
#include "Sonvale/VAD/VadManager.hpp"

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/ANEMemoryOptimizer.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "Sonvale/VAD/VadError.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/Model.hpp"
#include "Sonvale/Shared/SecondsSince.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace sonvale {
namespace {

using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

// The model's audio input is the context from the previous block followed by the new block, in one
// row.
constexpr std::int64_t kInputLength = VadManager::chunkSize + static_cast<std::int64_t>(VadState::contextLength);
constexpr auto kStateSize = static_cast<std::int64_t>(VadState::stateSize);

std::string lowercased(std::string text) {
    // The character is taken as unsigned because tolower is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// An output by its exact name first; failing that, for each name in turn, the first output (in the
// provider's name order) whose lower-cased name contains it, taken only if it holds an array.
std::optional<MLMultiArray> featureValue(const MLFeatureProvider &provider, const std::vector<std::string> &names) {
    for (const auto &name : names)
        if (auto array = provider.multiArray(name))
            return array;
    const auto available = provider.featureNames();
    for (const auto &name : names) {
        const std::string wanted = lowercased(name);
        for (const auto &candidate : available) {
            if (lowercased(candidate).find(wanted) == std::string::npos)
                continue;
            if (auto array = provider.multiArray(candidate))
                return array;
            break;
        }
    }
    return std::nullopt;
}

// The block brought to exactly 4,096 samples: cut, or extended with its last sample (zeros when empty).
std::vector<float> fittedBlock(std::span<const float> block) {
    const auto size = static_cast<std::size_t>(VadManager::chunkSize);
    std::vector<float> fitted(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(std::min(block.size(), size)));
    // A block of 1,000 samples gets 3,096 copies of its last one. The empty case is tested first
    // because back() on an empty vector is undefined.
    fitted.resize(size, block.empty() ? 0.0F : fitted.back());
    return fitted;
}

} // namespace

// What one model run yields, before processChunkLocked adds the context, the voice decision and
// the timing.
struct VadManager::BlockOutput {
    float probability;
    std::vector<float> hiddenState;
    std::vector<float> cellState;
};

// The pointer is not checked here: with a null model the manager is still built, isAvailable()
// returns false and processing throws notInitialized.
VadManager::VadManager(VadConfig config, ModelPointer vadModel)
    : config_(config), audioConverter_(std::make_unique<AudioConverter>()),
      memoryOptimizer_(std::make_unique<ANEMemoryOptimizer>()), vadModel_(std::move(vadModel)) {
    logger_.info("VAD initialized with provided model");
}

VadManager::VadManager(VadConfig config, const DownloadProgressHandler &progressHandler)
    : VadManager(config, std::nullopt, progressHandler, hubLoad()) {}

VadManager::VadManager(VadConfig config, const std::filesystem::path &modelDirectory,
                       const DownloadProgressHandler &progressHandler)
    : VadManager(config, std::optional(modelDirectory), progressHandler, hubLoad()) {}

// The other loading constructors end here. If loading throws, construction fails and no manager
// exists, so one built this way has a model.
VadManager::VadManager(VadConfig config, const std::optional<std::filesystem::path> &modelDirectory,
                       const DownloadProgressHandler &progressHandler, const HubLoad &hubLoad)
    : config_(config), audioConverter_(std::make_unique<AudioConverter>()),
      memoryOptimizer_(std::make_unique<ANEMemoryOptimizer>()) {
    const auto start = Clock::now();
    loadUnifiedModel(modelDirectory, progressHandler, hubLoad);
    logger_.info("VAD system initialized in " + platform::formatFixed(secondsSince(start), 2) + "s");
}

// Defined here because the header only forward-declares the converter and the optimizer, and
// unique_ptr needs complete types to destroy them.
VadManager::~VadManager() = default;

VadManager::HubLoad VadManager::hubLoad() {
    return [](const Repo &repo, const std::vector<std::string> &modelNames, const std::filesystem::path &modelsFolder,
              platform::ml::MLComputeUnits computeUnits, const DownloadProgressHandler &progressHandler) {
        LoadedModels models;
        // The map returned by the loader lives until the loop ends, so its models can be moved out
        // into the shared, read-only pointers of the result.
        for (auto &[name, model] : ModelHub::loadModels(repo, modelNames, modelsFolder, computeUnits, std::nullopt,
                                                        DownloadConfig::defaultConfig(), progressHandler))
            models.emplace(name, std::move(model));
        return models;
    };
}

std::filesystem::path VadManager::modelsFolder(const std::optional<std::filesystem::path> &baseDirectory) {
    // A base of "/data" gives "/data/Models". The default base is worked out even when a directory
    // is given, since value_or evaluates its argument first.
    return baseDirectory.value_or(defaultBaseDirectory()) / "Models";
}

// Steps up one level so that modelsFolder can append "Models" to default and given bases alike.
std::filesystem::path VadManager::defaultBaseDirectory() {
    // The model store's root is <base>/Models.
    return MLModelConfigurationUtils::defaultModelsDirectory().parent_path();
}

void VadManager::loadUnifiedModel(const std::optional<std::filesystem::path> &baseDirectory,
                                  const DownloadProgressHandler &progressHandler, const HubLoad &hubLoad) {
    const std::string file(ModelNames::VAD::sileroVadFile);
    const auto loaded = hubLoad(Repo::vad, {file}, modelsFolder(baseDirectory), config_.computeUnits, progressHandler);
    const auto found = loaded.find(file);
    // A loader may leave the file out or map it to a null pointer; both count as a failed load, so
    // vadModel_ is never set to null here.
    if (found == loaded.end() || !found->second) {
        logger_.error("Failed to load VAD model from downloaded models");
        throw VadError::modelLoadingFailed();
    }
    vadModel_ = found->second;
    logger_.info("VAD model loaded successfully");
}

bool VadManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return vadModel_ != nullptr;
}

std::vector<VadResult> VadManager::process(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    return processAudioSamples(samples);
}

std::vector<VadResult> VadManager::process(const std::filesystem::path &audioFile) {
    // Conversion happens before the lock is taken, so other callers wait only for the model run
    // and not for the reading of the file.
    const auto samples = audioConverter_->resampleAudioFile(audioFile);
    std::lock_guard lock(mutex_);
    return processAudioSamples(samples);
}

std::vector<VadResult> VadManager::process(const platform::audio::AudioPCMBuffer &buffer) {
    // A buffer already in the converter's target format skips conversion and only has its samples
    // copied out.
    const auto samples = audioConverter_->isTargetFormat(buffer.format())
                             ? AudioConverter::extractFloatArray(buffer)
                             : audioConverter_->convertBuffer(buffer, audioConverter_->targetFormat());
    std::lock_guard lock(mutex_);
    return processAudioSamples(samples);
}

// Takes the lock itself and the mutex is not recursive, so code that already holds it must call
// processChunkLocked instead.
VadResult VadManager::processChunk(std::span<const float> block, const std::optional<VadState> &inputState) {
    std::lock_guard lock(mutex_);
    return processChunkLocked(block, inputState);
}

// The caller must hold the lock. Empty input gives no results and does not reach the model, so it
// does not throw even when there is none.
std::vector<VadResult> VadManager::processAudioSamples(std::span<const float> samples) {
    std::vector<VadResult> results;
    if (samples.empty())
        return results;
    // Rounds up to count a partial last block: 10,000 samples give (10,000 + 4,095) / 4,096 = 3
    // blocks, of 4,096, 4,096 and 1,808 samples.
    results.reserve((samples.size() + chunkSize - 1) / chunkSize);
    VadState state = VadState::initial();
    for (std::size_t offset = 0; offset < samples.size(); offset += chunkSize) {
        const auto length = std::min<std::size_t>(chunkSize, samples.size() - offset);
        results.push_back(processChunkLocked(samples.subspan(offset, length), state));
        // Blocks must run in order because each one depends on the memories and context left by
        // the one before.
        state = results.back().outputState;
    }
    return results;
}

// The caller must hold the lock. The manager keeps no stream state of its own: all that the next
// block needs is in the result's outputState, so several streams can share one manager if each
// passes its own state.
VadResult VadManager::processChunkLocked(std::span<const float> block, const std::optional<VadState> &inputState) {
    if (!vadModel_)
        throw VadError::notInitialized();
    const auto start = Clock::now();
    const VadState &state = inputState ? *inputState : VadState::initial();
    const std::vector<float> fitted = fittedBlock(block);
    auto output = processUnifiedModel(fitted, state);

    VadResult result;
    result.probability = output.probability;
    // Each block is judged alone against an inclusive threshold; minimum durations and the lower
    // silence threshold play no part here.
    result.isVoiceActive = output.probability >= config_.defaultThreshold;
    result.outputState.hiddenState = std::move(output.hiddenState);
    result.outputState.cellState = std::move(output.cellState);
    // Taken from the fitted block, so after a short block the context can contain repeats of its
    // last sample. Fitting also ensures there are enough samples to step back over.
    result.outputState.context.assign(fitted.end() - VadState::contextLength, fitted.end());
    result.processingTime = secondsSince(start);
    return result;
}

// Runs the model once. The caller must hold the lock, since the input arrays are filled and read
// here and the next block uses them again.
VadManager::BlockOutput VadManager::processUnifiedModel(std::span<const float> block, const VadState &state) {
    // Logs and returns the error instead of throwing it, so the throw stays visible at each check.
    const auto missing = [this](const char *logged, const char *message) {
        logger_.error(logged);
        return VadError::modelProcessingFailed(message);
    };
    // The 128 leading values of a state output; fewer would leave the next block's state undefined.
    const auto stateValues = [](const MLMultiArray &array, const char *name) {
        if (array.count() < kStateSize)
            throw VadError::modelProcessingFailed(std::string(name) + " output has " + std::to_string(array.count()) +
                                                  " values, expected " + std::to_string(kStateSize));
        auto values = array.toFloats();
        // Only ever meant to shorten, hence the count check above: resize would fill a short
        // output with zeros and hide the fault.
        values.resize(static_cast<std::size_t>(kStateSize));
        return values;
    };
    try {
        auto audio =
            memoryOptimizer_->getPooledBuffer("vad_audio_input", {1, kInputLength}, MLMultiArrayDataType::float32);
        auto hidden =
            memoryOptimizer_->getPooledBuffer("vad_hidden_state", {1, kStateSize}, MLMultiArrayDataType::float32);
        auto cell = memoryOptimizer_->getPooledBuffer("vad_cell_state", {1, kStateSize}, MLMultiArrayDataType::float32);

        // Limits each copy to the length of its destination. A state vector that is shorter, or
        // empty, leaves zeros in the rest of the array.
        const auto leading = [](const std::vector<float> &values, std::size_t most) {
            return std::span<const float>(values.data(), std::min(values.size(), most));
        };
        // Zero everything, then lay the context and the block (and the two memories) over it.
        memoryOptimizer_->optimizedCopy(leading(state.context, VadState::contextLength), audio, 0, true);
        // Has to follow the context copy, which clears the whole array and would wipe out a block
        // written earlier. The offset puts the block right behind the context.
        memoryOptimizer_->optimizedCopy(block.first(std::min<std::size_t>(block.size(), chunkSize)), audio,
                                        static_cast<std::int64_t>(VadState::contextLength));
        memoryOptimizer_->optimizedCopy(leading(state.hiddenState, VadState::stateSize), hidden, 0, true);
        memoryOptimizer_->optimizedCopy(leading(state.cellState, VadState::stateSize), cell, 0, true);

        const platform::ml::MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{
            {"audio_input", audio}, {"hidden_state", hidden}, {"cell_state", cell}});
        const auto outputs = vadModel_->prediction(input);

        // If the exact name is absent, a name such as "VAD_Output_1" still matches, because it
        // contains "vad_output" once lower-cased.
        const auto probability = featureValue(*outputs, {"vad_output"});
        // An array without values counts as missing, because value(0) is read below.
        if (!probability || probability->count() < 1)
            throw missing("No vad output found", "No VAD output");
        const auto newHidden = featureValue(*outputs, {"new_hidden_state"});
        if (!newHidden)
            throw missing("No new hidden state output found", "No new hidden state output");
        const auto newCell = featureValue(*outputs, {"new_cell_state"});
        if (!newCell)
            throw missing("No new cell state output found", "No new cell state output");
        // Only the first value of the probability output is used; both memories are checked for
        // length before they are returned.
        return {static_cast<float>(probability->value(0)), stateValues(*newHidden, "New hidden state"),
                stateValues(*newCell, "New cell state")};
    } catch (const std::exception &error) {
        // Standard exceptions from the steps above, including those of the prediction itself,
        // leave as modelProcessingFailed with the original text. The caller's state is only read,
        // so the same block can be tried again with it.
        logger_.error(std::string("Model processing failed: ") + error.what());
        throw VadError::modelProcessingFailed(error.what());
    }
}

} // namespace sonvale
