#pragma once

#include "Sonvale/TTS/Varnel/Assets/VarnelModelStore.hpp"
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

class AppLogger;
class KokoroAneEnglishPhonemizer;
class LexiconAssetCache;

// The Varnel engine's entry point: English text to 24 kHz speech in one fixed voice. Text is split into
// sentences, each normalized and phonemized by Kokoro's English phonemizer over the shared lexicon (the
// neural grapheme-to-phoneme model for words it lacks), cut into chunks of at most 510 symbols and
// spoken chunk by chunk; the chunks' audio is joined without gaps. Chunk i of a call draws its noise
// from seed + i. Syntheses run one at a time.
class VarnelManager {
public:
    static constexpr int sampleRate = 24000;

    // What tests replace; each defaults to the real thing.
    struct Seams {
        // The store's model loader.
        VarnelModelStore::ModelLoader loader;
        // Readies the English grapheme-to-phoneme assets and model (the hub download into the default
        // models folder, then the shared model).
        std::function<void(const platform::CancellationToken &)> prepareFrontend;
        // Phonemes of a word that no lexicon holds (the shared grapheme-to-phoneme model).
        std::function<std::optional<std::vector<std::string>>(const std::string &word)> wordFallback;
        // The folder holding "us_lexicon_cache.json", or none when it cannot be had.
        std::function<std::optional<std::filesystem::path>(const platform::CancellationToken &)> lexiconFolder;
    };

    // Nothing is loaded and nothing is read yet.
    VarnelManager(VarnelVariant variant, std::optional<std::filesystem::path> directory,
                  platform::ml::MLComputeUnits computeUnits, Seams seams = {});
    ~VarnelManager();
    VarnelManager(const VarnelManager &) = delete;
    VarnelManager &operator=(const VarnelManager &) = delete;

    // Loads the models (VarnelError::unsupportedComputeUnits for GPU units), then, once per manager, the
    // English front end's assets. Failures pass through.
    void initialize(const platform::CancellationToken &cancellation = {});
    // Whether both models are loaded.
    bool isAvailable() const;

    // English text to samples. Throws VarnelError::notInitialized before initialize() (unless the text
    // has no sentence), inputProcessingFailed("no speakable phonemes in input") when nothing is
    // spoken, CancellationError when cancelled before a sentence's front end, a word sent to the
    // fallback or a chunk, and the front end's and synthesizer's errors. Both roads refuse a speed
    // outside (0, 4] before any model runs (VarnelSynthesizer::checkSpeed), and every road refuses text or
    // phonemes that are not UTF-8 (inputProcessingFailed "text is not valid UTF-8: 0xFF at byte offset 3").
    std::vector<float> synthesize(std::string_view text, float speed, std::uint64_t noiseSeed,
                                  const platform::CancellationToken &cancellation = {});
    // A ready phoneme string of the vocabulary's symbols, chunked and spoken as it is.
    std::vector<float> synthesizePhonemes(std::string_view phonemes, float speed, std::uint64_t noiseSeed,
                                          const platform::CancellationToken &cancellation = {});
    // The phoneme string the text road gives the whole text (no sentence split, no chunking).
    std::string phonemes(std::string_view text, const platform::CancellationToken &cancellation = {});

    // Drops the models, the vocabulary and the phonemizer; the front end stays ready. A text synthesis or
    // phonemes() that finds the vocabulary gone fails: cancelled when this cleanup came during the call,
    // otherwise not initialized until initialize() runs again.
    void cleanup();

    // Sentences of the text: a line end ends one, and so does whitespace after ".", "!", "?" or "…";
    // each is trimmed of blanks, and empty ones are dropped.
    static std::vector<std::string> sentences(std::string_view text);

private:
    const Seams seams_;
    const std::unique_ptr<AppLogger> logger_;
    const std::unique_ptr<VarnelModelStore> store_;
    const std::unique_ptr<LexiconAssetCache> englishLexiconCache_;

    mutable std::mutex mutex_;
    std::shared_ptr<const KokoroAneEnglishPhonemizer> englishPhonemizer_;
    bool englishFrontendReady_ = false;
    std::uint64_t cleanups_ = 0; // cleanup() calls so far
    // Held while chunks are spoken: one synthesis uses the models at a time.
    std::mutex synthesisMutex_;

    bool frontendReady() const;
    std::uint64_t cleanupCount() const;
    // The kept phonemizer or a new one. A vocabulary released by cleanup() is no missing lexicon: a
    // phonemizer without it would drop every pause and known word, so the call fails instead, cancelled
    // when the cleanup came after `cleanups` were counted at its start, otherwise not initialized.
    std::shared_ptr<const KokoroAneEnglishPhonemizer> ensureEnglishPhonemizer(std::uint64_t cleanups,
                                                                              const platform::CancellationToken &);
    // The text road over one stretch of text (no sentence split, no chunking), the cancellation checked
    // before each word sent to the fallback.
    std::string textPhonemes(std::string_view text, std::uint64_t cleanups,
                             const platform::CancellationToken &cancellation);
    std::vector<float> synthesize(const std::vector<std::string> &chunks, float speed, std::uint64_t noiseSeed,
                                  const platform::CancellationToken &cancellation);
};

} // namespace sonvale
