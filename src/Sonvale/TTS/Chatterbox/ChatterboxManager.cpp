/*
 * Takes a text to audio around one model set that is loaded on demand and then kept. synthesize
 * checks the text, has initialize load the models if there are none, takes its own shared pointer
 * to them and passes it to a synthesizer made for that call. Loading and synthesis both run
 * outside the mutex, which is held just to read or store the pointer.
 */
#include "Sonvale/TTS/Chatterbox/ChatterboxManager.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxModels.hpp"
#include "Sonvale/TTS/Shared/InvalidUtf8.hpp"
#include "platform/core/NumberFormat.hpp"

#include <algorithm>

namespace sonvale {
namespace {

const AppLogger &logger() {
    static const AppLogger instance("ChatterboxManager");
    return instance;
}

// The cast truncates and does not round: 0.0129 s prints as 12.
std::string wholeMilliseconds(double seconds) {
    return std::to_string(static_cast<std::int64_t>(seconds * 1000.0));
}

} // namespace

ChatterboxManager::ChatterboxManager(Loader loader, ChatterboxSynthesizer::CacheLayout cacheLayout)
    : loader_(std::move(loader)), cacheLayout_(cacheLayout) {
    // Calling an empty std::function throws, so the default is put in its place here. std::nullopt
    // leaves the choice of folder to ChatterboxModels::load.
    if (!loader_)
        loader_ = [](const DownloadProgressHandler &progress, const platform::CancellationToken &cancellation) {
            return ChatterboxModels::load(std::nullopt, progress, cancellation);
        };
}

ChatterboxManager::~ChatterboxManager() = default;

// Returns a copy made under the lock; that copy keeps the models alive for the caller once the
// lock is released.
std::shared_ptr<const ChatterboxModels> ChatterboxManager::models() const {
    std::lock_guard lock(mutex_);
    return models_;
}

bool ChatterboxManager::isLoaded() const {
    return models() != nullptr;
}

void ChatterboxManager::initialize(const DownloadProgressHandler &progressHandler,
                                   const platform::CancellationToken &cancellation) {
    if (models())
        return;
    // Loaded into a local before the lock is taken, so isLoaded need not wait for a long download.
    // If the loader throws, models_ is still untouched and a later call can try again.
    auto loaded = std::make_shared<const ChatterboxModels>(loader_(progressHandler, cancellation));
    {
        std::lock_guard lock(mutex_);
        models_ = std::move(loaded);
    }
    logger().info("Chatterbox Multilingual models ready");
}

ChatterboxManager::Audio ChatterboxManager::synthesize(const std::string &text, const std::string &language,
                                                       float cfgWeight, float temperature, float repetitionPenalty,
                                                       float minP, float topP, std::uint64_t seed,
                                                       const platform::CancellationToken &cancellation) {
    // The tokenizer would drop bad bytes and speak what is left, or a line of its own for nothing.
    if (const auto location = invalidUtf8Location(text))
        throw ChatterboxError::invalidUtf8Text(*location);
    // The caller's token is passed to the load as well, so a first call can be cancelled before
    // synthesis begins. No progress is reported on this path.
    if (!models())
        initialize({}, cancellation);
    auto current = models();
    if (!current)
        throw ChatterboxError::processingFailed("models unavailable");
    const ChatterboxSynthesizer synthesizer(std::move(current), cacheLayout_);
    auto result = synthesizer.synthesize(text, language, cfgWeight, temperature, repetitionPenalty, minP, topP, seed,
                                         cancellation);
    logger().info(
        timingLine({static_cast<std::int64_t>(result.samples.size()), result.speechTokenCount, result.prefillSeconds,
                    result.decodeSeconds, result.decodeSteps, result.flowSeconds, result.vocoderSeconds}));
    // The samples are moved out only now, because the timing line above still needed their count.
    return {std::move(result.samples), ChatterboxConstants::sampleRate};
}

// 48000 samples at 24000 per second print as 2.00s. The decode figure is per decode step, not per
// speech token: 0.17 s over 50 steps is 170 / 50 = 3.4ms.
std::string ChatterboxManager::timingLine(const Timings &timings) {
    const double duration = static_cast<double>(timings.sampleCount) / ChatterboxConstants::sampleRate;
    // The divisor is at least 1, so a synthesis with no decode steps does not divide by zero.
    const double perToken =
        timings.decodeSeconds * 1000.0 / static_cast<double>(std::max<std::int64_t>(timings.decodeSteps, 1));
    return "Synthesized " + platform::formatFixed(duration, 2) + "s (" + std::to_string(timings.speechTokens) +
           " tokens): prefill " + wholeMilliseconds(timings.prefillSeconds) + "ms, decode " +
           platform::formatFixed(perToken, 1) + "ms/token, flow " + wholeMilliseconds(timings.flowSeconds) +
           "ms, vocoder " + wholeMilliseconds(timings.vocoderSeconds) + "ms";
}

} // namespace sonvale
