// The manager's front end: the dispatch on the language variant, the English road (normalizer,
// phonemizer over the shared English lexicon, the neural model for unknown words) and the Spanish and
// French roads (the written-to-spoken grammars, then the store's lexicon or converter).
#include "Sonvale/TTS/G2P/G2PModel.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneManager.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"
#include "Sonvale/TTS/Shared/EnglishTextNormalizer.hpp"
#include "Sonvale/TTS/Shared/LexiconAssetCache.hpp"
#include "Sonvale/TTS/Shared/NemoTextNormalizer.hpp"
#include "platform/text/Unicode.hpp"

namespace sonvale {

namespace {

constexpr std::string_view kFlap = "\u027E";

std::string replacingFlaps(std::string phonemes) {
    for (std::size_t at = phonemes.find(kFlap); at != std::string::npos; at = phonemes.find(kFlap, at + 1))
        phonemes.replace(at, kFlap.size(), "T");
    return phonemes;
}

std::optional<std::vector<std::string>> neuralPhonemes(const std::string &word) {
    return G2PModel::shared().phonemize(word);
}

} // namespace

KokoroAneManager::Frontend KokoroAneManager::resolveFrontend(std::string_view text,
                                                             const platform::CancellationToken &cancellation) {
    if (variant_ == KokoroAneVariant::english)
        return resolveEnglish(text, cancellation);
    if (variant_ == KokoroAneVariant::spanish)
        return resolveSpanish(text, cancellation);
    if (variant_ == KokoroAneVariant::french)
        return resolveFrench(text, cancellation);
    throw KokoroAneError::inputProcessingFailed("no front end for the " + std::string(variant_.rawValue()) +
                                                " variant in this build");
}

std::string KokoroAneManager::phonemes(std::string_view text, const platform::CancellationToken &cancellation) {
    return resolveFrontend(text, cancellation).phonemes;
}

std::string KokoroAneManager::englishPhonemes(std::string_view text, const platform::CancellationToken &cancellation) {
    prepareEnglishFrontend(cancellation);
    return resolveEnglish(text, cancellation).phonemes;
}

KokoroAneManager::Frontend KokoroAneManager::resolveEnglish(std::string_view text,
                                                            const platform::CancellationToken &cancellation) {
    Frontend frontend;
    frontend.normalizedText = EnglishTextNormalizer::normalizeForFrontend(text);
    const auto phonemizer = ensureEnglishPhonemizer(cancellation);
    frontend.phonemes = replacingFlaps(phonemizer->phonemize(*frontend.normalizedText, neuralPhonemes));
    return frontend;
}

KokoroAneManager::Frontend KokoroAneManager::resolveSpanish(std::string_view text,
                                                            const platform::CancellationToken &cancellation) {
    Frontend frontend;
    frontend.normalizedText = NemoTextNormalizer::normalize(text, NemoTextNormalizer::Language::spanish);
    const auto lexicon = store_->spanishLexicon(cancellation);
    frontend.phonemes = nonEmpty(SpanishG2P::phonemize(*frontend.normalizedText, *lexicon), text);
    return frontend;
}

KokoroAneManager::Frontend KokoroAneManager::resolveFrench(std::string_view text,
                                                           const platform::CancellationToken &cancellation) {
    Frontend frontend;
    frontend.normalizedText = NemoTextNormalizer::normalize(text, NemoTextNormalizer::Language::french);
    const auto converter = store_->frenchG2PPipeline(cancellation);
    frontend.phonemes = nonEmpty(converter->phonemize(*frontend.normalizedText), text);
    return frontend;
}

std::string KokoroAneManager::nonEmpty(std::string phonemes, std::string_view text) {
    for (const std::string &character : platform::text::characters(phonemes))
        if (platform::text::isLetterCharacter(character))
            return phonemes;
    throw KokoroAneError::inputProcessingFailed("G2P produced no phonemes for '" + std::string(text) + "'.");
}

void KokoroAneManager::prepareEnglishFrontend(const platform::CancellationToken &cancellation) {
    {
        std::lock_guard lock(mutex_);
        if (englishFrontendReady_)
            return;
    }
    KokoroAneResourceDownloader::ensureG2PAssets(std::nullopt, {}, cancellation);
    G2PModel::shared().loadIfNeeded();
    KokoroAneResourceDownloader::ensureEnglishLexicon(std::nullopt, cancellation);
    std::lock_guard lock(mutex_);
    englishFrontendReady_ = true;
}

std::shared_ptr<const KokoroAneEnglishPhonemizer>
KokoroAneManager::ensureEnglishPhonemizer(const platform::CancellationToken &cancellation) {
    std::map<std::string, std::string> customLexicon;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (englishPhonemizer_)
            return englishPhonemizer_;
        customLexicon = englishCustomLexicon_;
        generation = phonemizerGeneration_;
    }
    const auto degraded = [&](std::unordered_set<std::string> punctuation) {
        return std::make_shared<const KokoroAneEnglishPhonemizer>(nullptr, nullptr, customLexicon,
                                                                  std::move(punctuation));
    };
    const auto warn = [&](const std::exception &error) {
        logger_.warning(std::string("English lexicon unavailable (") + error.what() + "); using BART G2P only");
    };

    std::shared_ptr<const KokoroAneVocab> vocab;
    try {
        store_->loadIfNeeded(cancellation);
        vocab = store_->vocabulary();
    } catch (const platform::CancellationError &) {
        throw;
    } catch (const std::exception &error) {
        warn(error);
        return degraded({});
    }
    std::unordered_set<std::string> allowedTokens;
    std::unordered_set<std::string> allowedPunctuation;
    for (const auto &[token, id] : vocab->map()) {
        allowedTokens.insert(token);
        if (!platform::text::isLetterCharacter(token) && !platform::text::isNumberCharacter(token) &&
            !platform::text::isWhitespace(token))
            allowedPunctuation.insert(token);
    }
    const auto directory = KokoroAneResourceDownloader::ensureEnglishLexicon(std::nullopt, cancellation);
    if (!directory)
        return degraded(std::move(allowedPunctuation));
    try {
        englishLexiconCache_->ensureLoaded(*directory, allowedTokens);
    } catch (const std::exception &error) {
        warn(error);
        return degraded(std::move(allowedPunctuation));
    }
    const auto lexicons = englishLexiconCache_->lexicons();
    auto phonemizer = std::make_shared<const KokoroAneEnglishPhonemizer>(
        std::shared_ptr<const KokoroAneEnglishPhonemizer::Lexicon>(lexicons, &lexicons->word),
        std::shared_ptr<const KokoroAneEnglishPhonemizer::Lexicon>(lexicons, &lexicons->caseSensitive),
        std::move(customLexicon), std::move(allowedPunctuation));
    std::lock_guard lock(mutex_);
    if (generation == phonemizerGeneration_)
        englishPhonemizer_ = phonemizer;
    return phonemizer;
}

} // namespace sonvale
