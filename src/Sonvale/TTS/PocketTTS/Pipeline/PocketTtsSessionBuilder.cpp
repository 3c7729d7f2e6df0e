// Builds started sessions from the model store bound to the calling thread.
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTtsConstants.hpp"

#include <random>

namespace sonvale {

namespace {

// The logger is built on first use and then shared, since C++ initialises a function-local static
// once, even when several threads get here together.
const AppLogger &pocketTtsSessionBuilderLogger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

// Both store-based builders start here. A null pointer means no store is bound, and it becomes an
// exception so that the callers can work with a plain reference.
PocketTtsModelStore &boundStoreForSession() {
    PocketTtsModelStore *store = PocketTtsSynthesizer::Context::modelStore();
    if (store == nullptr)
        throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
    return *store;
}

} // namespace

// Joins two 32-bit draws into one 64-bit seed: the first fills the high half, the second the low
// half. The shifted value has only zeros below, so the xor merges without mixing. Draws of 1 and 2
// give 0x0000000100000002.
std::uint64_t PocketTtsSynthesizer::randomSeed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ static_cast<std::uint64_t>(device());
}

// Gathers what the explicit-cache configuration needs from the bound store and hands it to the
// overload below. A store placed as `aneState` leaves early for `makeStateSession`, before any of
// the explicit-cache models is asked for.
std::shared_ptr<PocketTtsSession> PocketTtsSynthesizer::makeSession(const PocketTtsVoiceData &voiceData,
                                                                    float temperature,
                                                                    std::optional<std::uint64_t> seed,
                                                                    PocketTtsLanguage language) {
    PocketTtsModelStore &store = boundStoreForSession();
    checkTemperature(temperature);
    if (store.placement() == PocketTtsModelPlacement::aneState)
        return makeStateSession(voiceData, temperature, seed, language, PocketTtsConstants::maxTokensPerChunk);
    // Read in this order, so the first missing item names itself.
    const PocketTtsConstantsBundle constants = store.constants();
    // `sources` only borrows the constants and the key sets: its pointers refer to locals of this
    // function. They have to stay in scope until the overload returns, and that overload copies
    // what the session keeps.
    SessionSources sources;
    sources.constants = &constants;
    sources.condStep = store.condStep();
    sources.condPrefill = store.hasCondPrefill() ? store.condPrefill() : nullptr;
    sources.flowlmStep = store.flowlmStep();
    sources.flowDecoder = store.flowDecoder();
    sources.mimiDecoder = store.mimiDecoder();
    const PocketTtsLayerKeys condKeys = store.condStepLayerKeys();
    sources.condLayerKeys = &condKeys;
    const std::optional<PocketTtsLayerKeys> prefillKeys = store.condPrefillStepLayerKeys();
    // Stays null when the store has no prefill keys. The overload then falls back to the step
    // model, even if a prefill model was found.
    sources.condPrefillLayerKeys = prefillKeys ? &*prefillKeys : nullptr;
    const PocketTtsLayerKeys flowKeys = store.flowLMStepLayerKeys();
    sources.flowlmLayerKeys = &flowKeys;
    const PocketTtsMimiKeys mimiKeys = store.mimiDecoderKeys();
    sources.mimiKeys = &mimiKeys;
    sources.languageRoot = store.repoDir();
    return makeSession(sources, voiceData, temperature, seed, language);
}

std::shared_ptr<PocketTtsSession>
PocketTtsSynthesizer::makeSession(const SessionSources &sources, const PocketTtsVoiceData &voiceData, float temperature,
                                  std::optional<std::uint64_t> seed, PocketTtsLanguage language) {
    checkTemperature(temperature);
    // The prefill model is of use only together with its layer keys. With either one missing, the
    // step model takes its place in `condPrefillModel` and the flag stays false.
    const bool useCondPrefill = sources.condPrefill && sources.condPrefillLayerKeys;
    PocketTtsSession::ExplicitCache parts;
    parts.condModel = sources.condStep;
    parts.condPrefillModel = useCondPrefill ? sources.condPrefill : sources.condStep;
    parts.useCondPrefill = useCondPrefill;
    parts.stepModel = sources.flowlmStep;
    parts.flowModel = sources.flowDecoder;
    parts.condLayerKeys = *sources.condLayerKeys;
    if (sources.condPrefillLayerKeys)
        parts.condPrefillLayerKeys = *sources.condPrefillLayerKeys;
    parts.flowlmLayerKeys = *sources.flowlmLayerKeys;

    PocketTtsSession::Common common;
    common.mimiState = loadMimiInitialState(sources.languageRoot, *sources.mimiKeys);
    common.bosEmb = createBosEmbedding(sources.constants->bosEmbedding);
    // The session gets its own copy under shared ownership, because the caller's bundle may be a
    // local that is gone once this call returns.
    common.constants = std::make_shared<const PocketTtsConstantsBundle>(*sources.constants);
    common.mimiModel = sources.mimiDecoder;
    common.mimiKeys = *sources.mimiKeys;
    common.temperature = temperature;
    // Presence is tested, not value, so a given seed of 0 is used as it is and only an absent one
    // is drawn at random.
    common.seed = seed ? *seed : randomSeed();
    common.language = language;
    common.maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk;

    // The voice alone: a snapshot costs no model call; a cloned voice is conditioned once, here.
    parts.voiceCache = prefillKVCache(voiceData, {}, sources.constants->bosBeforeVoice, *sources.condStep,
                                      parts.condLayerKeys, parts.condPrefillModel.get(),
                                      useCondPrefill ? &*parts.condPrefillLayerKeys : nullptr, useCondPrefill);
    pocketTtsSessionBuilderLogger().info("Session voice prefill at position " +
                                         std::to_string(kvCachePosition(parts.voiceCache)));
    // The moves come last because the log message above still reads the position out of
    // `parts.voiceCache`.
    return PocketTtsSession::makeStarted(std::move(parts), std::move(common));
}

// Builds the stateful configuration, which carries the voice data along instead of prefilling a
// cache here. It fetches the store and checks the temperature itself, so it can also be called
// without going through `makeSession`.
std::shared_ptr<PocketTtsSession> PocketTtsSynthesizer::makeStateSession(const PocketTtsVoiceData &voiceData,
                                                                         float temperature,
                                                                         std::optional<std::uint64_t> seed,
                                                                         PocketTtsLanguage language,
                                                                         std::int64_t maxTokensPerChunk) {
    PocketTtsModelStore &store = boundStoreForSession();
    checkTemperature(temperature);
    // Tested before the state models are requested, so an older system gets this message rather
    // than an error from loading them.
    if (PocketTtsModelStore::platformMajorVersion() < 15) {
        throw PocketTTSError::processingFailed(
            "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML models).");
    }
    PocketTtsSession::Common common;
    common.constants = std::make_shared<const PocketTtsConstantsBundle>(store.constants());
    PocketTtsSession::Stateful stateful{store.stateModels(), voiceData};
    common.mimiModel = store.mimiDecoder();
    // The keys are set before the Mimi state is loaded, because that call reads them from
    // `common`. In the same way `bosEmb` depends on `constants` being filled above.
    common.mimiKeys = store.mimiDecoderKeys();
    common.mimiState = loadMimiInitialState(store.repoDir(), common.mimiKeys);
    common.bosEmb = createBosEmbedding(common.constants->bosEmbedding);
    common.temperature = temperature;
    common.seed = seed ? *seed : randomSeed();
    common.language = language;
    common.maxTokensPerChunk = maxTokensPerChunk;
    return PocketTtsSession::makeStarted(std::move(stateful), std::move(common));
}

} // namespace sonvale
