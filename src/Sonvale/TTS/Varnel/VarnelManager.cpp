#include "Sonvale/TTS/Varnel/VarnelManager.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/G2P/G2PModel.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "Sonvale/TTS/Shared/BlankText.hpp"
#include "Sonvale/TTS/Shared/EnglishTextNormalizer.hpp"
#include "Sonvale/TTS/Shared/FiniteAudio.hpp"
#include "Sonvale/TTS/Shared/InvalidUtf8.hpp"
#include "Sonvale/TTS/Shared/LexiconAssetCache.hpp"
#include "Sonvale/TTS/Shared/PhonemeChunker.hpp"
#include "Sonvale/TTS/Varnel/Pipeline/VarnelSynthesizer.hpp"
#include "Sonvale/TTS/Varnel/VarnelConstants.hpp"
#include "Sonvale/TTS/Varnel/VarnelError.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/text/Unicode.hpp"

#include <chrono>
#include <string_view>
#include <unordered_set>

namespace sonvale {
namespace {

namespace fs = std::filesystem;

void prepareSharedFrontend(const platform::CancellationToken &cancellation) {
    KokoroAneResourceDownloader::ensureG2PAssets(std::nullopt, {}, cancellation);
    G2PModel::shared().loadIfNeeded();
}

std::optional<std::vector<std::string>> sharedModelPhonemes(const std::string &word) {
    return G2PModel::shared().phonemize(word);
}

std::optional<fs::path> sharedLexiconFolder(const platform::CancellationToken &cancellation) {
    return KokoroAneResourceDownloader::ensureEnglishLexicon(std::nullopt, cancellation);
}

VarnelManager::Seams withDefaults(VarnelManager::Seams seams) {
    if (!seams.prepareFrontend)
        seams.prepareFrontend = prepareSharedFrontend;
    if (!seams.wordFallback)
        seams.wordFallback = sharedModelPhonemes;
    if (!seams.lexiconFolder)
        seams.lexiconFolder = sharedLexiconFolder;
    return seams;
}

void replaceAll(std::string &text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The front end and the vocabulary would mend or drop bad bytes, and the models speak what is left.
void requireVarnelUtf8(std::string_view text) {
    if (const auto location = invalidUtf8Location(text))
        throw VarnelError::inputProcessingFailed("text is not valid UTF-8: " + *location);
}

std::vector<std::string> chunked(std::string_view phonemes) {
    return PhonemeChunker::chunk(phonemes, VarnelConstants::maxPhonemeLength,
                                 PhonemeChunker::defaultBoundaryPunctuation(), true);
}

bool isLineEnd(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x2028 || scalar == 0x2029 || scalar == 0x85;
}

bool endsSentence(std::string_view character) {
    return character == "." || character == "!" || character == "?" || character == "\u2026";
}

char32_t firstScalar(std::string_view character) {
    const std::u32string scalars = platform::text::unicodeScalars(character);
    return scalars.empty() ? 0 : scalars.front();
}

} // namespace

VarnelManager::VarnelManager(VarnelVariant variant, std::optional<fs::path> directory,
                             platform::ml::MLComputeUnits computeUnits, Seams seams)
    : seams_(withDefaults(std::move(seams))), logger_(std::make_unique<AppLogger>("VarnelManager")),
      store_(std::make_unique<VarnelModelStore>(variant, std::move(directory), computeUnits, seams_.loader)),
      englishLexiconCache_(std::make_unique<LexiconAssetCache>()) {}

VarnelManager::~VarnelManager() = default;

void VarnelManager::initialize(const platform::CancellationToken &cancellation) {
    store_->loadIfNeeded(cancellation);
    if (frontendReady())
        return;
    seams_.prepareFrontend(cancellation);
    seams_.lexiconFolder(cancellation);
    std::lock_guard lock(mutex_);
    englishFrontendReady_ = true;
}

bool VarnelManager::isAvailable() const {
    return store_->hasModels();
}

bool VarnelManager::frontendReady() const {
    std::lock_guard lock(mutex_);
    return englishFrontendReady_;
}

std::vector<std::string> VarnelManager::sentences(std::string_view text) {
    std::vector<std::string> found;
    std::string current;
    std::string_view lastCollected;
    bool skippingWhitespace = false;
    const auto store = [&] {
        found.push_back(platform::text::trimmedBlanks(current));
        current.clear();
        lastCollected = {};
    };
    for (const std::string_view character : platform::text::characterViews(text)) {
        const bool whitespace = platform::text::isWhitespace(character);
        if (skippingWhitespace && whitespace)
            continue;
        skippingWhitespace = false;
        if (isLineEnd(firstScalar(character)) || (whitespace && endsSentence(lastCollected))) {
            store();
            skippingWhitespace = true;
            continue;
        }
        current += character;
        lastCollected = character;
    }
    store();
    // A sentence of zero-width or format characters alone is as empty as one of blanks.
    std::erase_if(found, [](const std::string &sentence) { return isBlankText(sentence); });
    return found;
}

std::string VarnelManager::textPhonemes(std::string_view text, std::uint64_t cleanups,
                                        const platform::CancellationToken &cancellation) {
    const auto phonemizer = ensureEnglishPhonemizer(cleanups, cancellation);
    // Checked before each word the fallback is asked for too: a long stretch without a sentence mark
    // is one sentence, and its words would otherwise all be transcribed before a cancel is seen.
    const auto fallback = [&](const std::string &word) {
        cancellation.throwIfCancelled();
        return seams_.wordFallback(word);
    };
    // A long sentence is normalized a piece at a time, so a cancellation does not wait for all of it.
    std::vector<std::string> groups;
    EnglishTextNormalizer::normalizeForFrontendInPieces(text, cancellation, [&](const std::string &normalized) {
        phonemizer->appendPhonemes(normalized, fallback, groups);
    });
    std::string phonemes = KokoroAneEnglishPhonemizer::joinedPhonemes(groups, text);
    // The models know the flap and the glottal stop by the letters of their American spelling.
    replaceAll(phonemes, "\u027E", "T");
    replaceAll(phonemes, "\u0294", "t");
    return phonemes;
}

std::vector<float> VarnelManager::synthesize(std::string_view text, float speed, std::uint64_t noiseSeed,
                                             const platform::CancellationToken &cancellation) {
    VarnelSynthesizer::checkSpeed(speed);
    requireVarnelUtf8(text);
    const std::uint64_t cleanups = cleanupCount();
    std::vector<std::string> chunks;
    for (const std::string &sentence : sentences(text)) {
        if (!frontendReady())
            throw VarnelError::notInitialized();
        // The whole text is prepared before the first chunk speaks: a long one is checked sentence by
        // sentence, so a cancellation does not wait for the rest of the front end.
        cancellation.throwIfCancelled();
        for (std::string &chunk : chunked(textPhonemes(sentence, cleanups, cancellation)))
            chunks.push_back(std::move(chunk));
    }
    return synthesize(chunks, speed, noiseSeed, cancellation);
}

std::vector<float> VarnelManager::synthesizePhonemes(std::string_view phonemes, float speed, std::uint64_t noiseSeed,
                                                     const platform::CancellationToken &cancellation) {
    VarnelSynthesizer::checkSpeed(speed);
    requireVarnelUtf8(phonemes);
    // Invisible letters such as the Hangul fillers pass the chunker and would be spoken; a blank string
    // has no chunk, as a blank text has no sentence.
    return synthesize(isBlankText(phonemes) ? std::vector<std::string>{} : chunked(phonemes), speed, noiseSeed,
                      cancellation);
}

std::string VarnelManager::phonemes(std::string_view text, const platform::CancellationToken &cancellation) {
    requireVarnelUtf8(text);
    const std::uint64_t cleanups = cleanupCount();
    if (!frontendReady())
        throw VarnelError::notInitialized();
    return textPhonemes(text, cleanups, cancellation);
}

std::vector<float> VarnelManager::synthesize(const std::vector<std::string> &chunks, float speed,
                                             std::uint64_t noiseSeed, const platform::CancellationToken &cancellation) {
    const auto started = std::chrono::steady_clock::now();
    const VarnelModelStore::Models models = store_->models();
    const auto vocab = store_->vocabulary();
    std::lock_guard synthesis(synthesisMutex_);
    std::vector<float> samples;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        cancellation.throwIfCancelled();
        const std::vector<std::int32_t> ids = vocab->encode(chunks[i]);
        if (ids.size() < static_cast<std::size_t>(VarnelConstants::minTokenCount))
            continue;
        // Chunk i draws from seed + i, wrapping past 2^64.
        const auto chunkSamples =
            VarnelSynthesizer::synthesize(ids, speed, noiseSeed + i, *models.text, *models.acoustic);
        samples.insert(samples.end(), chunkSamples.begin(), chunkSamples.end());
    }
    if (samples.empty())
        throw VarnelError::inputProcessingFailed("no speakable phonemes in input");
    if (const auto fault = FiniteAudio::describeNonFinite(samples))
        throw VarnelError::predictionFailed("non-finite audio (speed " + platform::formatNumber(speed) +
                                            "): " + *fault);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    logger_->info("Synthesized " + platform::formatFixed(static_cast<double>(samples.size()) / sampleRate, 2) +
                  " s of audio from " + std::to_string(chunks.size()) + " chunks in " +
                  platform::formatFixed(seconds, 3) + " s");
    return samples;
}

std::uint64_t VarnelManager::cleanupCount() const {
    std::lock_guard lock(mutex_);
    return cleanups_;
}

std::shared_ptr<const KokoroAneEnglishPhonemizer>
VarnelManager::ensureEnglishPhonemizer(std::uint64_t cleanups, const platform::CancellationToken &cancellation) {
    {
        std::lock_guard lock(mutex_);
        if (englishPhonemizer_)
            return englishPhonemizer_;
    }
    const auto lexiconless = [](std::unordered_set<std::string> punctuation) {
        return std::make_shared<const KokoroAneEnglishPhonemizer>(
            nullptr, nullptr, std::map<std::string, std::string>{}, std::move(punctuation));
    };
    const auto warn = [&](const std::string &description) {
        logger_->warning("English lexicon unavailable (" + description + "); using BART G2P only");
    };
    // The front end is ready only once initialize() has loaded the vocabulary, so a missing one was
    // released by cleanup(): during this call (cancelled), or before it (not initialized again since).
    std::shared_ptr<const KokoroAneVocab> vocab;
    try {
        vocab = store_->vocabulary();
    } catch (const VarnelError &) {
        if (cleanupCount() != cleanups)
            throw platform::CancellationError();
        throw;
    }
    std::unordered_set<std::string> allowedTokens;
    std::unordered_set<std::string> allowedPunctuation;
    for (const auto &[symbol, id] : vocab->map()) {
        allowedTokens.insert(symbol);
        if (!platform::text::isLetterCharacter(symbol) && !platform::text::isNumberCharacter(symbol) &&
            !platform::text::isWhitespace(symbol))
            allowedPunctuation.insert(symbol);
    }
    const auto folder = seams_.lexiconFolder(cancellation);
    if (!folder)
        return lexiconless(std::move(allowedPunctuation));
    try {
        englishLexiconCache_->ensureLoaded(*folder, allowedTokens);
    } catch (const std::exception &error) {
        warn(error.what());
        return lexiconless(std::move(allowedPunctuation));
    }
    const auto lexicons = englishLexiconCache_->lexicons();
    auto phonemizer = std::make_shared<const KokoroAneEnglishPhonemizer>(
        std::shared_ptr<const KokoroAneEnglishPhonemizer::Lexicon>(lexicons, &lexicons->word),
        std::shared_ptr<const KokoroAneEnglishPhonemizer::Lexicon>(lexicons, &lexicons->caseSensitive),
        std::map<std::string, std::string>{}, std::move(allowedPunctuation));
    std::lock_guard lock(mutex_);
    // One built over a vocabulary that a cleanup has released since is used once and not kept.
    if (cleanups_ == cleanups)
        englishPhonemizer_ = phonemizer;
    return phonemizer;
}

void VarnelManager::cleanup() {
    {
        // Counted first, so a call that then finds the vocabulary gone knows a cleanup came meanwhile.
        std::lock_guard lock(mutex_);
        ++cleanups_;
    }
    store_->unload();
    std::lock_guard lock(mutex_);
    englishPhonemizer_.reset();
}

} // namespace sonvale
