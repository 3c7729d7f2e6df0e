#pragma once

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneVariant.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneComputeUnits.hpp"
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneVersion.hpp"
#include "platform/core/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

class KokoroAneEnglishPhonemizer;
class KokoroAneError;
class KokoroAneModelStore;
class LexiconAssetCache;
class MandarinCustomLexicon;
struct KokoroAneSynthesisResult;

// The entry point of the Kokoro engine for one language variant: text through the variant's front end
// to a phoneme string, cut into chunks of at most 510 phonemes, each chunk through the back-end its model
// store was built for, the chunks' audio joined without pauses. Speaks 24 kHz mono.
//
// The manager's own state (default voice, custom lexicon, the cached English phonemizer) is guarded by a
// lock that is never held while it waits on the store, a download or a model, so calls may overlap; the
// store and the shared models serialize themselves. Long operations take a cancellation token.
class KokoroAneManager {
public:
    // What the front end makes of a text: the normalized text (none when the text was taken as phonemes)
    // and the phoneme string.
    struct Frontend {
        std::optional<std::string> normalizedText;
        std::string phonemes;
    };

    // Without `defaultVoice` the variant's default voice speaks. A given `modelStore` keeps its own
    // directory, compute units, variant and back-end; otherwise a store is made from the arguments.
    explicit KokoroAneManager(KokoroAneVariant variant, std::optional<std::string> defaultVoice = std::nullopt,
                              std::optional<std::filesystem::path> directory = std::nullopt,
                              std::optional<KokoroAneComputeUnits> computeUnits = std::nullopt,
                              std::shared_ptr<KokoroAneModelStore> modelStore = nullptr,
                              KokoroAneVersion version = KokoroAneVersion::legacy);
    ~KokoroAneManager();
    KokoroAneManager(const KokoroAneManager &) = delete;
    KokoroAneManager &operator=(const KokoroAneManager &) = delete;

    KokoroAneVariant variant() const noexcept { return variant_; }
    const std::shared_ptr<KokoroAneModelStore> &store() const noexcept { return store_; }

    // Loads the store, prepares the variant's front end and then the given voices, in order; the first
    // failure is thrown. Warns on OS builds with a known crash in synthesis and goes on.
    void initialize(const std::optional<std::vector<std::string>> &preloadVoices = std::nullopt,
                    const platform::CancellationToken &cancellation = {});
    bool isAvailable() const;

    // Not checked here: an unknown voice fails at the next synthesis.
    void setDefaultVoice(std::string voice);
    std::string defaultVoice() const;
    // The Mandarin readings the store's converter looks up first, now and after a cleanup.
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
    // Word -> phoneme string overrides for every English phonemizer built from now on.
    void setEnglishCustomLexicon(std::map<std::string, std::string> lexicon);

    // WAV bytes (16-bit mono at the result's rate, not normalized) of synthesizeDetailed(). Throws
    // KokoroAneError::audioConversionFailed when the conversion fails.
    //
    // Every synthesis refuses a speed outside [0.05, 65504] (below it even one phoneme can pass the
    // model's frame cap; above it the half-precision input is infinite) and text or phonemes with nothing
    // the voice can speak or that is not UTF-8 (KokoroAneError::inputProcessingFailed, before any acoustic
    // model runs), and audio with a NaN or an infinity (nonFiniteModelOutput). A chunk whose speech would
    // pass the model's frame cap is spoken in parts. A cleanup() on another thread that releases the
    // models under a synthesis ends it with CancellationError.
    std::vector<std::uint8_t> synthesize(std::string_view text, const std::optional<std::string> &voice = std::nullopt,
                                         float speed = 1.0f, const platform::CancellationToken &cancellation = {});
    // The joined result of every chunk; it reports the front end's normalized text and whole phoneme
    // string. A cancellation is checked before each chunk; nothing of a cancelled synthesis is returned.
    KokoroAneSynthesisResult synthesizeDetailed(std::string_view text,
                                                const std::optional<std::string> &voice = std::nullopt,
                                                float speed = 1.0f,
                                                const platform::CancellationToken &cancellation = {});

    // Caller-made phonemes run as one chunk (spoken in parts only past the frame cap): more than 510
    // scalars fail with phonemeSequenceTooLong.
    std::vector<std::uint8_t> synthesizeFromPhonemes(std::string_view phonemes,
                                                     const std::optional<std::string> &voice = std::nullopt,
                                                     float speed = 1.0f,
                                                     const platform::CancellationToken &cancellation = {});
    KokoroAneSynthesisResult synthesizeFromPhonemesDetailed(std::string_view phonemes,
                                                            const std::optional<std::string> &voice = std::nullopt,
                                                            float speed = 1.0f,
                                                            const platform::CancellationToken &cancellation = {});

    // The front end of the manager's variant.
    Frontend resolveFrontend(std::string_view text, const platform::CancellationToken &cancellation = {});
    std::string phonemes(std::string_view text, const platform::CancellationToken &cancellation = {});
    // The English front end's phonemes whatever the variant, after prepareEnglishFrontend().
    std::string englishPhonemes(std::string_view text, const platform::CancellationToken &cancellation = {});
    // Fetches and loads the English neural model and fetches the English lexicon, once.
    void prepareEnglishFrontend(const platform::CancellationToken &cancellation = {});
    // The cached English phonemizer, or a new one. Without the store's vocabulary or the lexicon it gives
    // one that leans on the neural model and is not cached, so the next call tries again.
    std::shared_ptr<const KokoroAneEnglishPhonemizer>
    ensureEnglishPhonemizer(const platform::CancellationToken &cancellation = {});

    // True for non-empty text made only of ASCII letters and marks, Latin letters with diacritics, IPA
    // and phonetic symbols, combining marks, Greek and typographic punctuation: a ready phoneme string
    // (or romaji), which the Japanese front end passes through. Digits and Japanese script make it false.
    static bool looksLikePrecomputedJapaneseIPA(std::string_view text);

    // The phonemes when they hold at least one letter; otherwise throws
    // KokoroAneError::inputProcessingFailed quoting `text`, the input as the caller gave it.
    static std::string nonEmpty(std::string phonemes, std::string_view text);

    // Releases the models and the cached phonemizer; the next synthesis loads again.
    void cleanup();

private:
    // Throws KokoroAneError::inputProcessingFailed ("text is not valid UTF-8: 0xFF at byte offset 3") for
    // text or phonemes that are not UTF-8, which a front end or the vocabulary would mend or drop.
    static void requireUtf8(std::string_view text);
    // Throws KokoroAneError::inputProcessingFailed when the phonemes hold no letter the vocabulary knows:
    // nothing this language's voice can speak (the two boundary ids alone would give silence).
    void requireSpeakable(const std::string &phonemes, std::string_view text,
                          const platform::CancellationToken &cancellation);
    // runChain(), speaking a chunk whose audio would pass the model's frame cap in parts.
    KokoroAneSynthesisResult runChainWithinFrameCap(const std::string &phonemes,
                                                    const std::optional<std::string> &normalizedText,
                                                    const std::optional<std::string> &voice, float speed,
                                                    const platform::CancellationToken &cancellation);
    // Throws CancellationError when `error` is a model missing because cleanup() ran since the store
    // counted `cleanups` cleanups; otherwise returns, leaving `error` to its caller.
    void throwIfReleasedSince(std::uint64_t cleanups, const KokoroAneError &error) const;
    KokoroAneSynthesisResult runChain(const std::string &phonemes, const std::optional<std::string> &normalizedText,
                                      const std::optional<std::string> &voice, float speed,
                                      const platform::CancellationToken &cancellation);
    Frontend resolveEnglish(std::string_view text, const platform::CancellationToken &cancellation);
    Frontend resolveSpanish(std::string_view text, const platform::CancellationToken &cancellation);
    Frontend resolveFrench(std::string_view text, const platform::CancellationToken &cancellation);
    Frontend resolveMandarin(std::string_view text, const platform::CancellationToken &cancellation);
    Frontend resolveJapanese(std::string_view text, const platform::CancellationToken &cancellation);
    // Fetches the English neural model's files and loads the model, once.
    void prepareNeuralG2P(const platform::CancellationToken &cancellation);
    std::vector<std::uint8_t> wavData(const KokoroAneSynthesisResult &result) const;
    void warnAboutKnownOsCrash() const;

    const KokoroAneVariant variant_;
    const std::shared_ptr<KokoroAneModelStore> store_;
    const std::unique_ptr<LexiconAssetCache> englishLexiconCache_;
    const AppLogger logger_{"KokoroAneManager"};

    mutable std::mutex mutex_;
    std::string defaultVoice_;
    std::map<std::string, std::string> englishCustomLexicon_;
    std::shared_ptr<const KokoroAneEnglishPhonemizer> englishPhonemizer_;
    // Bumped whenever the cached phonemizer is dropped, so a build that began before keeps out of the cache.
    std::uint64_t phonemizerGeneration_ = 0;
    bool englishFrontendReady_ = false;
    bool neuralG2PReady_ = false; // the English neural model's files fetched and the model loaded
};

} // namespace sonvale
