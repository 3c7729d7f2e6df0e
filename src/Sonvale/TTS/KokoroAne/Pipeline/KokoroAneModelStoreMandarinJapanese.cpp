// The store's Mandarin and Japanese front-end pieces: the Mandarin converter with its optional HMM
// segmenter and polyphone model, the user's Mandarin custom lexicon, and the Japanese converter.

#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace sonvale {

namespace {

namespace fs = std::filesystem;
using Constants = KokoroAneConstants;

// The HMM segmenter over the three tables of the folder; none (with a warning) when they do not parse.
std::shared_ptr<const MandarinJiebaHmm> loadJiebaHmm(const fs::path &folder, const AppLogger &logger) {
    // The load and the segmenter's construction share one try, so a failure in either costs only
    // the HMM step and the converter is still built without it.
    try {
        MandarinJiebaHmmTables tables = MandarinJiebaHmmTables::load(folder);
        logger.info("Loaded jieba HMM tables (emit chars=" + std::to_string(tables.emit().size()) + ")");
        return std::make_shared<const MandarinJiebaHmm>(std::move(tables));
    } catch (const platform::CancellationError &) {
        // Rethrown ahead of the general handler, so a cancelled load ends the whole call and is
        // not logged as a parse failure.
        throw;
    } catch (const std::exception &error) {
        logger.warning(std::string("Jieba HMM tables failed to parse (") + error.what() +
                       "); HMM segmentation disabled.");
        return nullptr;
    }
}

} // namespace

// Gives the polyphone model, or null when its folder is not available or when the vocabulary, the
// catalog or the model fails to load. The null goes straight into the converter, which then works
// from the dictionary alone. The folder is fetched outside the try, so an exception from that step
// reaches the caller.
std::shared_ptr<MandarinG2pwModel>
KokoroAneModelStore::loadG2pwIfAvailable(const fs::path &repoDirectory,
                                         const platform::CancellationToken &cancellation) {
    const auto folder = KokoroAneResourceDownloader::ensureMandarinG2pw(repoDirectory, cancellation);
    if (!folder)
        return nullptr;
    try {
        auto tokenizer = MandarinBertTokenizer::load(*folder / Constants::g2pwVocabFile);
        auto catalog = MandarinPolyphoneCatalog::load(*folder / Constants::g2pwPolyphonicCharsFile);
        platform::ml::MLModelConfiguration configuration;
        // Keeps Core ML to the CPU and the Neural Engine, leaving the GPU out.
        configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
        auto model = loader_(*folder / Constants::g2pwModelBundle, configuration);
        return std::make_shared<MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog),
                                                   MandarinBertTokenizer::defaultMaxLength);
    } catch (const platform::CancellationError &) {
        throw;
    } catch (const std::exception &error) {
        logger_.info(std::string("g2pW load failed (") + error.what() + ") \u2014 Mandarin G2P will run dict-only");
        return nullptr;
    }
}

// Returns a copy of the cached converter, building it on the first call. The mutex guards the
// checks and the final store but is released while files are fetched and parsed, so two early
// calls may both build one, and the later to finish stays cached.
MandarinG2P KokoroAneModelStore::mandarinG2PPipeline(const platform::CancellationToken &cancellation) {
    fs::path repoDirectory;
    {
        std::lock_guard lock(mutex_);
        // The copy is made while the lock is held, so setMandarinCustomLexicon cannot change the
        // converter halfway through it.
        if (mandarinG2P_)
            return *mandarinG2P_;
        if (variant_ != KokoroAneVariant::mandarin)
            throw KokoroAneError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store");
        if (!repoDirectory_)
            throw KokoroAneError::modelNotLoaded("Mandarin G2P (repo not initialized)");
        // Copied out under the lock, because the slow work below runs without it.
        repoDirectory = *repoDirectory_;
    }
    // The dictionary is required, so a failure here or in its parsing ends the call. The segmenter
    // and the polyphone model below are optional and may stay null.
    const fs::path dictFolder = KokoroAneResourceDownloader::ensureMandarinG2P(repoDirectory, {}, cancellation);
    MandarinPinyinDict dict = MandarinPinyinDict::load(dictFolder / Constants::g2pPinyinSingleFile,
                                                       dictFolder / Constants::g2pPinyinPhrasesFile);
    std::shared_ptr<const MandarinJiebaHmm> hmm;
    if (const auto hmmFolder = KokoroAneResourceDownloader::ensureMandarinJiebaHmm(repoDirectory, cancellation))
        hmm = loadJiebaHmm(*hmmFolder, logger_);
    auto g2pw = loadG2pwIfAvailable(repoDirectory, cancellation);

    // Built before the next statement moves the dictionary and both pointers away; afterwards the
    // counts and flags could no longer be read from them.
    const std::string summary = "Loaded Mandarin G2P (phrases=" + std::to_string(dict.phrases().size()) +
                                ", singles=" + std::to_string(dict.singles().size()) +
                                ", jieba=" + (hmm ? "true" : "false") + ", g2pw=" + (g2pw ? "on" : "off") + ")";
    auto converter = std::make_shared<MandarinG2P>(std::move(dict), std::move(hmm), std::move(g2pw));
    // The lexicon is applied and the converter published under one lock. A lexicon set during
    // loading is therefore picked up here, and one set later finds the cached converter, so
    // neither is lost.
    MandarinG2P built = [&] {
        std::lock_guard lock(mutex_);
        if (mandarinCustomLexicon_)
            converter->setCustomLexicon(*mandarinCustomLexicon_);
        mandarinG2P_ = converter;
        return *converter;
    }();
    logger_.info(summary);
    return built;
}

// Keeps the lexicon even when no converter exists yet, for mandarinG2PPipeline to apply once it
// has built one. A cached converter gets it at once, and a second call replaces the first lexicon.
void KokoroAneModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    std::lock_guard lock(mutex_);
    mandarinCustomLexicon_ = std::make_shared<const MandarinCustomLexicon>(std::move(lexicon));
    if (mandarinG2P_)
        mandarinG2P_->setCustomLexicon(*mandarinCustomLexicon_);
}

// Follows the same check, unlocked load and locked store as the Mandarin path, but hands out the
// shared converter itself, not a copy.
std::shared_ptr<JapaneseG2P> KokoroAneModelStore::japaneseG2PPipeline(const platform::CancellationToken &cancellation) {
    std::optional<fs::path> repoDirectory;
    {
        std::lock_guard lock(mutex_);
        if (japaneseG2P_)
            return japaneseG2P_;
        if (variant_ != KokoroAneVariant::japanese)
            throw KokoroAneError::inputProcessingFailed("Japanese G2P requested on a non-japanese store");
        repoDirectory = repoDirectory_;
    }
    // A store without a repository folder yet does not fail here, unlike the Mandarin path: the
    // folder is worked out from the store's base directory.
    if (!repoDirectory)
        repoDirectory = KokoroAneResourceDownloader::repositoryDirectory(KokoroAneVariant::japanese, directory_);
    const fs::path folder = KokoroAneResourceDownloader::ensureJapaneseG2P(*repoDirectory, cancellation);
    auto converter = std::make_shared<JapaneseG2P>(folder);
    {
        std::lock_guard lock(mutex_);
        japaneseG2P_ = converter;
    }
    logger_.info("Loaded Japanese G2P (MeCab + Cutlet)");
    return converter;
}

} // namespace sonvale
