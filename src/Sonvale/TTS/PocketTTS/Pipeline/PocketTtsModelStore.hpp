#pragma once

#include "Sonvale/PocketTtsModelPlacement.hpp"
#include "Sonvale/PocketTtsPrecision.hpp"
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.hpp"
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsStateModels.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTtsComputeUnits.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "platform/core/CancellationToken.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace sonvale {

class PocketTtsCacheReserve;

namespace platform::ml {
class Model;
struct MLModelConfiguration;
} // namespace platform::ml

// Everything PocketTTS loads for one language pack: the placement's compiled models, the tensor names
// found on them, the constants, the voices asked for so far, and the Mimi encoder and speaker
// projection used for cloning. Missing files are downloaded first. Operations run one at a time; the
// store counts as loaded only once a whole load has succeeded.
class PocketTtsModelStore {
public:
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;
    // Opens a compiled model folder with a configuration (function name, compute units).
    using ModelLoader =
        std::function<ModelPointer(const std::filesystem::path &folder, const platform::ml::MLModelConfiguration &)>;

    // Major version of the operating-system platform. Linux's runtime has model states and multifunction
    // models, so it counts as new enough for the stateful placement; tests set an older one.
    static int platformMajorVersion();
    static void setPlatformMajorVersion(std::optional<int> version);

    PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                        PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                        PocketTtsComputeUnits computeUnits, ModelLoader loader = {});
    ~PocketTtsModelStore();

    PocketTtsLanguage language() const noexcept { return language_; }
    PocketTtsPrecision precision() const noexcept { return precision_; }
    PocketTtsModelPlacement placement() const noexcept { return placement_; }
    const PocketTtsComputeUnits &computeUnits() const noexcept { return computeUnits_; }

    void loadIfNeeded(const platform::CancellationToken &cancellation = {});

    ModelPointer condStep() const;
    ModelPointer condPrefill() const;
    ModelPointer flowlmStep() const;
    ModelPointer flowDecoder() const;
    ModelPointer mimiDecoder() const;
    bool hasCondPrefill() const;
    PocketTtsConstantsBundle constants() const;
    // The language folder.
    std::filesystem::path repoDir() const;
    PocketTtsStateModels stateModels() const;
    PocketTtsLayerKeys condStepLayerKeys() const;
    std::optional<PocketTtsLayerKeys> condPrefillStepLayerKeys() const;
    PocketTtsLayerKeys flowLMStepLayerKeys() const;
    PocketTtsMimiKeys mimiDecoderKeys() const;

    // The named voice, read (or fetched) once and then kept.
    PocketTtsVoiceData voiceData(const std::string &name, const platform::CancellationToken &cancellation = {});

    void loadMimiEncoderIfNeeded(const platform::CancellationToken &cancellation = {});
    ModelPointer mimiEncoder() const;
    bool isMimiEncoderAvailable() const;
    PocketTtsVoiceData cloneVoice(const std::filesystem::path &audioFile);
    PocketTtsVoiceData cloneVoice(std::span<const float> samples);

    // The key-value cache kept for the next synthesis (made by a load of the `gpu` or `ane` placement).
    std::shared_ptr<PocketTtsCacheReserve> cacheReserve() const { return cacheReserve_; }

private:
    struct Loaded;

    const PocketTtsLanguage language_;
    const std::optional<std::filesystem::path> directory_;
    const PocketTtsPrecision precision_;
    const PocketTtsModelPlacement placement_;
    const PocketTtsComputeUnits computeUnits_;
    const ModelLoader loader_;

    mutable std::mutex mutex_;
    std::unique_ptr<Loaded> loaded_;
    std::optional<std::filesystem::path> languageRoot_;
    std::map<std::string, PocketTtsVoiceData> voiceCache_;
    ModelPointer mimiEncoder_;
    bool mimiEncoderIsPackLocal_ = false;
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> speakerProjection_;
    const std::shared_ptr<PocketTtsCacheReserve> cacheReserve_;

    std::unique_ptr<Loaded> loadPlacementModels(const std::filesystem::path &languageRoot) const;
    std::unique_ptr<Loaded> loadStatePipeline(const std::filesystem::path &languageRoot) const;
    ModelPointer load(const std::filesystem::path &folder, platform::ml::MLComputeUnits units,
                      const std::optional<std::string> &function = std::nullopt) const;
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> loadSpeakerProjection();
    PocketTtsVoiceData clone(std::span<const float> samples);
    const Loaded &requireLoaded() const;
};

} // namespace sonvale
