/*
 * Carries text, IPA or token ids to finished samples, and owns the loading and unloading this
 * needs. Text becomes phonemes, phonemes become token ids, and these meet a mel taken from the
 * reference recording in the synthesizer. initialize() has to succeed first, else no synthesis
 * runs. The mutex guards the model store and the working parts; a synthesis copies the parts under
 * it and then runs unlocked, so loading and cleanup exclude each other but not a synthesis already
 * under way.
 */
#include "Sonvale/TTS/StyleTTS2/StyleTTS2Manager.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
#include "Sonvale/TTS/G2P/G2PModel.hpp"
#include "Sonvale/TTS/Shared/BlankText.hpp"
#include "Sonvale/TTS/Shared/InvalidUtf8.hpp"
#include "Sonvale/TTS/Shared/LexiconAssetCache.hpp"
#include "Sonvale/TTS/Shared/PhonemeChunker.hpp"
#include "Sonvale/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "Sonvale/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"
#include "Sonvale/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"
#include "Sonvale/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "Sonvale/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/text/Unicode.hpp"

#include <system_error>
#include <unordered_set>

namespace sonvale {
namespace {

namespace fs = std::filesystem;

// The refusal's detail for a text with nothing in it to speak.
constexpr const char *kBlankInput = "(empty input)";

const AppLogger &styleTTS2ManagerLogger() {
    static const AppLogger instance("StyleTTS2Manager");
    return instance;
}

// The table's symbols without their ids, for the lexicon loader. Its Latin capitals include the
// diphthong letters A O I Y W, which the phonemizer expands only on output.
std::unordered_set<std::string> allowedLexiconTokens() {
    std::unordered_set<std::string> tokens;
    for (const auto &[symbol, id] : StyleTTS2TextCleaner::dictionary())
        tokens.insert(symbol);
    return tokens;
}

} // namespace

StyleTTS2Manager::StyleTTS2Manager(std::optional<fs::path> directory, platform::ml::MLComputeUnits computeUnits,
                                   Dependencies dependencies)
    : directory_(std::move(directory)), computeUnits_(computeUnits), dependencies_(std::move(dependencies)) {}

StyleTTS2Manager::~StyleTTS2Manager() = default;

std::unique_ptr<StyleTTS2Manager> StyleTTS2Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                      platform::ml::MLComputeUnits computeUnits,
                                                                      const platform::CancellationToken &cancellation) {
    auto manager = std::make_unique<StyleTTS2Manager>(std::move(cacheDirectory), computeUnits);
    manager->initialize(cancellation);
    return manager;
}

bool StyleTTS2Manager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return parts_.synthesizer != nullptr;
}

// Copying the shared pointers under one lock gives the caller parts of the same moment and keeps
// the objects alive until that copy goes.
StyleTTS2Manager::Parts StyleTTS2Manager::parts() const {
    std::lock_guard lock(mutex_);
    return parts_;
}

void StyleTTS2Manager::ensureG2PAssets(const platform::CancellationToken &cancellation) const {
    StyleTTS2ResourceDownloader::ensureSharedG2PAssets(directory_, cancellation);
}

void StyleTTS2Manager::initialize(const platform::CancellationToken &cancellation) {
    // Held to the end, so a second caller waits and then finds the synthesizer set instead of
    // loading everything again. isAvailable() and parts() wait as well.
    std::lock_guard lock(mutex_);
    if (parts_.synthesizer)
        return;
    styleTTS2ManagerLogger().info(
        "StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P CoreML for OOV. "
        "Pass IPA directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");
    auto store = std::make_shared<StyleTTS2ModelStore>(directory_, computeUnits_, dependencies_.modelLoader);
    store->loadIfNeeded(cancellation);
    // Kept before the later steps: if one of them throws, cleanup() can still unload this store,
    // and the next initialize() replaces it with a new one.
    store_ = store;

    // These steps stand outside the try below: a failed download or G2P load ends initialize(),
    // while a failure to load the lexicon cache is tolerated.
    ensureG2PAssets(cancellation);
    const fs::path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache(cancellation);
    if (dependencies_.loadG2PModel)
        dependencies_.loadG2PModel();
    else
        G2PModel::shared().loadIfNeeded();

    auto lower = std::make_shared<StyleTTS2Phonemizer::Lexicon>();
    auto caseSensitive = std::make_shared<StyleTTS2Phonemizer::Lexicon>();
    try {
        LexiconAssetCache cache;
        cache.ensureLoaded(lexiconFolder, allowedLexiconTokens());
        const auto lexicons = cache.lexicons();
        *lower = lexicons->word;
        *caseSensitive = lexicons->caseSensitive;
        styleTTS2ManagerLogger().info("Loaded Misaki lexicon cache: " + std::to_string(lower->size()) +
                                      " lower entries, " + std::to_string(caseSensitive->size()) +
                                      " case-sensitive entries");
    } catch (...) {
        styleTTS2ManagerLogger().warning("Lexicon cache load failed (" + platform::describe(std::current_exception()) +
                                         "); falling back to G2P-only path");
        // The copying may have stopped between the two lexicons; emptying both gives the
        // phonemizer one defined state, in which no word is found and the model is asked.
        lower->clear();
        caseSensitive->clear();
    }
    auto transcriber =
        dependencies_.transcriber ? dependencies_.transcriber : StyleTTS2Phonemizer::sharedG2PTranscriber();
    parts_.phonemizer = std::make_shared<const StyleTTS2Phonemizer>(lower, caseSensitive, std::move(transcriber));
    parts_.melExtractor = std::make_shared<const StyleTTS2MelExtractor>();
    // Set last, because isAvailable() and the early return above take it as the sign of readiness;
    // an exception before this line leaves the manager unready for both.
    parts_.synthesizer = std::make_shared<const StyleTTS2Synthesizer>(store);
    styleTTS2ManagerLogger().info(std::string("StyleTTS2 ready (compute units: ") +
                                  platform::ml::computeUnitsName(computeUnits_) + ")");
}

// Whatever goes wrong in decoding or resampling is turned into unsupportedReferenceAudio with its
// description, so callers meet one kind of error for a bad recording.
std::vector<float> StyleTTS2Manager::loadReferenceAudio(const fs::path &file) {
    try {
        return AudioConverter(StyleTTS2Constants::sampleRate, false).resampleAudioFile(file);
    } catch (...) {
        throw StyleTTS2Error::unsupportedReferenceAudio(platform::describe(std::current_exception()));
    }
}

StyleTTS2Manager::ReferenceMel StyleTTS2Manager::usableReferenceMel(const StyleTTS2MelExtractor &extractor,
                                                                    const fs::path &file) {
    const auto samples = loadReferenceAudio(file);
    // Padding gives even an empty recording one frame; a reference without any sample has no style.
    auto result = samples.empty() ? StyleTTS2MelExtractor::Result{} : extractor.compute(samples);
    if (result.frames <= 0)
        throw StyleTTS2Error::unsupportedReferenceAudio("reference audio at " + file.filename().string() +
                                                        " yielded 0 mel frames");
    return {std::move(result.mel), result.frames};
}

// Works on a snapshot, so a cleanup() during decoding leaves this extractor alive. The mel is
// returned without the frame check that usableReferenceMel() applies for synthesis.
StyleTTS2Manager::ReferenceMel StyleTTS2Manager::referenceMel(const fs::path &audioFile) const {
    const auto current = parts();
    if (!current.melExtractor)
        throw StyleTTS2Error::notInitialized();
    auto result = current.melExtractor->compute(loadReferenceAudio(audioFile));
    return {std::move(result.mel), result.frames};
}

std::vector<float> StyleTTS2Manager::synthesize(std::string_view text, const fs::path &referenceAudio, float alpha,
                                                float beta, std::uint64_t noiseSeed,
                                                const platform::CancellationToken &cancellation) {
    // Checked first because phonemize() can already run the G2P model, and a bad weight is to be
    // refused before that.
    StyleTTS2Synthesizer::checkStyleWeights(alpha, beta);
    const auto current = parts();
    if (!current.phonemizer)
        throw StyleTTS2Error::notInitialized();
    requireText(text);
    const std::string phonemes = speakable(current.phonemizer->phonemize(text, cancellation), text);
    // A chunk of 255 known characters plus the pad gives 256 ids, the size of the largest bucket;
    // with a limit of 256 characters the pad would push it over.
    const auto chunks = PhonemeChunker::chunk(phonemes, StyleTTS2Constants::maxPhonemeChunkChars,
                                              PhonemeChunker::defaultBoundaryPunctuation(), false);
    // With at most one chunk the whole phoneme string is encoded. synthesizeEncoded() takes its
    // own snapshot, so a cleanup() in the meantime ends here as notInitialized.
    if (chunks.size() < 2)
        return synthesizeEncoded(StyleTTS2TextCleaner::encode(phonemes, true), referenceAudio, alpha, beta, noiseSeed,
                                 cancellation);
    if (!current.melExtractor || !current.synthesizer)
        throw StyleTTS2Error::notInitialized();
    // Taken once, which spares decoding the recording for each chunk and gives them all the same
    // reference.
    const auto reference = usableReferenceMel(*current.melExtractor, referenceAudio);
    std::vector<float> samples;
    for (const auto &chunk : chunks) {
        cancellation.throwIfCancelled();
        const auto ids = StyleTTS2TextCleaner::encode(chunk, true);
        const auto audio =
            current.synthesizer->synthesize(ids, reference.mel, reference.frames, alpha, beta, noiseSeed, cancellation);
        // Appended with no pause or cross-fade: chunks of 1000, 800 and 500 samples return 2300.
        // The seed is the same for each chunk.
        samples.insert(samples.end(), audio.begin(), audio.end());
    }
    return samples;
}

std::vector<float> StyleTTS2Manager::synthesizeIpa(std::string_view ipa, const fs::path &referenceAudio, float alpha,
                                                   float beta, std::uint64_t noiseSeed,
                                                   const platform::CancellationToken &cancellation) {
    // Comes before speakable(), which cuts the string into characters; that call gets the IPA
    // twice, as the phonemes to test and as the text to quote in a refusal.
    requireText(ipa);
    return synthesizeEncoded(StyleTTS2TextCleaner::encode(speakable(std::string(ipa), ipa), true), referenceAudio,
                             alpha, beta, noiseSeed, cancellation);
}

void StyleTTS2Manager::requireText(std::string_view text) {
    // Refused before the front end, which would mend bad bytes or hand zero-width or format characters
    // to its G2P model.
    if (const auto location = invalidUtf8Location(text))
        throw StyleTTS2Error::phonemizationFailed("text is not valid UTF-8: " + *location);
    if (isBlankText(text))
        throw StyleTTS2Error::phonemizationFailed(kBlankInput);
}

// The letter test applies to the phonemes, while the message quotes the caller's input. The IPA
// string "?!" passes requireText() but is refused here; "a?" is returned unchanged at its first
// character.
std::string StyleTTS2Manager::speakable(std::string phonemes, std::string_view text) {
    // Without a letter the model gets only its pad tokens, and their audio is silence, not speech. A
    // letter that shows nothing (a Hangul filler) is no letter to speak.
    for (const std::string &character : platform::text::characters(phonemes))
        if (platform::text::isLetterCharacter(character) && !isBlankText(character))
            return phonemes;
    throw StyleTTS2Error::phonemizationFailed(
        isBlankText(text) ? std::string(kBlankInput) : "the text has nothing to speak: '" + std::string(text) + "'");
}

std::vector<float> StyleTTS2Manager::synthesize(std::span<const std::int32_t> tokenIds, const fs::path &referenceAudio,
                                                float alpha, float beta, std::uint64_t noiseSeed,
                                                const platform::CancellationToken &cancellation) {
    return synthesizeEncoded(tokenIds, referenceAudio, alpha, beta, noiseSeed, cancellation);
}

// Shared end of the paths that start from a recording, apart from text in several chunks. The
// weights come first so that a bad one is refused before the file is decoded and its mel computed.
std::vector<float> StyleTTS2Manager::synthesizeEncoded(std::span<const std::int32_t> ids,
                                                       const fs::path &referenceAudio, float alpha, float beta,
                                                       std::uint64_t noiseSeed,
                                                       const platform::CancellationToken &cancellation) {
    StyleTTS2Synthesizer::checkStyleWeights(alpha, beta);
    const auto current = parts();
    if (!current.melExtractor || !current.synthesizer)
        throw StyleTTS2Error::notInitialized();
    const auto reference = usableReferenceMel(*current.melExtractor, referenceAudio);
    return current.synthesizer->synthesize(ids, reference.mel, reference.frames, alpha, beta, noiseSeed, cancellation);
}

std::vector<float> StyleTTS2Manager::synthesize(std::span<const std::int32_t> tokenIds,
                                                std::span<const float> referenceMel, std::int64_t referenceMelFrames,
                                                float alpha, float beta, std::uint64_t noiseSeed,
                                                const platform::CancellationToken &cancellation) {
    // The mel comes ready made, so only the synthesizer is required. For 200 frames it holds 80 ×
    // 200 = 16000 values.
    const auto current = parts();
    if (!current.synthesizer)
        throw StyleTTS2Error::notInitialized();
    return current.synthesizer->synthesize(tokenIds, referenceMel, referenceMelFrames, alpha, beta, noiseSeed,
                                           cancellation);
}

// Waits for a running initialize() and may be repeated, since a second call finds no store and
// empty parts. Clearing the parts makes isAvailable() false; snapshots already taken keep their
// objects until their calls end.
void StyleTTS2Manager::cleanup() {
    std::lock_guard lock(mutex_);
    if (store_)
        store_->unload();
    store_.reset();
    parts_ = {};
}

} // namespace sonvale
