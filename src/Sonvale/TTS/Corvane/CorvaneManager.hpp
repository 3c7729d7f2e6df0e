#pragma once

#include "Sonvale/TTS/Corvane/Assets/CorvaneModelStore.hpp"
#include "Sonvale/TTS/Corvane/CorvaneVariant.hpp"
#include "Sonvale/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "platform/core/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

class CorvaneSynthesizer;

// The Corvane engine for callers: a small English text-to-speech engine at 24 kHz. Loads a variant's
// models and the English front end (the StyleTTS2 phonemizer over the shared lexicon and
// grapheme-to-phoneme model), cuts phoneme text into chunks of at most 240 characters, speaks chunk i with
// the seed + i and joins the chunks with pauses chosen by the mark that ends the previous chunk. A front
// end that cannot be loaded does not fail initialization: text then goes to the phonemizer's own
// fallbacks. Operations run one at a time, except that a synthesis runs on its own copies of the parts
// and lets other calls in.
class CorvaneManager {
public:
    // What tests replace: the model loader, the English asset fetch (returns the folder holding the
    // lexicon), the shared grapheme-to-phoneme model's load and the phonemizer's word transcriber.
    struct Dependencies {
        CorvaneModelStore::ModelLoader modelLoader;
        std::function<std::filesystem::path(const std::optional<std::filesystem::path> &directory,
                                            const platform::CancellationToken &)>
            fetchEnglishAssets;
        std::function<void()> loadG2PModel;
        StyleTTS2Phonemizer::WordTranscriber transcriber;
    };

    // Nothing loaded. Without a directory the models and English assets live in the synthesis cache's
    // "Models".
    CorvaneManager(CorvaneVariant variant, std::optional<std::filesystem::path> directory,
                   platform::ml::MLComputeUnits computeUnits, float noiseScale, float speed,
                   Dependencies dependencies = {});
    ~CorvaneManager();
    CorvaneManager(const CorvaneManager &) = delete;
    CorvaneManager &operator=(const CorvaneManager &) = delete;

    // An initialized manager with the default noise scale (0.667) and speed (1.0).
    static std::unique_ptr<CorvaneManager> downloadAndCreate(CorvaneVariant variant,
                                                             std::optional<std::filesystem::path> directory,
                                                             platform::ml::MLComputeUnits computeUnits,
                                                             const platform::CancellationToken &cancellation = {});

    // The shared English assets a Corvane front end needs: the grapheme-to-phoneme models in the given
    // root and in the default one (the shared model always reads the default root), and the lexicon.
    // Returns the folder holding "us_lexicon_cache.json". Download failures are thrown.
    static std::filesystem::path ensureEnglishAssets(const std::optional<std::filesystem::path> &directory,
                                                     const platform::CancellationToken &cancellation = {});

    int sampleRate() const noexcept;
    bool isAvailable() const;
    float noiseScale() const noexcept { return noiseScale_; }
    float speed() const noexcept { return speed_; }

    // Loads the store (its failures are thrown and leave the manager uninitialized), then the front end
    // (its failures are logged and leave an empty-lexicon phonemizer). Returns at once when initialized.
    void initialize(const platform::CancellationToken &cancellation = {});

    // English text through the front end, then as synthesize(ipa). CorvaneError::notInitialized before
    // initialize(); a phonemizer failure is CorvaneError::phonemizationFailed.
    std::vector<float> synthesize(std::string_view text, std::uint64_t noiseSeed,
                                  const platform::CancellationToken &cancellation = {});
    // IPA text, chunked and spoken chunk by chunk; cancellation is checked between chunks. Throws
    // CorvaneError: notInitialized, inputProcessingFailed for a speed outside 0.25..4 or a noise scale
    // outside 0..2 (before any model runs; also on the text road), "text is not valid UTF-8: <location>"
    // (on both roads, before any model runs), "no speakable phonemes in input", "synthesis produced no
    // audio", predictionFailed for non-finite audio (never returned), and the
    // synthesizer's errors unchanged.
    std::vector<float> synthesizeIpa(std::string_view ipa, std::uint64_t noiseSeed,
                                     const platform::CancellationToken &cancellation = {});

    // Drops the models and the front end; a later initialize() builds them again.
    void cleanup();

    // Zero samples after a chunk, by its last character once blanks are trimmed: "?" 6720, "!" 5760,
    // "." 5280, ";" 3840, ":" 3120, "," 2160, anything else 1920.
    static std::size_t pauseSamples(std::string_view chunk);

private:
    void loadFrontEnd(const platform::CancellationToken &cancellation);
    void checkSettings() const;

    const CorvaneVariant variant_;
    const std::optional<std::filesystem::path> directory_;
    const platform::ml::MLComputeUnits computeUnits_;
    const float noiseScale_;
    const float speed_;
    const Dependencies dependencies_;

    mutable std::mutex mutex_;
    std::shared_ptr<CorvaneModelStore> store_;
    std::shared_ptr<const CorvaneSynthesizer> synthesizer_;
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer_;
};

} // namespace sonvale
