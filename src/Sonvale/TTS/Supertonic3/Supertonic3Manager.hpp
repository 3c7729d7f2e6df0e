#pragma once

#include "Sonvale/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "Sonvale/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3VectorEstimator.hpp"
#include "platform/core/CancellationToken.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

class Supertonic3Synthesizer;
struct Supertonic3VoiceStyle;

// The Supertonic-3 engine: speech in 32 languages and ten preset voices, as mono floats at the model's
// sample rate (44.1 kHz). initialize() downloads and loads the models and the unicode indexer; a text is
// cut into chunks by its language's limit (57 characters for Korean and Japanese, 70 otherwise), each
// chunk synthesized in turn and the chunks joined with short silences. Operations run one at a time; a
// synthesis keeps the synthesizer it started with, so a cleanup meanwhile makes its later chunks fail with
// notInitialized.
class Supertonic3Manager {
public:
    // What the engine reaches outside itself, replaceable for tests: how model folders are opened and
    // where the latent noise comes from.
    struct Dependencies {
        Supertonic3ModelStore::ModelLoader modelLoader;
        Supertonic3LatentSampler::UniformSource uniform;
    };

    struct Result {
        std::vector<float> samples;
        float duration = 0; // the chunks' predicted durations plus the inserted pauses, in seconds
    };

    // Nothing loaded. Without a directory the models live in the synthesis cache's "Models".
    Supertonic3Manager(std::optional<std::filesystem::path> directory, platform::ml::MLComputeUnits computeUnits,
                       Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultChoice(),
                       Dependencies dependencies = {});
    ~Supertonic3Manager();
    Supertonic3Manager(const Supertonic3Manager &) = delete;
    Supertonic3Manager &operator=(const Supertonic3Manager &) = delete;

    // A manager on `cacheDirectory` whose initialize() has completed.
    static std::unique_ptr<Supertonic3Manager>
    downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory, platform::ml::MLComputeUnits computeUnits,
                      Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultChoice(),
                      const platform::CancellationToken &cancellation = {});

    bool isAvailable() const;

    // Downloads what is missing, loads the models and the unicode indexer. Returns at once when ready;
    // failures pass through (an indexer that cannot be read or decoded is
    // Supertonic3Error::unicodeIndexerLoadFailed) and leave the manager not ready.
    void initialize(const platform::CancellationToken &cancellation = {});

    // Blank text is emptyText, text that is not UTF-8 invalidSetting ("Supertonic3 text must be valid
    // UTF-8, got 0xFF at byte offset 3") before any model runs, and a language outside the available codes
    // unsupportedLanguage (when the first chunk is encoded). A negative step count, a speed that is not
    // finite or above 4 and a silence that is negative, not finite or longer than ten minutes are
    // invalidSetting before any model runs; a silence of 0 joins the chunks without a gap.
    Result synthesize(std::string_view text, const std::string &language, const Supertonic3VoiceStyle &style,
                      int totalSteps = Supertonic3Constants::defaultTotalSteps,
                      float speed = Supertonic3Constants::defaultSpeed,
                      float silenceDuration = Supertonic3Constants::defaultSilenceDuration,
                      const platform::CancellationToken &cancellation = {});

    // Unloads the models; initialize() makes the manager ready again.
    void cleanup();

private:
    std::shared_ptr<const Supertonic3Synthesizer> synthesizer() const;

    const std::optional<std::filesystem::path> directory_;
    const platform::ml::MLComputeUnits computeUnits_;
    const Supertonic3VectorEstimator vectorEstimator_;
    const Dependencies dependencies_;

    mutable std::mutex mutex_;
    std::shared_ptr<Supertonic3ModelStore> store_;
    std::shared_ptr<const Supertonic3Synthesizer> synthesizer_;
};

} // namespace sonvale
