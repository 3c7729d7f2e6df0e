// The model pass of the batch recognizer and its recovery of windows that decode to nothing.
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV2.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"
#include "Sonvale/Shared/MLArrayCache.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/Model.hpp"

#include <cmath>
#include <numeric>

namespace sonvale {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;

namespace {

// 32000 samples are 2 s at the 16000 per second used by the log line. The value serves twice:
// shorter audio gets no recovery, and a trimmed window is not cut below it.
constexpr std::int64_t kRecoveryMinimumSamples = 32000;
// At the same rate this is 0.2 s, taken off the end of the audio before rounding down to whole
// encoder frames.
constexpr std::int64_t kTrimmedTailSamples = 3200;

// Hands an array drawn from the shared cache back when the pass ends, however it ends.
class ReturnToCache {
public:
    // The guard must be built right after the array is obtained, because a throw before that point
    // would skip the return. Copying is deleted so that one array cannot be handed back twice.
    explicit ReturnToCache(MLMultiArray array) : array_(std::move(array)) {}
    ~ReturnToCache() { sharedMLArrayCache().returnArray(array_); }
    ReturnToCache(const ReturnToCache &) = delete;
    ReturnToCache &operator=(const ReturnToCache &) = delete;

private:
    MLMultiArray array_;
};

// Rounds up, so a partly filled last frame still counts: 32000 samples give 25 frames and 32001
// give 26.
std::int64_t framesCovering(std::int64_t samples) {
    return static_cast<std::int64_t>(std::ceil(static_cast<double>(samples) / 1280.0));
}

std::string sortedNames(const MLFeatureProvider &provider) {
    std::string joined;
    for (const auto &name : provider.featureNames()) // a std::set: sorted
        joined += (joined.empty() ? "" : ", ") + name;
    return joined;
}

// The configuration with the loaded version's blank id and encoder width.
ASRConfig decoderConfiguration(const ASRConfig &config, AsrModelVersion version) {
    // Works on a copy, so the manager's own configuration keeps its blank id whichever version is
    // loaded.
    TdtConfig tdt = config.tdtConfig();
    tdt.blankId = blankId(version);
    // Fields are carried over one by one. An option left out of this list would reach the decoder
    // with its default instead of the caller's setting.
    return ASRConfig({.sampleRate = config.sampleRate(),
                      .tdtConfig = tdt,
                      .encoderHiddenSize = encoderHiddenSize(version),
                      .parallelChunkConcurrency = config.parallelChunkConcurrency(),
                      .streamingEnabled = config.streamingEnabled(),
                      .streamingThreshold = config.streamingThreshold(),
                      .melChunkContext = config.melChunkContextOverride(),
                      .dualDecodeArbitration = config.dualDecodeArbitration(),
                      .seamGapRepair = config.seamGapRepair(),
                      .seamGapRepairMinGapSeconds = config.seamGapRepairMinGapSeconds()});
}

} // namespace

// The order is the order of the attempts, and the first credible result wins, so moving an entry
// can change which text is returned. The three single measures come before the two combinations.
// The array is a function-local static, so the returned reference stays valid between calls.
const std::array<AsrManager::InferenceLengthPolicy, 5> &AsrManager::emptyDecodeRecoveryPolicies() {
    using P = InferenceLengthPolicy;
    static const std::array<P, 5> policies{P{P::encoderFull}, P{P::preprocessorFull}, P{P::trimmedTail},
                                           P{P::encoderFull | P::trimmedTail}, P{P::preprocessorFull | P::trimmedTail}};
    return policies;
}

// Tells whether a window is long and loud enough that an empty decode is worth retrying. Loudness
// is the root mean square over the real samples: if a tenth of them are at 0.006 and the rest are
// zero, the result is about 0.0019 and fails; with half at 0.006 it is about 0.0042 and passes.
bool AsrManager::shouldRecoverEmptyDecode(const std::vector<float> &samples, std::int64_t actualLength) {
    // Taking the smaller count keeps the loop inside the vector when the declared length is
    // larger, and keeps padding out of the average when it is smaller.
    const std::int64_t n = std::min(static_cast<std::int64_t>(samples.size()), actualLength);
    // This exit also keeps a zero or negative count away from the division below.
    if (n < kRecoveryMinimumSamples)
        return false;
    double sum = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        const float sample = samples[static_cast<std::size_t>(i)];
        sum += static_cast<double>(sample * sample);
    }
    return std::sqrt(sum / static_cast<double>(n)) >= static_cast<double>(0.003F);
}

// Accepts a retry only with at least two tokens and a mean confidence of 0.7 or more. Confidences
// 0.9 and 0.6 average 0.75 and pass, 0.9 and 0.4 average 0.65 and fail, and a single token fails
// however confident it is. The check for empty confidences also prevents a division by zero.
bool AsrManager::recoveryIsCredible(const TdtHypothesis &hypothesis) {
    if (hypothesis.ySequence.size() < 2 || hypothesis.tokenConfidences.empty())
        return false;
    const float sum = std::accumulate(hypothesis.tokenConfidences.begin(), hypothesis.tokenConfidences.end(), 0.0F);
    return sum / static_cast<float>(hypothesis.tokenConfidences.size()) >= 0.7F;
}

// Runs the normal pass and, if it yields nothing from audible speech on a v3 family model, tries
// the recovery policies in turn. The mutex is held across all attempts, so they go through
// runInferenceLocked; runInference would take the same mutex again.
AsrManager::InferenceResult AsrManager::executeMLInferenceWithTimings(const std::vector<float> &samples,
                                                                      TdtDecoderState &decoderState,
                                                                      const PassOptions &options,
                                                                      const platform::CancellationToken &cancellation) {
    std::lock_guard lock(mutex_);
    const std::int64_t actualLength = options.originalLength.value_or(static_cast<std::int64_t>(samples.size()));
    std::optional<TdtDecoderState> snapshot;
    // The copy must be taken before the first pass, which receives the caller's state by
    // reference. An engaged snapshot also serves as the flag that recovery is allowed.
    if (asrModels_ && isV3Family(asrModels_->version()) && shouldRecoverEmptyDecode(samples, actualLength))
        snapshot.emplace(TdtDecoderState::independentCopy(decoderState));

    InferenceResult first = runInferenceLocked(samples, {}, decoderState, options, cancellation);
    // Suppressed tokens count as output: a pass that recognized something and then withheld it is
    // not an empty decode and is not retried.
    if (!first.hypothesis.ySequence.empty() || !first.hypothesis.suppressedTokens.empty() || !snapshot)
        return first;

    for (const InferenceLengthPolicy &policy : emptyDecodeRecoveryPolicies()) {
        // Each attempt starts from a fresh copy, so a rejected attempt leaves no trace in the next
        // one or in the caller's state.
        TdtDecoderState retryState = TdtDecoderState::independentCopy(*snapshot);
        InferenceResult retry = runInferenceLocked(samples, policy, retryState, options, cancellation);
        if (!recoveryIsCredible(retry.hypothesis))
            continue;
        logger_.info("Empty decode of " + platform::formatFixed(static_cast<double>(actualLength) / 16000.0, 1) +
                     " s of speech recovered with the " + policy.description() +
                     " length policy (#909): " + std::to_string(retry.hypothesis.ySequence.size()) + " tokens");
        // The caller's state has to match the returned text, so it is replaced only when a retry
        // is accepted. If none is, it stays as the first pass left it.
        decoderState = std::move(retryState);
        return retry;
    }
    return first;
}

// Makes a single pass under the given policy, with no recovery afterwards.
AsrManager::InferenceResult AsrManager::runInference(const std::vector<float> &samples,
                                                     InferenceLengthPolicy lengthPolicy, TdtDecoderState &decoderState,
                                                     const PassOptions &options,
                                                     const platform::CancellationToken &cancellation) {
    std::lock_guard lock(mutex_);
    return runInferenceLocked(samples, lengthPolicy, decoderState, options, cancellation);
}

// The caller must already hold the mutex. The samples go through the preprocessor, the separate
// encoder if there is one, and then decode; the policy only changes which lengths are declared and
// how much of the tail is used.
AsrManager::InferenceResult AsrManager::runInferenceLocked(const std::vector<float> &samples,
                                                           InferenceLengthPolicy lengthPolicy,
                                                           TdtDecoderState &decoderState, const PassOptions &options,
                                                           const platform::CancellationToken &cancellation) {
    using P = InferenceLengthPolicy;
    const auto sampleCount = static_cast<std::int64_t>(samples.size());
    const std::int64_t actualLength = options.originalLength.value_or(sampleCount);
    // With the tail trimmed, the length is rounded down to whole encoder frames. At 1280 samples
    // per frame, 100000 samples become 96800 and then 96000, which is 75 frames.
    std::int64_t effectiveLength = actualLength;
    if (lengthPolicy.contains(P::trimmedTail))
        effectiveLength = std::max(actualLength - kTrimmedTailSamples, kRecoveryMinimumSamples) /
                          samplesPerEncoderFrame * samplesPerEncoderFrame;

    // The full preprocessor policy passes no length at all, even together with tail trimming. In
    // that combination the trim acts through the silenced samples and the frame limit below.
    const std::unique_ptr<MLFeatureProvider> input = preparePreprocessorInput(
        samples, lengthPolicy.contains(P::preprocessorFull) ? std::nullopt : std::optional(effectiveLength));
    MLMultiArray signal = *input->multiArray("audio_signal");
    const ReturnToCache returnSignal(signal);
    // The cache's array is this pass's own copy of the samples: the tail is silenced there.
    if (lengthPolicy.contains(P::trimmedTail))
        for (std::int64_t i = effectiveLength; i < std::min(actualLength, sampleCount); ++i)
            signal.setValue(i, 0.0);

    if (!preprocessorModel_)
        throw ASRError::notInitialized();
    cancellation.throwIfCancelled();
    // Without a separate encoder model, this output must itself contain the encoder features read
    // further down.
    std::shared_ptr<const MLFeatureProvider> encoderOutput =
        preprocessorModel_->prediction(*input, predictionOptions());
    if (encoderModel_) {
        auto encoderInput = prepareEncoderInput(*encoderModel_, encoderOutput, *input);
        // This policy acts only on the input of a separate encoder, so with a single combined
        // model it changes nothing.
        if (lengthPolicy.contains(P::encoderFull))
            encoderInput = declaringFullMelLength(std::move(encoderInput));
        // Cancellation is checked again between the two model calls, so a cancelled pass does not
        // start the second one.
        cancellation.throwIfCancelled();
        encoderOutput = encoderModel_->prediction(*encoderInput, predictionOptions());
    }

    const std::optional<MLMultiArray> encoder = encoderOutput->multiArray("encoder");
    if (!encoder)
        throw ASRError::processingFailed("Invalid encoder output");
    const std::optional<MLMultiArray> encoderLength = encoderOutput->multiArray("encoder_length");
    // An empty array is rejected here because the first element is read next.
    if (!encoderLength || encoderLength->count() == 0)
        throw ASRError::processingFailed("Invalid encoder output length");
    const auto encoderSequenceLength = static_cast<int>(encoderLength->value(0));

    // A frame count supplied by the caller describes the untrimmed audio, so the trimmed policy
    // ignores it and derives its own from the shortened length.
    int framesToDecode;
    if (lengthPolicy.contains(P::trimmedTail))
        framesToDecode = static_cast<int>(framesCovering(effectiveLength));
    else
        framesToDecode = options.actualAudioFrames.value_or(static_cast<int>(framesCovering(actualLength)));

    TdtHypothesis hypothesis =
        decode(*encoder, encoderSequenceLength, framesToDecode, decoderState, options, cancellation);
    return {std::move(hypothesis), encoderSequenceLength};
}

// Sets up a decoder for the loaded version and runs it over the encoder output, updating the given
// decoder state as it goes.
TdtHypothesis AsrManager::decode(const MLMultiArray &encoderOutput, int encoderSequenceLength, int framesToDecode,
                                 TdtDecoderState &decoderState, const PassOptions &options,
                                 const platform::CancellationToken &cancellation) {
    if (!asrModels_ || !decoderModel_ || !jointModel_)
        throw ASRError::notInitialized();
    const AsrModelVersion version = asrModels_->version();
    ASRConfig configuration = decoderConfiguration(config_, version);

    // The window borrows pointers to the manager's punctuation ids and vocabulary. That holds
    // because the decoder using them does not outlive this call.
    TdtDecoderV3::Window window;
    window.contextFrameAdjustment = options.contextFrameAdjustment;
    window.isLastChunk = options.isLastChunk;
    window.globalFrameOffset = options.globalFrameOffset;
    window.punctuationTokenIds = &punctuationTokenIds_;
    window.emitTokensAfterGlobalFrame = options.emitTokensAfterGlobalFrame;
    window.initialTimeIndexOverride = options.initialTimeIndexOverride;
    // Only this family receives the language and vocabulary. For other versions a language hint is
    // logged and ignored rather than treated as an error.
    if (isV3Family(version)) {
        window.language = options.language;
        window.vocabulary = &vocabulary_;
    } else if (version == AsrModelVersion::tdtJa) {
        if (options.language)
            logger_.debug("Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic "
                          "only; Japanese output is always kept.");
    } else {
        if (options.language)
            logger_.debug("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is " +
                          std::string(caseName(version)) + ".");
        // The V2 decoder is built only for the configuration it derives; the decoding itself goes
        // through TdtDecoderV3 for every version.
        configuration = TdtDecoderV2(configuration).config;
    }

    TdtModelInference inference;
    inference.predictionOptions.outputBackings.clear();
    TdtDecoderV3 decoder(AppLogger("TDT"), std::move(configuration), std::move(inference));
    return decoder.decodeWithTimings(encoderOutput, encoderSequenceLength, framesToDecode, *decoderModel_, *jointModel_,
                                     decoderState, window, cancellation);
}

// Passes the preprocessor output through untouched when it has every input the encoder declares.
// Otherwise it builds a new set with exactly the declared names, falling back to the
// preprocessor's own input for those missing.
std::shared_ptr<const MLFeatureProvider>
AsrManager::prepareEncoderInput(const platform::ml::Model &encoder,
                                std::shared_ptr<const MLFeatureProvider> preprocessorOutput,
                                const MLFeatureProvider &originalInput) {
    const auto &declared = encoder.modelDescription().inputDescriptionsByName;
    const bool complete = std::all_of(declared.begin(), declared.end(), [&](const auto &entry) {
        return preprocessorOutput->featureValue(entry.first).has_value();
    });
    if (complete)
        return preprocessorOutput;

    std::map<std::string, MLFeatureValue> features;
    for (const auto &[name, description] : declared) {
        // The preprocessor output takes precedence when both sources carry the same name.
        std::optional<MLFeatureValue> value = preprocessorOutput->featureValue(name);
        if (!value)
            value = originalInput.featureValue(name);
        if (!value)
            throw ASRError::processingFailed("Missing required encoder input: " + name +
                                             ". Available inputs: " + sortedNames(*preprocessorOutput) + ", " +
                                             "fallback inputs: " + sortedNames(originalInput));
        features.emplace(name, std::move(*value));
    }
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(features));
}

// Replaces the declared mel length with the full size of the last mel axis, so padding counts as
// audio: a mel of shape 1 x 128 x 1501 declares 1501. A provider without the expected arrays is
// returned unchanged.
std::shared_ptr<const MLFeatureProvider>
AsrManager::declaringFullMelLength(std::shared_ptr<const MLFeatureProvider> provider) {
    const std::optional<MLMultiArray> mel = provider->multiArray("mel");
    const std::optional<MLMultiArray> melLength = provider->multiArray("mel_length");
    if (!mel || !melLength || mel->rank() != 3 || melLength->count() == 0)
        return provider;
    // The length goes into a new array of the same shape and type, because writing into the
    // existing one would alter the provider's own data.
    MLMultiArray fullLength(melLength->shape(), melLength->dataType());
    fullLength.setValue(0, static_cast<double>(mel->shape()[2]));
    std::map<std::string, MLFeatureValue> features;
    for (const auto &name : provider->featureNames())
        features.emplace(name, *provider->featureValue(name));
    features["mel_length"] = MLFeatureValue(fullLength);
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(features));
}

} // namespace sonvale
