/*
 * Speaks text or IPA as 24 kHz samples, joining the front end to the models. initialize() loads
 * the store, the synthesizer and then the English front end; synthesize() turns text into IPA and
 * passes it to synthesizeIpa(), which cuts it into chunks, speaks them one by one and joins them
 * with pauses. The mutex guards the store, synthesizer and phonemizer pointers. Synthesis holds it
 * just long enough to copy a pointer, so a long synthesis blocks neither initialize() nor
 * cleanup(), while initialize() holds it through its downloads.
 */
#include "Sonvale/TTS/Corvane/CorvaneManager.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/Corvane/CorvaneConstants.hpp"
#include "Sonvale/TTS/Corvane/CorvaneError.hpp"
#include "Sonvale/TTS/Corvane/CorvaneSymbols.hpp"
#include "Sonvale/TTS/Corvane/Pipeline/CorvaneSynthesizer.hpp"
#include "Sonvale/TTS/G2P/G2PModel.hpp"
#include "Sonvale/TTS/Shared/BlankText.hpp"
#include "Sonvale/TTS/Shared/FiniteAudio.hpp"
#include "Sonvale/TTS/Shared/InvalidUtf8.hpp"
#include "Sonvale/TTS/Shared/LexiconAssetCache.hpp"
#include "Sonvale/TTS/Shared/PhonemeChunker.hpp"
#include "Sonvale/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "Sonvale/TTS/TtsConstants.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/text/Unicode.hpp"

#include <cmath>
#include <system_error>
#include <unordered_set>

namespace sonvale {
namespace {

namespace fs = std::filesystem;

const AppLogger &corvaneManagerLogger() {
    static const AppLogger instance("CorvaneManager");
    return instance;
}

// The front end and the symbol table would mend or drop bad bytes, and the models speak what is left.
void requireCorvaneUtf8(std::string_view text) {
    if (const auto location = invalidUtf8Location(text))
        throw CorvaneError::inputProcessingFailed("text is not valid UTF-8: " + *location);
}

// Every scalar of the symbol table as its own string: the lexicon keeps only these.
std::unordered_set<std::string> allowedLexiconTokens() {
    std::unordered_set<std::string> tokens;
    for (const char32_t scalar : CorvaneSymbols::symbols())
        tokens.insert(platform::text::utf8FromScalar(scalar));
    return tokens;
}

// The slowest speed taken and the largest noise scale; see checkSettings().
constexpr float kCorvaneSlowestSpeed = 0.25F;
constexpr float kLargestNoiseScale = 2.0F;

} // namespace

CorvaneManager::CorvaneManager(CorvaneVariant variant, std::optional<fs::path> directory,
                               platform::ml::MLComputeUnits computeUnits, float noiseScale, float speed,
                               Dependencies dependencies)
    : variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits), noiseScale_(noiseScale),
      speed_(speed), dependencies_(std::move(dependencies)) {}

CorvaneManager::~CorvaneManager() = default;

std::unique_ptr<CorvaneManager> CorvaneManager::downloadAndCreate(CorvaneVariant variant,
                                                                  std::optional<fs::path> directory,
                                                                  platform::ml::MLComputeUnits computeUnits,
                                                                  const platform::CancellationToken &cancellation) {
    // If initialize() throws, the unique_ptr destroys the manager and the caller gets the error. A
    // front end that fails to load does not throw, so the manager returned may be able to speak
    // IPA alone.
    auto manager =
        std::make_unique<CorvaneManager>(variant, std::move(directory), computeUnits,
                                         CorvaneConstants::defaultNoiseScale, CorvaneConstants::defaultSpeed);
    manager->initialize(cancellation);
    return manager;
}

// The directory applies to the G2P assets alone; the lexicon folder is found without it, and its
// path is what loadFrontEnd() reads from.
fs::path CorvaneManager::ensureEnglishAssets(const std::optional<fs::path> &directory,
                                             const platform::CancellationToken &cancellation) {
    StyleTTS2ResourceDownloader::ensureSharedG2PAssets(directory, cancellation);
    return StyleTTS2ResourceDownloader::ensureLexiconCache(cancellation);
}

int CorvaneManager::sampleRate() const noexcept {
    return CorvaneConstants::sampleRate;
}

bool CorvaneManager::isAvailable() const {
    // Waits while initialize() runs, and says nothing about the front end: the result is true also
    // when just IPA can be spoken.
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

void CorvaneManager::initialize(const platform::CancellationToken &cancellation) {
    std::lock_guard lock(mutex_);
    // synthesizer_ marks the manager as ready. A front end that failed to load is thus not tried
    // again until cleanup() has reset this pointer.
    if (synthesizer_)
        return;
    auto store = std::make_shared<CorvaneModelStore>(variant_, directory_, computeUnits_, dependencies_.modelLoader);
    store->loadIfNeeded(cancellation);
    // Assigned only after the encoder has loaded, so a failed or cancelled download leaves the
    // manager unset and initialize() can be called again.
    store_ = store;
    synthesizer_ = std::make_shared<const CorvaneSynthesizer>(store, variant_);
    loadFrontEnd(cancellation);
}

void CorvaneManager::loadFrontEnd(const platform::CancellationToken &cancellation) {
    auto transcriber =
        dependencies_.transcriber ? dependencies_.transcriber : StyleTTS2Phonemizer::sharedG2PTranscriber();
    // A failure in here is logged instead of thrown, since the models already loaded can speak IPA
    // without the front end.
    try {
        const fs::path lexiconFolder = dependencies_.fetchEnglishAssets
                                           ? dependencies_.fetchEnglishAssets(directory_, cancellation)
                                           : ensureEnglishAssets(directory_, cancellation);
        if (dependencies_.loadG2PModel)
            dependencies_.loadG2PModel();
        else
            G2PModel::shared().loadIfNeeded();
        LexiconAssetCache cache;
        cache.ensureLoaded(lexiconFolder, allowedLexiconTokens());
        const auto lexicons = cache.lexicons();
        // The phonemizer gets Lexicon objects of its own, since the cache is a local that ends
        // with this block.
        phonemizer_ = std::make_shared<const StyleTTS2Phonemizer>(
            std::make_shared<const StyleTTS2Phonemizer::Lexicon>(lexicons->word),
            std::make_shared<const StyleTTS2Phonemizer::Lexicon>(lexicons->caseSensitive), std::move(transcriber));
        corvaneManagerLogger().info("Corvane " + std::string(variant_.rawValue()) + " ready \u2014 lexicon " +
                                    std::to_string(lexicons->word.size()) + " entries, compute " +
                                    platform::ml::computeUnitsName(computeUnits_));
    } catch (...) {
        const std::string description = platform::describe(std::current_exception());
        corvaneManagerLogger().warning("English frontend load failed (" + description +
                                       "); text synthesis unavailable, use synthesize(ipa:). Detail: " + description);
        // A phonemizer without lexicons keeps phonemizer_ set, so synthesize() gets past its
        // notInitialized check; a failure that phonemize() then throws comes out as
        // phonemizationFailed.
        phonemizer_ = std::make_shared<const StyleTTS2Phonemizer>(nullptr, nullptr, std::move(transcriber));
    }
}

std::vector<float> CorvaneManager::synthesize(std::string_view text, std::uint64_t noiseSeed,
                                              const platform::CancellationToken &cancellation) {
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    {
        // The copied pointer keeps the phonemizer alive if cleanup() runs during the call.
        std::lock_guard lock(mutex_);
        phonemizer = phonemizer_;
    }
    if (!phonemizer)
        throw CorvaneError::notInitialized();
    // Checked here as well as in synthesizeIpa(), so a bad speed or noise scale fails before the
    // text is phonemized.
    checkSettings();
    requireCorvaneUtf8(text);
    // A blank text has no phonemes, whatever the front end would make of its invisible characters.
    if (isBlankText(text))
        return synthesizeIpa({}, noiseSeed, cancellation);
    std::string ipa;
    try {
        ipa = phonemizer->phonemize(text, cancellation);
    } catch (...) {
        const auto failure = std::current_exception();
        // A cancellation keeps its own type, so that callers can tell it from a failed
        // phonemization.
        if (platform::isCancellation(failure))
            throw;
        throw CorvaneError::phonemizationFailed(platform::describe(failure));
    }
    return synthesizeIpa(ipa, noiseSeed, cancellation);
}

std::vector<float> CorvaneManager::synthesizeIpa(std::string_view ipa, std::uint64_t noiseSeed,
                                                 const platform::CancellationToken &cancellation) {
    std::shared_ptr<const CorvaneSynthesizer> synthesizer;
    {
        std::lock_guard lock(mutex_);
        synthesizer = synthesizer_;
    }
    if (!synthesizer)
        throw CorvaneError::notInitialized();
    checkSettings();
    requireCorvaneUtf8(ipa);
    const auto chunks = PhonemeChunker::chunk(ipa, CorvaneConstants::maxPhonemeChunkChars,
                                              PhonemeChunker::defaultBoundaryPunctuation(), false);
    if (chunks.empty() || isBlankText(ipa))
        throw CorvaneError::inputProcessingFailed("no speakable phonemes in input");
    std::vector<float> audio;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        cancellation.throwIfCancelled();
        const auto ids = CorvaneSymbols::intersperse(CorvaneSymbols::sequence(chunks[i]));
        // A chunk that yields no more than one id is passed over before a pause is added for it.
        // If that holds for every chunk, audio stays empty and the call throws below.
        if (ids.size() <= 1)
            continue;
        // The pause follows the previous chunk by position, also when that chunk had nothing to say.
        if (i > 0)
            audio.insert(audio.end(), pauseSamples(chunks[i - 1]), 0.0F);
        // The seed follows the chunk's position, also after a passed-over chunk: with seed 7,
        // chunks 0, 1 and 2 use 7, 8 and 9. Repeating a call with the same input and seed
        // therefore gives each chunk the same seed again.
        const auto samples = synthesizer->synthesize(ids, noiseScale_, speed_, noiseSeed + i);
        audio.insert(audio.end(), samples.begin(), samples.end());
    }
    if (audio.empty())
        throw CorvaneError::inputProcessingFailed("synthesis produced no audio");
    if (const auto fault = FiniteAudio::describeNonFinite(audio))
        throw CorvaneError::predictionFailed(
            "non-finite audio (" + FiniteAudio::describeSettings({{"noiseScale", noiseScale_}, {"speed", speed_}}) +
            "): " + *fault);
    return audio;
}

// Both ranges are tested as "not inside", so that NaN, for which every comparison is false, is
// refused too. The ends are allowed: a speed of 0.25 passes and 0.2 throws; a noise scale of 2
// passes and 2.1 throws.
void CorvaneManager::checkSettings() const {
    // The speed divides every duration: below a quarter of the normal pace a chunk's frames pass the
    // largest synthesizer, and the failure would blame the chunk; above the engines' fastest speed every
    // symbol sits on its one-frame floor.
    if (!(speed_ >= kCorvaneSlowestSpeed && speed_ <= TtsConstants::maxSpeed))
        throw CorvaneError::inputProcessingFailed(
            "speed must be a number from " + platform::formatNumber(kCorvaneSlowestSpeed) + " to " +
            platform::formatNumber(TtsConstants::maxSpeed) + ", got " + platform::formatNumber(speed_));
    // The noise scale multiplies the latent's deviation from the prior means: 0 speaks the means, the
    // default is 0.667, and far above it the noise outweighs the voice (at 100 nearly every sample
    // clips). A negative scale only mirrors the noise.
    if (!(noiseScale_ >= 0 && noiseScale_ <= kLargestNoiseScale))
        throw CorvaneError::inputProcessingFailed("noiseScale must be a number from 0 to " +
                                                  platform::formatNumber(kLargestNoiseScale) + ", got " +
                                                  platform::formatNumber(noiseScale_));
}

void CorvaneManager::cleanup() {
    std::lock_guard lock(mutex_);
    // Resetting the pointer alone would free the models only once the last owner of the store is
    // gone; unload() drops the store's hold on them at once.
    if (store_)
        store_->unload();
    store_.reset();
    synthesizer_.reset();
    phonemizer_.reset();
}

std::size_t CorvaneManager::pauseSamples(std::string_view chunk) {
    // Spaces and tabs at the end are dropped so that the mark before them counts: "no? " is judged
    // by its "?".
    const std::string trimmed =
        platform::text::trimmedScalars(chunk, [](char32_t scalar) { return scalar == U' ' || scalar == U'\t'; });
    const std::string_view last = platform::text::lastCharacter(trimmed);
    // Counts of samples at 24 kHz, 24 to the millisecond: 6720 is a pause of 280 ms after a
    // question mark, 2160 is 90 ms after a comma. A chunk that ends in none of these marks gets
    // the 1920 below, which is 80 ms.
    static const std::pair<std::string_view, std::size_t> pauses[] = {{"?", 6720}, {"!", 5760}, {".", 5280},
                                                                      {";", 3840}, {":", 3120}, {",", 2160}};
    for (const auto &[mark, samples] : pauses)
        if (last == mark)
            return samples;
    return 1920;
}

} // namespace sonvale
