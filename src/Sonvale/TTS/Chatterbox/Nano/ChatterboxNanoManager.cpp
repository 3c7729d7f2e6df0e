/*
 * Keeps one loaded model set behind a shared pointer and turns each synthesis request into a
 * short-lived synthesizer that holds its own reference to that set. The set comes from the loader,
 * through initialize or through the first synthesize call that finds none. The mutex is held just
 * while the pointer is copied or replaced, so downloads, model loading and prediction run outside
 * it. The output capacity and the optional cache layout are fixed at construction and read without
 * the lock.
 */
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoManager.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxManager.hpp"
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"
#include "Sonvale/TTS/Shared/InvalidUtf8.hpp"

namespace sonvale {
namespace {

const AppLogger &chatterboxNanoManagerLogger() {
    static const AppLogger instance("ChatterboxNanoManager");
    return instance;
}

} // namespace

ChatterboxNanoManager::ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity, Loader loader,
                                             std::optional<ChatterboxCacheLayout> cacheLayout)
    : outputCapacity_(outputCapacity), loader_(std::move(loader)), cacheLayout_(cacheLayout) {
    // An empty loader selects the normal one; the absent directory it passes makes the load use
    // the shared models folder.
    if (!loader_)
        loader_ = [](ChatterboxNanoOutputCapacity capacity, const DownloadProgressHandler &progress,
                     const platform::CancellationToken &cancellation) {
            return ChatterboxNanoModels::load(std::nullopt, capacity, progress, cancellation);
        };
}

ChatterboxNanoManager::~ChatterboxNanoManager() = default;

std::shared_ptr<const ChatterboxNanoModels> ChatterboxNanoManager::models() const {
    std::lock_guard lock(mutex_);
    // The caller gets its own reference, which keeps the set alive after the lock is released.
    return models_;
}

bool ChatterboxNanoManager::isLoaded() const {
    return models() != nullptr;
}

void ChatterboxNanoManager::initialize(const DownloadProgressHandler &progressHandler,
                                       const platform::CancellationToken &cancellation) {
    if (models())
        return;
    // Runs without the lock, so isLoaded answers while a long download is under way. When the
    // loader throws, models_ has not been touched and a later call can try again.
    auto loaded = std::make_shared<const ChatterboxNanoModels>(loader_(outputCapacity_, progressHandler, cancellation));
    {
        std::lock_guard lock(mutex_);
        models_ = std::move(loaded);
    }
    chatterboxNanoManagerLogger().info("Chatterbox Nano models ready (" + std::string(rawValue(outputCapacity_)) + " capacity)");
}

ChatterboxNanoManager::Audio ChatterboxNanoManager::synthesize(const std::string &text, float temperature,
                                                               std::int64_t topK, float topP, float repetitionPenalty,
                                                               std::uint64_t seed,
                                                               const platform::CancellationToken &cancellation) {
    // The tokenizer would drop bad bytes and speak what is left, or a line of its own for nothing.
    if (const auto location = invalidUtf8Location(text))
        throw ChatterboxError::invalidUtf8Text(*location);
    // A load started here reports no progress, but the request's cancellation still reaches it.
    if (!models())
        initialize({}, cancellation);
    auto current = models();
    if (!current)
        throw ChatterboxError::processingFailed("models unavailable");
    // An explicit layout overrides the one the synthesizer derives from the models' capacity.
    const auto synthesizer = cacheLayout_ ? ChatterboxNanoSynthesizer(std::move(current), *cacheLayout_)
                                          : ChatterboxNanoSynthesizer(std::move(current));
    auto result = synthesizer.synthesize(text, temperature, topK, topP, repetitionPenalty, seed, cancellation);
    // The sample count must be read here, before the return below moves the samples out of the
    // result.
    chatterboxNanoManagerLogger().info(ChatterboxManager::timingLine({static_cast<std::int64_t>(result.samples.size()),
                                                 result.speechTokenCount, result.prefillSeconds, result.decodeSeconds,
                                                 result.decodeSteps, result.flowSeconds, result.vocoderSeconds}));
    return {std::move(result.samples), ChatterboxNanoConstants::sampleRate};
}

} // namespace sonvale
