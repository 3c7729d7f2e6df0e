#pragma once

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneVariant.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneComputeUnits.hpp"
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneVersion.hpp"
#include "platform/core/CancellationToken.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sonvale {

namespace platform::ml {
class Model;
}
class FrenchG2P;
class JapaneseG2P;
class MandarinCustomLexicon;
class MandarinG2P;
class MandarinG2pwModel;
class KokoroAneLexicon;
class KokoroAneStage;
class KokoroAneV3Pipeline;
struct KokoroAneSynthesisResult;
class KokoroAneVocab;
class KokoroAneVoicePack;

// Everything a Kokoro back-end loads from disk for one language variant: the seven stage models (or, for
// the bucketed v3 back-end, its pipeline over the verified v3 asset set), the phoneme vocabulary and the
// voice packs. Operations run one at a time under a private lock
// that is released while an operation waits (a download, a running load), so other operations proceed.
// Any number of concurrent loadIfNeeded() callers share one load and its outcome.
class KokoroAneModelStore {
public:
    // Loads the compiled model of one stage with the given configuration.
    using ModelLoader = std::function<std::shared_ptr<const platform::ml::Model>(
        const std::filesystem::path &bundle, const platform::ml::MLModelConfiguration &configuration)>;

    // `directory` is the models root handed to the downloader (none: the synthesis cache's). Without a
    // loader the model runtime loads the bundles. The v3 back-end only checks the compute units: its
    // pipeline chooses the units of each model itself.
    KokoroAneModelStore(std::optional<std::filesystem::path> directory, KokoroAneComputeUnits computeUnits,
                        KokoroAneVariant variant, ModelLoader loader = {},
                        KokoroAneVersion version = KokoroAneVersion::legacy);
    ~KokoroAneModelStore();
    KokoroAneModelStore(const KokoroAneModelStore &) = delete;
    KokoroAneModelStore &operator=(const KokoroAneModelStore &) = delete;

    KokoroAneVariant variant() const noexcept { return variant_; }
    KokoroAneVersion version() const noexcept { return version_; }
    const KokoroAneComputeUnits &computeUnits() const noexcept { return computeUnits_; }

    // All seven stage models (v3: the pipeline) and the vocabulary are there.
    bool isLoaded() const;

    // Downloads what is missing and loads the models, the vocabulary and the default voice, once, on a
    // thread of the store. Every caller arriving during a load waits for it and gets its outcome; after a
    // failed load the next call loads again. A caller's cancellation ends its own wait only (with
    // CancellationError); only cleanup() cancels the load itself, which then commits nothing.
    void loadIfNeeded(const platform::CancellationToken &cancellation = {});

    // Throws KokoroAneError::modelNotLoaded with the stage's bundle name when it is not loaded.
    std::shared_ptr<const platform::ml::Model> model(KokoroAneStage stage) const;
    // Throws KokoroAneError::modelNotLoaded("vocab.json") when it is not loaded.
    std::shared_ptr<const KokoroAneVocab> vocabulary() const;
    // The voice's pack, fetched and read on first use and kept. Throws
    // KokoroAneError::modelNotLoaded("voice pack (repo not initialized)") before a load.
    std::shared_ptr<const KokoroAneVoicePack> voicePack(const std::string &voice,
                                                        const platform::CancellationToken &cancellation = {});

    // One chunk through the bucketed pipeline: the ids with their boundary zeros, the voice row's prosody
    // and timbre halves and the speed. Throws KokoroAneError::modelNotLoaded("ANE-v3") before a v3 load,
    // and the pipeline's errors unchanged.
    KokoroAneSynthesisResult synthesizeV3(const std::vector<std::int32_t> &inputIds, const std::vector<float> &styleS,
                                          const std::vector<float> &styleTimbre, float speed,
                                          const platform::CancellationToken &cancellation = {});

    // The French converter over the French lexicon, with the multilingual model as fallback for words
    // the lexicon lacks; built on first use and kept. Throws KokoroAneError::inputProcessingFailed on a
    // store of another variant, and the download or parse failure of the lexicon.
    std::shared_ptr<FrenchG2P> frenchG2PPipeline(const platform::CancellationToken &cancellation = {});
    // The Spanish lexicon, loaded on first use and kept; never fails. After a failed load (logged as a
    // warning) the empty lexicon comes back, and no new try is made for 300 seconds.
    std::shared_ptr<const KokoroAneLexicon> spanishLexicon(const platform::CancellationToken &cancellation = {});

    // The Mandarin converter over the pinyin tables, the jieba HMM and the g2pW model when they can be had,
    // with the store's custom lexicon; built on first use and kept (a copy shares the tables). Throws
    // KokoroAneError::inputProcessingFailed on a store of another variant, modelNotLoaded before a load,
    // and the download or parse failure of the pinyin tables.
    MandarinG2P mandarinG2PPipeline(const platform::CancellationToken &cancellation = {});
    // The Japanese converter over the dictionary files; built on first use and kept. Works before a load
    // (the language folder under the store's models root). Throws KokoroAneError::inputProcessingFailed
    // on a store of another variant, and the download or dictionary failure.
    std::shared_ptr<JapaneseG2P> japaneseG2PPipeline(const platform::CancellationToken &cancellation = {});
    // Kept for converters built later and put into the converter already built; survives cleanup().
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
    // The polyphone model of the language folder, or none (logged) when its files are missing or fail.
    std::shared_ptr<MandarinG2pwModel> loadG2pwIfAvailable(const std::filesystem::path &repoDirectory,
                                                           const platform::CancellationToken &cancellation = {});

    // The time source of the Spanish lexicon's back-off (tests move it).
    using WallClock = std::function<std::chrono::system_clock::time_point()>;
    void setClock(WallClock clock);

    // Drops everything loaded and cancels a running load.
    void cleanup();
    // How many times cleanup() has run: a call that finds a model missing and this count changed since it
    // began had the model released under it.
    std::uint64_t cleanupCount() const;

private:
    struct Load;
    using Models = std::map<int, std::shared_ptr<const platform::ml::Model>>;

    bool isLoadedLocked() const;
    void runLoad(Load &load);
    void runV3Load(Load &load);

    const std::optional<std::filesystem::path> directory_;
    const KokoroAneComputeUnits computeUnits_;
    const KokoroAneVariant variant_;
    const ModelLoader loader_;
    const KokoroAneVersion version_;
    const AppLogger logger_{"KokoroAneModelStore"};

    mutable std::mutex mutex_;
    Models models_;
    std::shared_ptr<const KokoroAneVocab> vocab_;
    std::shared_ptr<KokoroAneV3Pipeline> v3Pipeline_;
    std::map<std::string, std::shared_ptr<const KokoroAneVoicePack>> voicePacks_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::shared_ptr<Load> loading_;
    std::uint64_t cleanups_ = 0;
    std::thread loadThread_; // runs the load in `loading_`; joined before the next one and at the end
    WallClock clock_ = [] { return std::chrono::system_clock::now(); };
    std::shared_ptr<FrenchG2P> frenchG2P_;
    std::shared_ptr<const KokoroAneLexicon> spanishLexicon_;
    std::optional<std::chrono::system_clock::time_point> spanishLexiconRetryAfter_;
    std::shared_ptr<MandarinG2P> mandarinG2P_;
    std::shared_ptr<JapaneseG2P> japaneseG2P_;
    std::shared_ptr<const MandarinCustomLexicon> mandarinCustomLexicon_;
};

} // namespace sonvale
