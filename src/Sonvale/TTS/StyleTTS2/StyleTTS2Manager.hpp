#pragma once

#include "Sonvale/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "Sonvale/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "Sonvale/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "platform/core/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

class StyleTTS2MelExtractor;
class StyleTTS2Synthesizer;

// The StyleTTS2 engine: speech in the voice and manner of a reference recording, from English text, IPA
// phonemes or token ids, as mono 24 kHz floats. initialize() downloads and loads the stages and the English
// front end; long phoneme strings are cut into chunks that fit the largest token bucket and their audio
// joined end to end. Operations run one at a time.
class StyleTTS2Manager {
public:
    // What the engine reaches outside itself, replaceable for tests: how stage folders are opened, how the
    // shared English G2P model is loaded, and which model transcribes words no lexicon knows.
    struct Dependencies {
        StyleTTS2ModelStore::ModelLoader modelLoader;
        std::function<void()> loadG2PModel;
        StyleTTS2Phonemizer::WordTranscriber transcriber;
    };

    struct ReferenceMel {
        std::vector<float> mel; // 80 × frames, band by band
        int frames = 0;
    };

    // Nothing loaded. Without a directory the models live in the synthesis cache's "Models".
    StyleTTS2Manager(std::optional<std::filesystem::path> directory, platform::ml::MLComputeUnits computeUnits,
                     Dependencies dependencies = {});
    ~StyleTTS2Manager();
    StyleTTS2Manager(const StyleTTS2Manager &) = delete;
    StyleTTS2Manager &operator=(const StyleTTS2Manager &) = delete;

    // A manager on `cacheDirectory` whose initialize() has completed.
    static std::unique_ptr<StyleTTS2Manager> downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                                                               platform::ml::MLComputeUnits computeUnits,
                                                               const platform::CancellationToken &cancellation = {});

    bool isAvailable() const;

    // Downloads what is missing and loads the stages, the G2P model, the lexicon (a lexicon that cannot be
    // loaded only warns) and the front end. Returns at once when ready; download and load errors pass
    // through and leave the manager not ready.
    void initialize(const platform::CancellationToken &cancellation = {});

    // English text, phonemized and cut into chunks of at most 255 characters. Text or IPA with no letter
    // to speak is refused with phonemizationFailed ("(empty input)" for blank text) before any stage runs,
    // and so is text that is not UTF-8 ("text is not valid UTF-8: 0xFF at byte offset 3").
    // On every path a style weight (alpha, beta) outside 0..1 is refused with invalidSetting before any
    // model runs.
    std::vector<float> synthesize(std::string_view text, const std::filesystem::path &referenceAudio,
                                  float alpha = StyleTTS2Constants::defaultAlpha,
                                  float beta = StyleTTS2Constants::defaultBeta, std::uint64_t noiseSeed = 0,
                                  const platform::CancellationToken &cancellation = {});
    // An IPA string, encoded whole with the pad id in front (no chunking).
    std::vector<float> synthesizeIpa(std::string_view ipa, const std::filesystem::path &referenceAudio,
                                     float alpha = StyleTTS2Constants::defaultAlpha,
                                     float beta = StyleTTS2Constants::defaultBeta, std::uint64_t noiseSeed = 0,
                                     const platform::CancellationToken &cancellation = {});
    // Token ids as they are (no pad id added).
    std::vector<float> synthesize(std::span<const std::int32_t> tokenIds, const std::filesystem::path &referenceAudio,
                                  float alpha = StyleTTS2Constants::defaultAlpha,
                                  float beta = StyleTTS2Constants::defaultBeta, std::uint64_t noiseSeed = 0,
                                  const platform::CancellationToken &cancellation = {});
    // Token ids and a reference log-mel of 80 × frames values, handed to the synthesizer unchanged.
    std::vector<float> synthesize(std::span<const std::int32_t> tokenIds, std::span<const float> referenceMel,
                                  std::int64_t referenceMelFrames, float alpha = StyleTTS2Constants::defaultAlpha,
                                  float beta = StyleTTS2Constants::defaultBeta, std::uint64_t noiseSeed = 0,
                                  const platform::CancellationToken &cancellation = {});

    // The log-mel of an audio file after conversion to mono 24 kHz.
    ReferenceMel referenceMel(const std::filesystem::path &audioFile) const;

    // Unloads the stages and drops the front end; initialize() makes the manager ready again.
    void cleanup();

private:
    // The parts one synthesis uses, taken together so that a cleanup meanwhile does not pull them away.
    struct Parts {
        std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
        std::shared_ptr<const StyleTTS2MelExtractor> melExtractor;
        std::shared_ptr<const StyleTTS2Synthesizer> synthesizer;
    };
    Parts parts() const;
    // Throws phonemizationFailed for text that is not UTF-8 or is blank.
    static void requireText(std::string_view text);
    // The phonemes when they hold a letter; otherwise throws phonemizationFailed quoting `text`.
    static std::string speakable(std::string phonemes, std::string_view text);
    static ReferenceMel usableReferenceMel(const StyleTTS2MelExtractor &extractor, const std::filesystem::path &file);
    static std::vector<float> loadReferenceAudio(const std::filesystem::path &file);
    void ensureG2PAssets(const platform::CancellationToken &cancellation) const;
    std::vector<float> synthesizeEncoded(std::span<const std::int32_t> ids, const std::filesystem::path &referenceAudio,
                                         float alpha, float beta, std::uint64_t noiseSeed,
                                         const platform::CancellationToken &cancellation);

    const std::optional<std::filesystem::path> directory_;
    const platform::ml::MLComputeUnits computeUnits_;
    const Dependencies dependencies_;

    mutable std::mutex mutex_;
    std::shared_ptr<StyleTTS2ModelStore> store_;
    Parts parts_;
};

} // namespace sonvale
