/*
 * Runs a synthesis from text or ready phonemes to audio: the speed is checked, the text becomes a
 * phoneme string, that string must hold something speakable, and then it goes through the model in
 * chunks. synthesizeDetailed() cuts long input, runChainWithinFrameCap() cuts further when the
 * audio would be too long, and runChain() does one model pass. The store owns the models and may
 * be cleaned up from another thread in the middle of a call, so the steps that use it note its
 * cleanup count first and report a model that vanished as a cancellation. The mutex covers just
 * the manager's own settings and cached phonemizer.
 */
#include "Sonvale/TTS/KokoroAne/KokoroAneManager.hpp"

#include "Sonvale/Shared/AudioWAV.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "Sonvale/TTS/Shared/FiniteAudio.hpp"
#include "Sonvale/TTS/Shared/LexiconAssetCache.hpp"
#include "Sonvale/TTS/Shared/PhonemeChunker.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/core/OperatingSystemVersion.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <cmath>

namespace sonvale {

namespace {

// The chunker takes its limit as an int. With the two boundary ids, 510 phonemes fill the model's
// 512 input tokens exactly.
constexpr int kMaxPhonemes = static_cast<int>(KokoroAneConstants::maxPhonemeLength);

// Used when the caller brings no store of its own. The empty ModelLoader stands in its place only
// because the version argument comes after it.
std::shared_ptr<KokoroAneModelStore> storeFor(KokoroAneVariant variant, std::optional<std::filesystem::path> directory,
                                              std::optional<KokoroAneComputeUnits> computeUnits,
                                              KokoroAneVersion version) {
    return std::make_shared<KokoroAneModelStore>(std::move(directory),
                                                 computeUnits.value_or(KokoroAneComputeUnits::defaultUnits()), variant,
                                                 KokoroAneModelStore::ModelLoader{}, version);
}

// The speed divides the predicted durations and reaches the model as a half-precision value: above the
// half-precision range it becomes infinity, and zero, a negative or a non-finite speed leaves no duration
// to predict. At a twentieth of the normal pace one phoneme with its two boundary tokens already takes a
// good part of the model's 2,000 frames: below it even a chunk halved down to single phonemes can pass
// the cap, so such a speed is refused before anything runs.
constexpr float kSlowestSpeed = 0.05f;
// The largest finite half-precision number; the check includes it.
constexpr float kFastestSpeed = 65504.0f;

void checkSpeed(float speed) {
    // Written as a negated range so that NaN is refused too: its comparisons are false, which
    // makes the negation true. Testing for speed below the one bound or above the other would let
    // NaN through. 0.05 passes, 0.04 and infinity throw.
    if (!(speed >= kSlowestSpeed && speed <= kFastestSpeed))
        throw KokoroAneError::inputProcessingFailed(
            "speed must be a number from " + platform::formatNumber(kSlowestSpeed) + " to " +
            platform::formatNumber(kFastestSpeed) + ", got " + platform::formatNumber(speed));
}

// The bytes of a character's first scalar: what the vocabulary is looked up by.
std::string_view firstScalar(std::string_view character) {
    // The character must not be empty, as front() needs a byte. The lead byte tells the length of
    // a UTF-8 scalar: for the bytes C9 91 CC 83, a letter with a combining tilde, 0xC9 is below
    // 0xE0, so the result is C9 91 and the mark is left out.
    const auto lead = static_cast<unsigned char>(character.front());
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The smaller of the two lengths keeps the view inside the character when its bytes end early.
    return character.substr(0, std::min(length, character.size()));
}

} // namespace

// Nothing is loaded here; that waits for initialize() or the first synthesis. A given store should
// be built for the same variant, because the front end and the default voice follow the argument
// while the voices and the vocabulary come from the store.
KokoroAneManager::KokoroAneManager(KokoroAneVariant variant, std::optional<std::string> defaultVoice,
                                   std::optional<std::filesystem::path> directory,
                                   std::optional<KokoroAneComputeUnits> computeUnits,
                                   std::shared_ptr<KokoroAneModelStore> modelStore, KokoroAneVersion version)
    : variant_(variant),
      store_(modelStore ? std::move(modelStore) : storeFor(variant, std::move(directory), computeUnits, version)),
      englishLexiconCache_(std::make_unique<LexiconAssetCache>()),
      defaultVoice_(defaultVoice.value_or(std::string(variant.defaultVoice()))) {}

// Defined here because the header only forward-declares LexiconAssetCache, and the unique_ptr
// needs the complete type to delete it.
KokoroAneManager::~KokoroAneManager() = default;

void KokoroAneManager::warnAboutKnownOsCrash() const {
    const auto system = platform::OperatingSystemVersion::current();
    // Lets through 26.4 and 26.5 with whatever patch number; 26.3, 26.6 and 27.0 return without a
    // warning.
    if (system.majorVersion != 26 || (system.minorVersion != 4 && system.minorVersion != 5))
        return;
    logger_.warning("This OS build has a known Apple BNNS bug that can intermittently crash Kokoro synthesis "
                    "(EXC_BAD_ACCESS in libBNNS) regardless of compute-unit routing. macOS 26.6 fixes it; on iOS "
                    "the 26.6 line still crashes. See Sonvale issue #844.");
}

// Calling this first is optional for synthesis, since requireSpeakable() and runChain() load the
// store themselves; it moves the waiting and the failures to a moment the caller chooses.
void KokoroAneManager::initialize(const std::optional<std::vector<std::string>> &preloadVoices,
                                  const platform::CancellationToken &cancellation) {
    warnAboutKnownOsCrash();
    store_->loadIfNeeded(cancellation);
    if (variant_ == KokoroAneVariant::english)
        prepareEnglishFrontend(cancellation);
    // The returned lexicon is dropped: the call is made for the loading it does ahead of the first
    // text. The same holds for the French pipeline and the voice packs below.
    if (variant_ == KokoroAneVariant::spanish)
        store_->spanishLexicon(cancellation);
    if (variant_ == KokoroAneVariant::french) {
        store_->frenchG2PPipeline(cancellation);
        KokoroAneResourceDownloader::ensureMultilingualG2PAssets(std::nullopt, {}, cancellation);
    }
    // No list and an empty list both preload nothing; runChain() asks the store for its voice in
    // either case.
    if (preloadVoices)
        for (const std::string &voice : *preloadVoices)
            store_->voicePack(voice, cancellation);
}

// Answers for the store alone: true says nothing about the front end or about a particular voice.
bool KokoroAneManager::isAvailable() const {
    return store_->isLoaded();
}

void KokoroAneManager::setDefaultVoice(std::string voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

// Returns a copy made under the lock, so the caller's string is unaffected by a later
// setDefaultVoice().
std::string KokoroAneManager::defaultVoice() const {
    std::lock_guard lock(mutex_);
    return defaultVoice_;
}

// The cached phonemizer was built with the old overrides, so it goes in the same locked step that
// brings the new ones. Split in two, another thread could still fetch the old phonemizer after the
// new lexicon is in place.
void KokoroAneManager::setEnglishCustomLexicon(std::map<std::string, std::string> lexicon) {
    std::lock_guard lock(mutex_);
    englishCustomLexicon_ = std::move(lexicon);
    englishPhonemizer_.reset();
    ++phonemizerGeneration_;
}

std::vector<std::uint8_t> KokoroAneManager::wavData(const KokoroAneSynthesisResult &result) const {
    // Callers of synthesis get the engine's own error type for a failed conversion; of the
    // original exception only its text survives.
    try {
        return AudioWAV::data(result.samples, static_cast<double>(result.sampleRate), false);
    } catch (const std::exception &error) {
        throw KokoroAneError::audioConversionFailed(error.what());
    }
}

std::vector<std::uint8_t> KokoroAneManager::synthesize(std::string_view text, const std::optional<std::string> &voice,
                                                       float speed, const platform::CancellationToken &cancellation) {
    return wavData(synthesizeDetailed(text, voice, speed, cancellation));
}

KokoroAneSynthesisResult KokoroAneManager::synthesizeDetailed(std::string_view text,
                                                              const std::optional<std::string> &voice, float speed,
                                                              const platform::CancellationToken &cancellation) {
    // The cheapest check comes first, so a bad speed fails before the front end or the store does
    // any work.
    checkSpeed(speed);
    Frontend frontend = resolveFrontend(text, cancellation);
    // Runs on the whole string, so a later chunk made of punctuation alone is not refused on its
    // own.
    requireSpeakable(frontend.phonemes, text, cancellation);
    const std::vector<std::string> chunks =
        PhonemeChunker::chunk(frontend.phonemes, kMaxPhonemes, PhonemeChunker::defaultBoundaryPunctuation(), true);
    if (chunks.size() < 2) {
        // The chunker skips leading blanks, so a single chunk may stand for a whole string that is too long.
        const bool wholeFits = KokoroAneVocab::phonemeLength(frontend.phonemes) <= kMaxPhonemes;
        // A string that fits is passed on untouched, leading blanks included. With 20 leading
        // blanks and 500 phonemes the length is 520, over the limit, yet the chunker returns one
        // chunk of 500, and that chunk is what gets spoken.
        const std::string input = wholeFits ? frontend.phonemes : chunks.empty() ? std::string() : chunks.front();
        KokoroAneSynthesisResult result =
            runChainWithinFrameCap(input, frontend.normalizedText, voice, speed, cancellation);
        // runChain() recorded the input it was given, which may be the shortened chunk; the caller
        // is promised the front end's whole string.
        result.phonemes = std::move(frontend.phonemes);
        return result;
    }
    std::vector<KokoroAneSynthesisResult> results;
    results.reserve(chunks.size());
    for (const std::string &chunk : chunks) {
        cancellation.throwIfCancelled();
        // A chunk has no normalized text of its own, so none is passed and the joined result gets
        // the full one below. If a chunk throws, the audio gathered so far is discarded with the
        // vector.
        results.push_back(runChainWithinFrameCap(chunk, std::nullopt, voice, speed, cancellation));
    }
    KokoroAneSynthesisResult joined = KokoroAneSynthesisResult::concatenating(results);
    joined.normalizedText = std::move(frontend.normalizedText);
    joined.phonemes = std::move(frontend.phonemes);
    return joined;
}

// Compares the count noted before the work with the present one: noted 3 and now 4 turns a missing
// model into a cancellation, while 3 and 3 returns, and the caller's bare throw then passes on the
// original error.
void KokoroAneManager::throwIfReleasedSince(std::uint64_t cleanups, const KokoroAneError &error) const {
    // cleanup() on another thread released the models this call was using: to its caller the call was
    // cancelled, as a load that cleanup() ends is.
    if (error.kind() == KokoroAneErrorCode::modelNotLoaded && store_->cleanupCount() != cleanups)
        throw platform::CancellationError();
}

void KokoroAneManager::requireSpeakable(const std::string &phonemes, std::string_view text,
                                        const platform::CancellationToken &cancellation) {
    // Has to be read before the load: a cleanup between the load and a later reading would already
    // be counted and so go unnoticed.
    const std::uint64_t cleanups = store_->cleanupCount();
    std::shared_ptr<const KokoroAneVocab> vocab;
    try {
        store_->loadIfNeeded(cancellation);
        // The shared pointer keeps this vocabulary alive for the loop below even if another thread
        // cleans up the store meanwhile.
        vocab = store_->vocabulary();
    } catch (const KokoroAneError &error) {
        throwIfReleasedSince(cleanups, error);
        throw;
    }
    // One letter known to the vocabulary is enough. Punctuation does not count even where it has
    // an id, so "?!" is refused.
    for (const std::string &character : platform::text::characters(phonemes))
        if (platform::text::isLetter(character) && vocab->id(firstScalar(character)))
            return;
    throw KokoroAneError::inputProcessingFailed("the text has nothing the " + std::string(variant_.rawValue()) +
                                                " voice can speak: '" + std::string(text) + "'");
}

// Tries the phonemes whole and cuts them only after the model reports too many frames, as the
// length of the audio is not known beforehand. The pieces come back through this method, so one
// that is still too long is cut again. Other errors, and a single phoneme that passes the cap, go
// to the caller.
KokoroAneSynthesisResult KokoroAneManager::runChainWithinFrameCap(const std::string &phonemes,
                                                                  const std::optional<std::string> &normalizedText,
                                                                  const std::optional<std::string> &voice, float speed,
                                                                  const platform::CancellationToken &cancellation) {
    try {
        return runChain(phonemes, normalizedText, voice, speed, cancellation);
    } catch (const KokoroAneError &error) {
        const std::int64_t length = KokoroAneVocab::phonemeLength(phonemes);
        if (error.kind() != KokoroAneErrorCode::acousticFramesExceedCap || length < 2)
            throw;
        // Slow speech of a full chunk can last longer than the model's frame cap: the chunk is spoken in
        // halves, cut after a blank or a punctuation mark where there is one, and the halves joined.
        const std::vector<std::string> halves = PhonemeChunker::chunk(
            phonemes, static_cast<int>((length + 1) / 2), PhonemeChunker::defaultBoundaryPunctuation(), true);
        // A single piece means the chunker found nothing to divide, so the frame-cap error itself
        // is thrown on.
        if (halves.size() < 2)
            throw;
        std::vector<KokoroAneSynthesisResult> parts;
        for (const std::string &half : halves) {
            cancellation.throwIfCancelled();
            parts.push_back(runChainWithinFrameCap(half, std::nullopt, voice, speed, cancellation));
        }
        KokoroAneSynthesisResult joined = KokoroAneSynthesisResult::concatenating(parts);
        // The pieces ran without the text and recorded just their own phonemes, so the joined
        // result takes over what this call was given, as if it had run in one pass.
        joined.normalizedText = normalizedText;
        joined.phonemes = phonemes;
        return joined;
    }
}

std::vector<std::uint8_t> KokoroAneManager::synthesizeFromPhonemes(std::string_view phonemes,
                                                                   const std::optional<std::string> &voice, float speed,
                                                                   const platform::CancellationToken &cancellation) {
    return wavData(synthesizeFromPhonemesDetailed(phonemes, voice, speed, cancellation));
}

KokoroAneSynthesisResult
KokoroAneManager::synthesizeFromPhonemesDetailed(std::string_view phonemes, const std::optional<std::string> &voice,
                                                 float speed, const platform::CancellationToken &cancellation) {
    checkSpeed(speed);
    // Comes before requireSpeakable(), which walks the string character by character and relies on
    // valid UTF-8.
    requireUtf8(phonemes);
    requireSpeakable(std::string(phonemes), phonemes, cancellation);
    return runChainWithinFrameCap(std::string(phonemes), std::nullopt, voice, speed, cancellation);
}

// One pass through the model for one chunk. It loads again although requireSpeakable() did so
// already, because a cleanup may have come in between or since the previous chunk.
KokoroAneSynthesisResult KokoroAneManager::runChain(const std::string &phonemes,
                                                    const std::optional<std::string> &normalizedText,
                                                    const std::optional<std::string> &voice, float speed,
                                                    const platform::CancellationToken &cancellation) {
    const std::uint64_t cleanups = store_->cleanupCount();
    KokoroAneSynthesisResult result;
    try {
        store_->loadIfNeeded(cancellation);
        const auto vocab = store_->vocabulary();
        // The default voice is read anew for each pass, so a setDefaultVoice() during a long
        // synthesis without a given voice reaches the chunks not yet started.
        const auto pack = store_->voicePack(voice ? *voice : defaultVoice(), cancellation);
        const std::vector<std::int32_t> ids = vocab->encode(phonemes);
        // The style row follows the number of phonemes, not the number of ids, which also counts
        // the two boundary ids. A chunk cut in halves therefore gets the styles of the shorter
        // lengths.
        const auto style = pack->slice(KokoroAneVocab::phonemeLength(phonemes));
        // The store's own back-end decides: the staged chain or the bucketed v3 pipeline.
        result =
            store_->version() == KokoroAneVersion::v3
                ? store_->synthesizeV3(ids, style.styleS, style.styleTimbre, speed, cancellation)
                : KokoroAneSynthesizer::synthesize(ids, style.styleS, style.styleTimbre, speed, *store_, cancellation);
    } catch (const KokoroAneError &error) {
        throwIfReleasedSince(cleanups, error);
        throw;
    }
    // Checked for each pass, before any joining. The log line keeps the speed and the details of
    // the fault, which the thrown error does not carry: it names just the stage and the output.
    if (const auto fault = FiniteAudio::describeNonFinite(result.samples)) {
        logger_.error("Kokoro audio at speed " + platform::formatNumber(speed) + " is not finite: " + *fault);
        throw KokoroAneError::nonFiniteModelOutput(store_->version() == KokoroAneVersion::v3 ? "generator" : "tail",
                                                   "audio");
    }
    result.normalizedText = normalizedText;
    result.phonemes = phonemes;
    return result;
}

// The store is cleaned up before the lock is taken, so the manager's lock is not held while
// waiting on it. The default voice, the custom lexicon and the ready flags stay as they are.
void KokoroAneManager::cleanup() {
    store_->cleanup();
    std::lock_guard lock(mutex_);
    englishPhonemizer_.reset();
    ++phonemizerGeneration_;
}

} // namespace sonvale
