/*
 * Loads the models, vocabulary and voices of one back-end and hands them out as shared pointers.
 * loadIfNeeded() either joins the load in flight or starts one on the store's own thread, then
 * waits on its Load object. The thread gathers everything in local variables and commits it under
 * the store's mutex after a last cancellation check, so a cleanup() comes either wholly before or
 * wholly after the commit. Slow work such as downloading, loading and synthesis runs without that
 * mutex. The accessors fail with modelNotLoaded until a commit has happened, and again after
 * cleanup().
 */
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"

#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneStage.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Pipeline.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/core/OperatingSystemVersion.hpp"
#include "platform/ml/MLModel.hpp"

#include <chrono>
#include <condition_variable>
#include <stop_token>

namespace sonvale {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One load in flight: its outcome for every waiter, and the switch that cancels it. Only cleanup()
// (and the store's end) pulls the switch: a caller that stops waiting leaves the load to the others.
struct KokoroAneModelStore::Load {
    platform::CancellationSource source;
    // Guards `done` and `failure`. It is separate from the store's mutex, so waiting for a load
    // does not hold up the store's other operations.
    std::mutex mutex;
    // The `_any` variant is needed because its wait accepts a stop token, which
    // std::condition_variable does not.
    std::condition_variable_any finished;
    bool done = false;
    // Null after a successful load; meaningful once `done` is true.
    std::exception_ptr failure;

    void finish(std::exception_ptr outcome) {
        {
            std::lock_guard lock(mutex);
            done = true;
            failure = std::move(outcome);
        }
        // Notified after the lock is released, so a woken waiter does not block at once on the
        // mutex.
        finished.notify_all();
    }

    // Waits for the outcome and rethrows its failure; a cancelled wait throws CancellationError and
    // leaves the load running.
    void wait(const platform::CancellationToken &cancellation) {
        std::unique_lock lock(mutex);
        std::stop_token stop = cancellation.stopToken();
        // The wait returns the predicate's value, so a load that is already done gives its outcome
        // even to a caller whose token is cancelled. False means the stop request came first.
        if (!finished.wait(lock, stop, [this] { return done; }))
            throw platform::CancellationError();
        if (failure)
            std::rethrow_exception(failure);
    }
};

namespace {

// Clock is steady, so a change of the system time during a load does not distort the logged
// durations.
double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::shared_ptr<const platform::ml::Model> runtimeLoad(const fs::path &bundle,
                                                       const platform::ml::MLModelConfiguration &configuration) {
    return platform::ml::MLModel::load(bundle, configuration);
}

} // namespace

// Touches no disk and starts no thread. An empty loader is replaced by the runtime's here, so
// later code can call `loader_` without testing it.
KokoroAneModelStore::KokoroAneModelStore(std::optional<fs::path> directory, KokoroAneComputeUnits computeUnits,
                                         KokoroAneVariant variant, ModelLoader loader, KokoroAneVersion version)
    : directory_(std::move(directory)), computeUnits_(computeUnits), variant_(variant),
      loader_(loader ? std::move(loader) : ModelLoader(runtimeLoad)), version_(version) {}

// The load thread uses `this`, so it must end before the members go. The join happens outside the
// lock because the thread takes `mutex_` to finish; joining while holding it would deadlock.
KokoroAneModelStore::~KokoroAneModelStore() {
    {
        std::lock_guard lock(mutex_);
        if (loading_)
            loading_->source.cancel();
    }
    if (loadThread_.joinable())
        loadThread_.join();
}

bool KokoroAneModelStore::isLoaded() const {
    std::lock_guard lock(mutex_);
    return isLoadedLocked();
}

// The caller must hold `mutex_`, which is not recursive; that is why loadIfNeeded() uses this
// function and not isLoaded().
bool KokoroAneModelStore::isLoadedLocked() const {
    if (version_ == KokoroAneVersion::v3)
        return v3Pipeline_ && vocab_;
    // The map has one entry per stage, so an equal count means that no stage is missing.
    return models_.size() == KokoroAneStage::allCases().size() && vocab_;
}

void KokoroAneModelStore::loadIfNeeded(const platform::CancellationToken &cancellation) {
    std::unique_lock lock(mutex_);
    if (isLoadedLocked())
        return;
    std::shared_ptr<Load> load = loading_;
    if (load) {
        logger_.debug("Waiting for the Kokoro models being loaded");
    } else {
        // Checked only by the caller that would start a load: an already cancelled request must
        // not set off a download.
        cancellation.throwIfCancelled();
        load = std::make_shared<Load>();
        loading_ = load;
        // The previous load's thread has cleared `loading_`, so it has nothing left to do here.
        if (loadThread_.joinable())
            loadThread_.join();
        // The load runs on a thread of the store, so the caller who started it may stop waiting (its own
        // cancellation) while the others go on waiting for the same load.
        loadThread_ = std::thread([this, load] {
            // An exception leaving a thread's function would end the program, so whatever
            // runLoad() throws is caught and carried to the waiters.
            std::exception_ptr failure;
            try {
                runLoad(*load);
            } catch (...) {
                failure = std::current_exception();
            }
            {
                std::lock_guard relock(mutex_);
                // A cleanup() that cancelled this load after its commit released what it committed: to
                // everyone waiting on it the load was cancelled, never loaded with nothing in the store.
                // Decided under the lock that cleanup() takes, and `loading_` cleared with it, so a later
                // cleanup() meets a finished load and a later caller starts a new one.
                if (!failure && load->source.isCancelled())
                    failure = std::make_exception_ptr(platform::CancellationError());
                if (loading_ == load)
                    loading_.reset();
            }
            // Called after `mutex_` is released and `loading_` is cleared, so a waiter that wakes
            // with a failure and calls loadIfNeeded() again starts a new load instead of joining
            // this one.
            load->finish(failure);
        });
    }
    // The load needs `mutex_` to commit, so waiting with it held would never end. The local shared
    // pointer keeps the Load alive even after `loading_` is reset.
    lock.unlock();
    load->wait(cancellation);
}

// Runs on the load thread without `mutex_` held, since it takes the lock itself for the commit and
// again through voicePack().
void KokoroAneModelStore::runLoad(Load &load) {
    if (version_ == KokoroAneVersion::v3)
        return runV3Load(load);
    const auto token = load.source.token();
    const fs::path folder = KokoroAneResourceDownloader::ensureModels(variant_, directory_, {}, token);
    logger_.info("Loading 7 KokoroAne CoreML models from " + folder.string() + "...");
    const auto start = Clock::now();
    // Filled apart from `models_`, so a stage that fails to load leaves the store as it was.
    Models loaded;
    for (const KokoroAneStage stage : KokoroAneStage::allCases()) {
        const std::string name(stage.bundleName());
        const fs::path bundle = folder / name;
        // With an error code, exists() returns false instead of throwing, so a bundle that cannot
        // be examined is reported as not loaded, under its name.
        if (std::error_code ignored; !fs::exists(bundle, ignored))
            throw KokoroAneError::modelNotLoaded(name);
        platform::ml::MLModelConfiguration configuration;
        configuration.computeUnits = computeUnits_.units(stage);
        configuration.allowLowPrecisionAccumulationOnGPU = true;
        const auto stageStart = Clock::now();
        // The stage's number is the key that model() looks up later.
        loaded[static_cast<int>(stage.value())] = loader_(bundle, configuration);
        logger_.info("  loaded " + name + " in " + platform::formatFixed(millisecondsSince(stageStart), 0) + " ms");
    }
    logger_.info("All 7 KokoroAne models loaded in " + platform::formatFixed(millisecondsSince(start) / 1000.0, 2) +
                 "s");
    auto vocab = std::make_shared<const KokoroAneVocab>(KokoroAneVocab::load(folder / "vocab.json"));
    logger_.info("Loaded vocab (" + std::to_string(vocab->map().size()) + " entries)");
    {
        // Checked under the lock, so a cleanup() that cancels the load cannot slip in before the commit.
        std::lock_guard lock(mutex_);
        token.throwIfCancelled();
        models_ = std::move(loaded);
        vocab_ = std::move(vocab);
        repoDirectory_ = folder;
    }
    // This comes after the commit because voicePack() reads `repoDirectory_` and locks `mutex_`
    // itself.
    try {
        voicePack(std::string(variant_.defaultVoice()), token);
    } catch (const KokoroAneError &) {
        // A cleanup() meanwhile cancelled this load and released what it committed (the voice then finds
        // no folder): to everyone waiting on it the load was cancelled.
        token.throwIfCancelled();
        throw;
    }
}

void KokoroAneModelStore::runV3Load(Load &load) {
    const auto token = load.source.token();
    // These three checks come before ensure(), so an unsupported system, variant or routing is
    // refused before any assets are fetched.
    if (platform::OperatingSystemVersion::current().majorVersion < 15)
        throw KokoroAneError::inputProcessingFailed("ANE-v3 requires macOS 15 / iOS 18 or newer");
    KokoroAneV3Assets::validateVariant(variant_);
    // Two tables pass: the system's default and aneTailGpu. On major version 26 they are the same;
    // on 27 the default is aneTailCpu, and either one is accepted.
    if (!(computeUnits_ == KokoroAneComputeUnits::defaultUnits()) &&
        !(computeUnits_ == KokoroAneComputeUnits::aneTailGpu()))
        throw KokoroAneError::inputProcessingFailed(
            "ANE-v3 uses its validated hybrid ANE/GPU routing; use default compute units");
    const fs::path root = KokoroAneV3Assets::ensure(variant_, directory_, token);
    auto vocab = std::make_shared<const KokoroAneVocab>(KokoroAneVocab::load(root / "vocab.json"));
    const std::string defaultVoice(variant_.defaultVoice());
    auto pack = std::make_shared<const KokoroAneVoicePack>(
        KokoroAneVoicePack::load(KokoroAneV3Assets::ensureVoice(defaultVoice, variant_, root, token)));
    KokoroAneV3Pipeline::ModelAccess access;
    access.load = loader_;
    auto pipeline = std::make_shared<KokoroAneV3Pipeline>(root / "base", root / "fast", root / "decoder", access);
    // Held to the end of the function, so the pipeline, vocabulary, default voice and folder
    // appear together. The voice is stored directly because voicePack() would lock `mutex_` a
    // second time.
    std::lock_guard lock(mutex_);
    token.throwIfCancelled();
    v3Pipeline_ = std::move(pipeline);
    vocab_ = std::move(vocab);
    voicePacks_[defaultVoice] = std::move(pack);
    repoDirectory_ = root;
}

KokoroAneSynthesisResult KokoroAneModelStore::synthesizeV3(const std::vector<std::int32_t> &inputIds,
                                                           const std::vector<float> &styleS,
                                                           const std::vector<float> &styleTimbre, float speed,
                                                           const platform::CancellationToken &cancellation) {
    std::shared_ptr<KokoroAneV3Pipeline> pipeline;
    {
        std::lock_guard lock(mutex_);
        // The copied pointer keeps the pipeline alive through the run even if cleanup() drops the
        // store's own, and the lock need not be held during synthesis.
        pipeline = v3Pipeline_;
    }
    if (!pipeline)
        throw KokoroAneError::modelNotLoaded("ANE-v3");
    // A voice-pack row keeps the timbre half first.
    std::vector<float> style = styleTimbre;
    // The order matters: timbre {1, 2} and prosody {3, 4} become {1, 2, 3, 4}.
    style.insert(style.end(), styleS.begin(), styleS.end());
    auto run = pipeline->synthesize(inputIds, style, speed, cancellation);
    KokoroAneSynthesisResult result;
    result.samples = std::move(run.samples);
    result.sampleRate = 24000;
    // Counts the ids as passed in, boundary zeros included.
    result.encoderTokens = static_cast<std::int64_t>(inputIds.size());
    result.acousticFrames = run.acousticFrames;
    result.timings = KokoroAneStageTimings::fromV3(run.timings);
    result.inputIds = inputIds;
    result.predictedDurations = std::move(run.predictedDurations);
    result.usedFastVocoder = run.usedFastVocoder;
    return result;
}

std::shared_ptr<const platform::ml::Model> KokoroAneModelStore::model(KokoroAneStage stage) const {
    std::lock_guard lock(mutex_);
    const auto found = models_.find(static_cast<int>(stage.value()));
    if (found == models_.end())
        throw KokoroAneError::modelNotLoaded(std::string(stage.bundleName()));
    return found->second;
}

std::shared_ptr<const KokoroAneVocab> KokoroAneModelStore::vocabulary() const {
    std::lock_guard lock(mutex_);
    if (!vocab_)
        throw KokoroAneError::modelNotLoaded("vocab.json");
    return vocab_;
}

// The lock covers the lookup and the insertion but not the fetch between them. Two callers that
// both miss the same voice each read the file; the later insertion replaces the earlier, and the
// first caller's pack stays valid through its own pointer.
std::shared_ptr<const KokoroAneVoicePack>
KokoroAneModelStore::voicePack(const std::string &voice, const platform::CancellationToken &cancellation) {
    fs::path folder;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = voicePacks_.find(voice); found != voicePacks_.end())
            return found->second;
        if (!repoDirectory_)
            throw KokoroAneError::modelNotLoaded("voice pack (repo not initialized)");
        folder = *repoDirectory_;
    }
    const fs::path file = version_ == KokoroAneVersion::v3
                              ? KokoroAneV3Assets::ensureVoice(voice, variant_, folder, cancellation)
                              : KokoroAneResourceDownloader::ensureVoicePack(voice, folder, variant_, cancellation);
    auto pack = std::make_shared<const KokoroAneVoicePack>(KokoroAneVoicePack::load(file));
    std::lock_guard lock(mutex_);
    voicePacks_[voice] = pack;
    logger_.info("Loaded voice pack '" + voice + "'");
    return pack;
}

std::uint64_t KokoroAneModelStore::cleanupCount() const {
    std::lock_guard lock(mutex_);
    return cleanups_;
}

// Only the store's references are dropped, so a model or pack that a caller still holds lives on.
// The count rises under the same lock as the release, so whoever finds a model gone also sees the
// new count. The clock and the custom Mandarin lexicon are kept.
void KokoroAneModelStore::cleanup() {
    std::lock_guard lock(mutex_);
    ++cleanups_;
    if (loading_)
        loading_->source.cancel();
    models_.clear();
    vocab_.reset();
    v3Pipeline_.reset();
    voicePacks_.clear();
    repoDirectory_.reset();
    frenchG2P_.reset();
    spanishLexicon_.reset();
    // Ends the back-off too, so the next request for the Spanish lexicon tries again at once.
    spanishLexiconRetryAfter_.reset();
    mandarinG2P_.reset();
    japaneseG2P_.reset();
}

} // namespace sonvale
