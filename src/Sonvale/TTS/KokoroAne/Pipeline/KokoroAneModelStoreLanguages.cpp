// The store's French and Spanish front-end pieces: the French converter and the Spanish lexicon.

#include "Sonvale/TTS/G2P/MultilingualG2PLanguage.hpp"
#include "Sonvale/TTS/G2P/MultilingualG2PModel.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"

namespace sonvale {
namespace {

// After a failure at 12:00:00, calls before 12:05:00 get the empty lexicon; one at exactly
// 12:05:00 tries again.
constexpr std::chrono::seconds spanishLexiconBackOff{300};

// Words the French lexicon lacks go to the multilingual model; its symbols are written one after another.
std::optional<std::string> multilingualFrenchPhonemes(const std::string &word) {
    // The assets must be in place before the shared model is used; this runs for each word that
    // reaches the fallback.
    KokoroAneResourceDownloader::ensureMultilingualG2PAssets();
    const auto symbols = MultilingualG2PModel::shared().phonemize(word, MultilingualG2PLanguage::french);
    // No result is passed on as nullopt, distinct from an empty string, which an empty symbol list
    // would give.
    if (!symbols)
        return std::nullopt;
    std::string joined;
    for (const std::string &symbol : *symbols)
        joined += symbol;
    return joined;
}

} // namespace

// The clock is called with `mutex_` held, so it must not call back into the store, and it must not
// be empty.
void KokoroAneModelStore::setClock(WallClock clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

// The lock is released while the lexicon is fetched and parsed. Callers that arrive together
// before the first is stored each build a converter, and the last one stored is kept.
std::shared_ptr<FrenchG2P> KokoroAneModelStore::frenchG2PPipeline(const platform::CancellationToken &cancellation) {
    {
        std::lock_guard lock(mutex_);
        if (frenchG2P_)
            return frenchG2P_;
    }
    if (variant_ != KokoroAneVariant::french)
        throw KokoroAneError::inputProcessingFailed("French G2P requested on a non-french store");
    // The lexicon lives in the downloader's default place, whatever this store's model root.
    const auto file =
        KokoroAneResourceDownloader::ensureLexiconCache("fr_lexicon_cache.json", std::nullopt, cancellation);
    KokoroAneLexicon lexicon(file);
    // Counted now because the lexicon is moved into the converter on the next line.
    const std::size_t entries = lexicon.lower().size();
    auto converter = std::make_shared<FrenchG2P>(std::move(lexicon), multilingualFrenchPhonemes);
    {
        std::lock_guard lock(mutex_);
        frenchG2P_ = converter;
    }
    logger_.info("Loaded French G2P (" + std::to_string(entries) + " lexicon entries)");
    return converter;
}

std::shared_ptr<const KokoroAneLexicon>
KokoroAneModelStore::spanishLexicon(const platform::CancellationToken &cancellation) {
    // One shared empty instance serves every failed or backed-off call, so callers get a usable
    // pointer and never null.
    static const auto emptyLexicon = std::make_shared<const KokoroAneLexicon>();
    WallClock clock;
    {
        std::lock_guard lock(mutex_);
        if (spanishLexicon_)
            return spanishLexicon_;
        if (spanishLexiconRetryAfter_ && clock_() < *spanishLexiconRetryAfter_)
            return emptyLexicon;
        // Copied under the lock, so a setClock() during the download does not change which clock
        // times this attempt's back-off.
        clock = clock_;
    }
    try {
        const auto file =
            KokoroAneResourceDownloader::ensureLexiconCache("es_lexicon_cache.json", std::nullopt, cancellation);
        auto lexicon = std::make_shared<const KokoroAneLexicon>(file);
        {
            std::lock_guard lock(mutex_);
            spanishLexicon_ = lexicon;
        }
        logger_.info("Loaded Spanish lexicon (" + std::to_string(lexicon->lower().size()) + " exceptions)");
        return lexicon;
    } catch (const std::exception &error) {
        logger_.warning(std::string("Spanish lexicon unavailable (") + error.what() + "); using spelling rules only");
        std::lock_guard lock(mutex_);
        // Counted from the moment of failure, not from the start of the attempt, so a slow
        // download does not use up the pause.
        spanishLexiconRetryAfter_ = clock() + spanishLexiconBackOff;
        return emptyLexicon;
    }
}

} // namespace sonvale
