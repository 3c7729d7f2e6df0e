/*
 * Keeps one shared, immutable model set and runs each synthesis against it. A request takes its
 * own shared pointer to the set, loading it first if there is none, and hands it to a synthesizer
 * that lives for that call. The mutex covers only reading and replacing the pointer, so neither a
 * slow load nor a synthesis blocks other callers.
 */
#include "Sonvale/TTS/NeuTts/NeuTtsManager.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsConstants.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsModels.hpp"
#include "platform/core/NumberFormat.hpp"

#include <algorithm>

namespace sonvale {
namespace {

const AppLogger &neuTtsManagerLogger() {
    static const AppLogger instance("NeuTtsManager");
    return instance;
}

// The cast drops the fraction instead of rounding: 0.0129 seconds prints as 12.
std::string wholeMilliseconds(double seconds) {
    return std::to_string(static_cast<std::int64_t>(seconds * 1000.0));
}

} // namespace

NeuTtsManager::NeuTtsManager(Loader loader, NeuTtsSynthesizer::CacheLayout cacheLayout)
    : loader_(std::move(loader)), cacheLayout_(cacheLayout) {
    // An empty std::function would throw when called, so the default is filled in here and
    // initialize can call the loader unconditionally.
    if (!loader_)
        loader_ = [](const DownloadProgressHandler &progress, const platform::CancellationToken &cancellation) {
            return NeuTtsModels::load(std::nullopt, progress, cancellation);
        };
}

NeuTtsManager::~NeuTtsManager() = default;

// Returns a copy of the pointer, so the models a request uses stay alive even if a concurrent
// first load replaces the stored set.
std::shared_ptr<const NeuTtsModels> NeuTtsManager::models() const {
    std::lock_guard lock(mutex_);
    return models_;
}

bool NeuTtsManager::isLoaded() const {
    return models() != nullptr;
}

void NeuTtsManager::initialize(const DownloadProgressHandler &progressHandler,
                               const platform::CancellationToken &cancellation) {
    if (models())
        return;
    // Loading finishes before the lock is taken; if the loader throws, models_ has not been
    // touched.
    auto loaded = std::make_shared<const NeuTtsModels>(loader_(progressHandler, cancellation));
    {
        std::lock_guard lock(mutex_);
        models_ = std::move(loaded);
    }
    neuTtsManagerLogger().info("NeuTTS-2E models ready");
}

NeuTtsManager::Audio NeuTtsManager::synthesize(const std::string &text, const std::string &speaker,
                                               const std::string &emotion, float temperature, std::int64_t topK,
                                               std::uint64_t seed, const platform::CancellationToken &cancellation) {
    auto current = models();
    if (!current) {
        initialize({}, cancellation);
        current = models();
    }
    const NeuTtsSynthesizer synthesizer(std::move(current), cacheLayout_);
    auto result = synthesizer.synthesize(text, speaker, emotion, temperature, topK, seed, cancellation);
    // The sample count is read here, before the next line moves the samples out of the result.
    neuTtsManagerLogger().info(timingLine(static_cast<std::int64_t>(result.samples.size()), result));
    return {std::move(result.samples), NeuTtsConstants::sampleRate};
}

std::string NeuTtsManager::timingLine(std::int64_t sampleCount, const NeuTtsSynthesizer::Result &result) {
    const double duration = static_cast<double>(sampleCount) / NeuTtsConstants::sampleRate;
    // At least one step is assumed, so a result without decode steps doesn't divide by zero; 1.5
    // seconds over 100 steps gives 15.0ms/token.
    const double perToken =
        result.decodeSeconds * 1000.0 / static_cast<double>(std::max<std::int64_t>(result.decodeSteps, 1));
    return "Synthesized " + platform::formatFixed(duration, 2) + "s (" + std::to_string(result.codeCount) +
           " codes): prefill " + wholeMilliseconds(result.prefillSeconds) + "ms, decode " +
           platform::formatFixed(perToken, 1) + "ms/token, codec " + wholeMilliseconds(result.codecSeconds) + "ms";
}

} // namespace sonvale
