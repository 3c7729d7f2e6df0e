// The manager's front end: the dispatch on the language variant, the English road (normalizer,
// phonemizer over the shared English lexicon, the neural model for unknown words) and the Spanish and
// French roads (the written-to-spoken grammars, then the store's lexicon or converter), and the Mandarin and
// Japanese roads (the written-to-spoken grammars, then the store's converters; ready phoneme strings pass).
#include "Sonvale/TTS/G2P/G2PModel.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneManager.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"
#include "Sonvale/TTS/Shared/BlankText.hpp"
#include "Sonvale/TTS/Shared/EnglishTextNormalizer.hpp"
#include "Sonvale/TTS/Shared/InvalidUtf8.hpp"
#include "Sonvale/TTS/Shared/LexiconAssetCache.hpp"
#include "Sonvale/TTS/Shared/NemoTextNormalizer.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>

namespace sonvale {

namespace {

// The alveolar flap as UTF-8, two bytes long.
constexpr std::string_view kFlap = "\u027E";

std::string replacingFlaps(std::string phonemes) {
    // The T is one byte shorter than the flap, so the string shrinks under the search, and at + 1
    // is the first byte behind the T just written. "bʌɾɚ" becomes "bʌTɚ".
    for (std::size_t at = phonemes.find(kFlap); at != std::string::npos; at = phonemes.find(kFlap, at + 1))
        phonemes.replace(at, kFlap.size(), "T");
    return phonemes;
}

} // namespace

// Ready phoneme strings come back with normalizedText unset; that is how a caller can tell them
// from text that went through a converter.
KokoroAneManager::Frontend KokoroAneManager::resolveFrontend(std::string_view text,
                                                             const platform::CancellationToken &cancellation) {
    // Comes first, so the blank test and the roads below are handed valid UTF-8 only.
    requireUtf8(text);
    // A blank text of any kind is refused as each front end refuses one of spaces, before a converter or
    // the neural G2P model sees its invisible characters.
    if (isBlankText(text)) {
        if (variant_ == KokoroAneVariant::english)
            throw KokoroAneError::inputProcessingFailed("(empty input)");
        // An empty phoneme string holds no letter, so this call always throws and control never
        // passes it. The four other variants thus report a blank text with the message of a failed
        // conversion.
        nonEmpty({}, text);
    }
    if (variant_ == KokoroAneVariant::english)
        return resolveEnglish(text, cancellation);
    if (variant_ == KokoroAneVariant::spanish)
        return resolveSpanish(text, cancellation);
    if (variant_ == KokoroAneVariant::french)
        return resolveFrench(text, cancellation);
    if (variant_ == KokoroAneVariant::mandarin)
        return resolveMandarin(text, cancellation);
    if (variant_ == KokoroAneVariant::japanese)
        return resolveJapanese(text, cancellation);
    // The five cases of the enum are all dispatched above; a case added there without a road here
    // ends in this error.
    throw KokoroAneError::inputProcessingFailed("no front end for the " + std::string(variant_.rawValue()) +
                                                " variant in this build");
}

std::string KokoroAneManager::phonemes(std::string_view text, const platform::CancellationToken &cancellation) {
    return resolveFrontend(text, cancellation).phonemes;
}

void KokoroAneManager::requireUtf8(std::string_view text) {
    if (const auto location = invalidUtf8Location(text))
        throw KokoroAneError::inputProcessingFailed("text is not valid UTF-8: " + *location);
}

// Takes the English road whatever variant the manager has. The text is checked before anything is
// fetched, and the neural model is made ready up front instead of at the first unknown word. Blank
// text is not refused here as it is in resolveFrontend.
std::string KokoroAneManager::englishPhonemes(std::string_view text, const platform::CancellationToken &cancellation) {
    requireUtf8(text);
    prepareEnglishFrontend(cancellation);
    return resolveEnglish(text, cancellation).phonemes;
}

// Each normalized piece adds its phoneme groups and its spoken text to two running collections,
// which are joined once at the end. The phonemizer calls the fallback while a piece is being
// worked on, so the lambda's references to the token and to this manager stay valid throughout.
KokoroAneManager::Frontend KokoroAneManager::resolveEnglish(std::string_view text,
                                                            const platform::CancellationToken &cancellation) {
    const auto phonemizer = ensureEnglishPhonemizer(cancellation);
    // The neural model serves words outside the lexicon; it is fetched and loaded the first time one
    // comes, so synthesis needs no initialize() first.
    const auto fallback = [&](const std::string &word) {
        // Asked again for each unknown word, so a cancellation need not wait for the rest of the
        // piece.
        cancellation.throwIfCancelled();
        // After the first success this costs a lock and a flag test. It takes mutex_, so the
        // phonemizer must not be run with that lock held.
        prepareNeuralG2P(cancellation);
        return G2PModel::shared().phonemize(word);
    };
    // Long text is normalized and phonemized a few sentences at a time, so a cancellation ends the front
    // end within one piece instead of after the whole text.
    std::string normalized;
    std::vector<std::string> groups;
    // Both appends belong to the same piece: the join below reads the groups against the whole
    // normalized text, so the two must cover the same pieces in the same order.
    EnglishTextNormalizer::normalizeForFrontendInPieces(text, cancellation, [&](const std::string &spoken) {
        phonemizer->appendPhonemes(spoken, fallback, groups);
        normalized += spoken;
    });
    Frontend frontend;
    // Has to run before the move below, because joining still reads the normalized text. Flaps are
    // replaced in the joined string, so those from the lexicon and from the neural model are
    // treated alike.
    frontend.phonemes = replacingFlaps(KokoroAneEnglishPhonemizer::joinedPhonemes(groups, normalized));
    frontend.normalizedText = std::move(normalized);
    return frontend;
}

// The grammar runs before the store is asked for the lexicon and takes no token, so a cancellation
// acts in the store call. A result without a letter is refused, and the error quotes the caller's
// text, not the normalized one.
KokoroAneManager::Frontend KokoroAneManager::resolveSpanish(std::string_view text,
                                                            const platform::CancellationToken &cancellation) {
    Frontend frontend;
    frontend.normalizedText = NemoTextNormalizer::normalize(text, NemoTextNormalizer::Language::spanish);
    const auto lexicon = store_->spanishLexicon(cancellation);
    frontend.phonemes = nonEmpty(SpanishG2P::phonemize(*frontend.normalizedText, *lexicon), text);
    return frontend;
}

// Same order as the Spanish road, but the store hands out a ready converter instead of a lexicon.
KokoroAneManager::Frontend KokoroAneManager::resolveFrench(std::string_view text,
                                                           const platform::CancellationToken &cancellation) {
    Frontend frontend;
    frontend.normalizedText = NemoTextNormalizer::normalize(text, NemoTextNormalizer::Language::french);
    const auto converter = store_->frenchG2PPipeline(cancellation);
    frontend.phonemes = nonEmpty(converter->phonemize(*frontend.normalizedText), text);
    return frontend;
}

// The store is loaded before the text is looked at, so a loading failure shows even for a ready
// phoneme string.
KokoroAneManager::Frontend KokoroAneManager::resolveMandarin(std::string_view text,
                                                             const platform::CancellationToken &cancellation) {
    store_->loadIfNeeded(cancellation);
    std::string spoken = NemoTextNormalizer::normalize(text, NemoTextNormalizer::Language::mandarin);
    Frontend frontend;
    // The test reads the grammar's output, not the raw text, so characters the grammar writes out
    // count too. Without Hanzi the string is taken as phonemes, in its normalized form, and no
    // converter is requested.
    if (!MandarinG2P::looksLikeHanzi(spoken)) {
        frontend.phonemes = std::move(spoken);
        return frontend;
    }
    const MandarinG2P converter = store_->mandarinG2PPipeline(cancellation);
    frontend.phonemes = converter.phonemize(spoken);
    frontend.normalizedText = std::move(spoken);
    return frontend;
}

// Unlike the Mandarin road, this one tests the raw text: a ready phoneme string is returned byte
// for byte, before the grammar could alter it and without touching the store.
KokoroAneManager::Frontend KokoroAneManager::resolveJapanese(std::string_view text,
                                                             const platform::CancellationToken &cancellation) {
    Frontend frontend;
    if (looksLikePrecomputedJapaneseIPA(text)) {
        frontend.phonemes = std::string(text);
        return frontend;
    }
    // Folded before the grammar, so grammar and converter both work on the folded forms.
    const std::string folded = JapaneseCutlet::foldingHalfWidthForms(text);
    std::string normalized = NemoTextNormalizer::normalize(folded, NemoTextNormalizer::Language::japanese);
    const auto converter = store_->japaneseG2PPipeline(cancellation);
    frontend.phonemes = converter->phonemize(normalized);
    frontend.normalizedText = std::move(normalized);
    return frontend;
}

// True when each scalar lies in the ranges below: ASCII without digits and control characters,
// Latin, IPA and Greek letters with modifiers and combining marks, phonetic extensions, and common
// dashes and quotes. One scalar outside decides against it. "konnichiwa" passes, while "konnichiwa
// 3" fails on the digit (0x33) and any kana fails as well.
bool KokoroAneManager::looksLikePrecomputedJapaneseIPA(std::string_view text) {
    const std::u32string scalars = platform::text::unicodeScalars(text);
    // all_of is true for an empty range, so the empty text needs its own answer.
    if (scalars.empty())
        return false;
    const auto phonetic = [](char32_t s) {
        return (s >= 0x20 && s <= 0x2F) || (s >= 0x3A && s <= 0x7E) || s == 0xAB || s == 0xBB ||
               (s >= 0xC0 && s <= 0x3FF) || (s >= 0x1D00 && s <= 0x1DBF) || (s >= 0x2010 && s <= 0x2027) ||
               s == 0x2039 || s == 0x203A;
    };
    return std::all_of(scalars.begin(), scalars.end(), phonetic);
}

void KokoroAneManager::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    store_->setMandarinCustomLexicon(std::move(lexicon));
}

// Returns the phonemes unchanged if at least one character is a letter, else throws. "a." passes,
// while ", ." and the empty string do not. The text serves the error message alone.
std::string KokoroAneManager::nonEmpty(std::string phonemes, std::string_view text) {
    for (const std::string &character : platform::text::characters(phonemes))
        if (platform::text::isLetterCharacter(character))
            return phonemes;
    throw KokoroAneError::inputProcessingFailed("G2P produced no phonemes for '" + std::string(text) + "'.");
}

// The flag is tested and set under the lock, but the slow work runs outside it, since
// prepareNeuralG2P takes the same mutex. Two threads may therefore both do the work. The flag is
// set last, so a failure or cancellation leaves it false and the next call tries again.
void KokoroAneManager::prepareEnglishFrontend(const platform::CancellationToken &cancellation) {
    {
        std::lock_guard lock(mutex_);
        if (englishFrontendReady_)
            return;
    }
    prepareNeuralG2P(cancellation);
    // The returned directory is not needed here: ensureEnglishPhonemizer asks for it again and
    // handles its absence.
    KokoroAneResourceDownloader::ensureEnglishLexicon(std::nullopt, cancellation);
    std::lock_guard lock(mutex_);
    englishFrontendReady_ = true;
}

// Follows the same pattern of test, unlocked work and flag. The files must be in place before the
// shared model loads, and since loading takes no token, a cancellation can act during the fetch
// but not after it.
void KokoroAneManager::prepareNeuralG2P(const platform::CancellationToken &cancellation) {
    {
        std::lock_guard lock(mutex_);
        if (neuralG2PReady_)
            return;
    }
    KokoroAneResourceDownloader::ensureG2PAssets(std::nullopt, {}, cancellation);
    G2PModel::shared().loadIfNeeded();
    std::lock_guard lock(mutex_);
    neuralG2PReady_ = true;
}

// Returns the cached phonemizer or builds one outside the lock. When the lexicon can't be had, the
// caller gets a reduced phonemizer that is not cached, so the next call tries the full one again.
std::shared_ptr<const KokoroAneEnglishPhonemizer>
KokoroAneManager::ensureEnglishPhonemizer(const platform::CancellationToken &cancellation) {
    std::map<std::string, std::string> customLexicon;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (englishPhonemizer_)
            return englishPhonemizer_;
        // Copied together under one lock, so the generation tells which state of the custom
        // lexicon the build below uses.
        customLexicon = englishCustomLexicon_;
        generation = phonemizerGeneration_;
    }
    // Without the two shared lexicons, custom words and the neural fallback remain. It copies
    // customLexicon when called, so it must not be used after the move further down.
    const auto degraded = [&](std::unordered_set<std::string> punctuation) {
        return std::make_shared<const KokoroAneEnglishPhonemizer>(nullptr, nullptr, customLexicon,
                                                                  std::move(punctuation));
    };
    const auto warn = [&](const std::exception &error) {
        logger_.warning(std::string("English lexicon unavailable (") + error.what() + "); using BART G2P only");
    };

    // A vocabulary that cleanup() released under this call is no missing lexicon: speaking on with the
    // neural model alone would lose every pause and known word, so the call ends as cancelled.
    const std::uint64_t cleanups = store_->cleanupCount();
    try {
        // The handlers go from special to general: a cancellation leaves untouched, and an engine
        // error is first checked against the cleanup count. The reduced phonemizer gets an empty
        // punctuation set here, because no vocabulary is at hand.
        store_->loadIfNeeded(cancellation);
    } catch (const platform::CancellationError &) {
        throw;
    } catch (const KokoroAneError &error) {
        throwIfReleasedSince(cleanups, error);
        warn(error);
        return degraded({});
    } catch (const std::exception &error) {
        warn(error);
        return degraded({});
    }
    std::shared_ptr<const KokoroAneVocab> vocab;
    try {
        vocab = store_->vocabulary();
    } catch (const KokoroAneError &) {
        // The store had loaded it: only a cleanup() since can have released it.
        throw platform::CancellationError();
    }
    std::unordered_set<std::string> allowedTokens;
    std::unordered_set<std::string> allowedPunctuation;
    // Every token goes into the first set, but only those that are no letter, number or whitespace
    // into the second: "," lands in both, "a" and a space in the first alone.
    for (const auto &[token, id] : vocab->map()) {
        allowedTokens.insert(token);
        if (!platform::text::isLetterCharacter(token) && !platform::text::isNumberCharacter(token) &&
            !platform::text::isWhitespace(token))
            allowedPunctuation.insert(token);
    }
    const auto directory = KokoroAneResourceDownloader::ensureEnglishLexicon(std::nullopt, cancellation);
    // From here on the vocabulary is known, so even the reduced phonemizer keeps its punctuation.
    if (!directory)
        return degraded(std::move(allowedPunctuation));
    try {
        englishLexiconCache_->ensureLoaded(*directory, allowedTokens);
    } catch (const std::exception &error) {
        warn(error);
        return degraded(std::move(allowedPunctuation));
    }
    const auto lexicons = englishLexiconCache_->lexicons();
    // The aliasing constructor makes each pointer share ownership of the whole lexicons object
    // while pointing at one member, so both maps live as long as the phonemizer, whatever the
    // cache does later.
    auto phonemizer = std::make_shared<const KokoroAneEnglishPhonemizer>(
        std::shared_ptr<const KokoroAneEnglishPhonemizer::Lexicon>(lexicons, &lexicons->word),
        std::shared_ptr<const KokoroAneEnglishPhonemizer::Lexicon>(lexicons, &lexicons->caseSensitive),
        std::move(customLexicon), std::move(allowedPunctuation));
    std::lock_guard lock(mutex_);
    // If the generation moved on during the build, this phonemizer holds an outdated custom
    // lexicon: it serves this call but is not cached, and the next call builds anew.
    if (generation == phonemizerGeneration_)
        englishPhonemizer_ = phonemizer;
    return phonemizer;
}

} // namespace sonvale
