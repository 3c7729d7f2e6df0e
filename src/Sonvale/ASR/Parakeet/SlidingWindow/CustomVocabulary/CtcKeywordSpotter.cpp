/*
 * Turns audio into a matrix of per-frame log-probabilities and searches it for vocabulary terms.
 * Samples are zero-padded to a fixed window and pass through the mel model and then the encoder,
 * whose output is normalized, adjusted for the blank and cut back to the frames that hold real
 * audio. Longer audio runs in overlapping windows whose shared frames are averaged, so the search
 * sees one continuous matrix. The search needs no model, so a caller can also hand in a matrix
 * computed earlier.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CtcKeywordSpotter.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLPredictionOptions.hpp"
#include "platform/ml/Model.hpp"
#include "platform/text/Unicode.hpp"
#include "Sonvale/Shared/MLMultiArrayOperations.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace sonvale {
namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using LogProbs = CtcKeywordSpotter::LogProbs;

// Natural logarithm of 2; taking it off the log of a sum of two probabilities gives the log of
// their mean.
constexpr float kLn2 = 0.6931472F;

[[noreturn]] void fail(const std::string &message) {
    throw ASRError::processingFailed(message);
}

std::string bracketedShape(const std::vector<std::int64_t> &shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i == 0 ? "" : ", ") + std::to_string(shape[i]);
    return text + "]";
}

// The mel model's "audio" input: Float16 when the model declares it, else Float32; [1, 240000] when
// the model declares a rank-2 input, else [240000]. The window's samples first, then zeros.
MLMultiArray prepareAudioArray(const platform::ml::Model &mel, const float *samples, int count) {
    auto type = MLMultiArrayDataType::float32;
    std::vector<std::int64_t> shape{CtcKeywordSpotter::maxModelSamples};
    const auto &inputs = mel.modelDescription().inputDescriptionsByName;
    if (const auto audio = inputs.find("audio"); audio != inputs.end() && audio->second.multiArrayConstraint) {
        const auto &constraint = *audio->second.multiArrayConstraint;
        if (constraint.dataType == MLMultiArrayDataType::float16)
            type = MLMultiArrayDataType::float16;
        if (constraint.shape.size() == 2)
            shape = {1, CtcKeywordSpotter::maxModelSamples};
    }
    MLMultiArray array(shape, type);
    if (type == MLMultiArrayDataType::float32) {
        std::fill_n(array.data<float>(), CtcKeywordSpotter::maxModelSamples, 0.0F);
        // Needs count to be at most maxModelSamples, or the copy would run past the array;
        // computeWithStagedModels clamps it before calling.
        std::copy_n(samples, count, array.data<float>());
    } else {
        for (std::int64_t i = 0; i < CtcKeywordSpotter::maxModelSamples; ++i)
            array.setValue(i, i < count ? samples[i] : 0.0F);
    }
    return array;
}

// The valid mel frame count: the "mel_length" output, else the mel array's last dimension; a rank-4
// mel array's frame dimension (index 2) overrides both.
std::optional<std::int64_t> melLength(const platform::ml::MLFeatureProvider &output, const MLMultiArray &mel) {
    std::optional<std::int64_t> length;
    if (const auto reported = output.multiArray("mel_length"); reported && reported->count() > 0) {
        const double value = reported->value(std::int64_t{0});
        // Checked before the cast, since converting NaN or an out-of-range double to an integer is
        // undefined. A rejected value leaves the length empty, and makeEncoderInput then falls
        // back to the last dimension.
        if (std::isfinite(value) && std::abs(value) < 1e15)
            length = static_cast<std::int64_t>(value);
    } else if (!mel.shape().empty()) {
        length = mel.shape().back();
    }
    // A shape of [1, 1, 1501, 80] gives 1501, where the last dimension would have given 80.
    if (mel.rank() == 4)
        length = mel.shape()[2];
    return length;
}

MLDictionaryFeatureProvider makeEncoderInput(const MLMultiArray &melFeatures, std::optional<std::int64_t> length) {
    if (!length && !melFeatures.shape().empty())
        length = melFeatures.shape().back();
    // The length travels as an int32 scalar, so one that is still absent, below 1 or above the
    // int32 maximum fails here and never reaches the encoder.
    if (!length || *length < 1 || *length > std::numeric_limits<std::int32_t>::max())
        fail("Invalid mel_length for CTC encoder input");
    MLMultiArray unit({1, 1, 1, 1}, MLMultiArrayDataType::float16);
    unit.setValue(std::int64_t{0}, 1.0);
    return MLDictionaryFeatureProvider(
        std::map<std::string, MLFeatureValue>{{"melspectrogram_features", MLFeatureValue(melFeatures)},
                                              {"mel_length", MLFeatureValue(int32Scalar(*length))},
                                              {"input_1", MLFeatureValue(unit)}});
}

// Log-softmax of one row in single precision, after the temperature.
void logSoftmax(std::vector<float> &row, float temperature) {
    if (row.empty())
        return;
    if (temperature != 1.0F)
        for (float &value : row)
            value /= temperature;
    // Subtracting the peak makes the largest exponent 0, so no exp overflows and the sum is at
    // least 1. For {2, 0} the sum is 1.135 and its log 0.127, giving {-0.127, -2.127}.
    const float peak = *std::max_element(row.begin(), row.end());
    float sum = 0.0F;
    for (const float value : row)
        sum += std::exp(value - peak);
    const float logSum = std::log(sum);
    for (float &value : row)
        value = value - peak - logSum;
}

// The bias comes after normalization, so a positive one lowers the blank alone and leaves the
// other classes as they were. A blank id outside the row is ignored, not written out of bounds.
void transformRow(std::vector<float> &row, int blankId, float temperature, float blankBias) {
    logSoftmax(row, temperature);
    if (blankBias != 0.0F && blankId >= 0 && blankId < static_cast<int>(row.size()))
        row[static_cast<std::size_t>(blankId)] -= blankBias;
}

// Rows of log-probabilities from the CTC head: rank 3 is [1, T, V], rank 4 is [1, V, 1, T].
LogProbs makeLogProbs(const MLMultiArray &output, int blankId, float temperature, float blankBias) {
    const auto &shape = output.shape();
    if (shape.size() != 3 && shape.size() != 4)
        fail("Unexpected CTC output rank: " + bracketedShape(shape));
    const bool classesFirst = shape.size() == 4;
    const std::int64_t frames = classesFirst ? shape[3] : shape[1];
    const std::int64_t classes = classesFirst ? shape[1] : shape[2];
    // An empty dimension gives an empty matrix, which the callers treat as nothing to search and
    // not as an error.
    if (frames < 1 || classes < 1 || shape[0] < 1 || (classesFirst && shape[2] < 1))
        return {};
    const std::vector<float> values = output.toFloats();
    // Distances in the flat array between neighbouring classes and neighbouring frames. For [1, 5,
    // 1, 100] classes are 100 apart and frames 1; for [1, 100, 5] classes are 1 apart and frames
    // 5. Only the first batch entry is read.
    const std::int64_t classStride = classesFirst ? shape[2] * shape[3] : 1;
    const std::int64_t frameStride = classesFirst ? 1 : shape[2];
    LogProbs rows(static_cast<std::size_t>(frames), std::vector<float>(static_cast<std::size_t>(classes)));
    for (std::int64_t t = 0; t < frames; ++t) {
        auto &row = rows[static_cast<std::size_t>(t)];
        for (std::int64_t v = 0; v < classes; ++v)
            row[static_cast<std::size_t>(v)] = values[static_cast<std::size_t>(t * frameStride + v * classStride)];
        transformRow(row, blankId, temperature, blankBias);
    }
    return rows;
}

// Drops the frames that lie beyond the real audio, in proportion to its share of the window.
void trimLogProbs(LogProbs &logProbs, int audioSampleCount) {
    const auto frames = static_cast<std::int64_t>(logProbs.size());
    if (frames == 0 || audioSampleCount >= CtcKeywordSpotter::maxModelSamples)
        return;
    // With 188 frames a frame spans about 1276.6 samples, so 80000 real samples cover 62.7 frames
    // and 63 are kept. Rounding up keeps a frame that is only partly audio.
    const double samplesPerFrame =
        static_cast<double>(CtcKeywordSpotter::maxModelSamples) / static_cast<double>(frames);
    const auto kept = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::ceil(static_cast<double>(audioSampleCount) / samplesPerFrame)), 1, frames);
    logProbs.resize(static_cast<std::size_t>(kept));
}

// Averages `row` into `into` class by class in the probability domain.
void logMeanExpInto(std::vector<float> &into, const std::vector<float> &row) {
    const std::size_t classes = std::min(into.size(), row.size());
    for (std::size_t v = 0; v < classes; ++v) {
        const float a = into[v], b = row[v];
        const float peak = std::max(a, b);
        // Both probabilities are zero; going on would subtract infinity from infinity and store
        // NaN.
        if (peak == -std::numeric_limits<float>::infinity()) {
            into[v] = peak;
            continue;
        }
        // The logs of 0.2 and 0.4 become the log of 0.3. Taking the peak out first keeps one
        // exponent at 0, so two tiny probabilities do not underflow to a log of zero.
        into[v] = peak + std::log(std::exp(a - peak) + std::exp(b - peak)) - kLn2;
    }
}

} // namespace

CtcKeywordSpotter::KeywordDetection::KeywordDetection(CustomVocabularyTerm term, float score, int totalFrames,
                                                      int startFrame, int endFrame, double startTime, double endTime)
    : term(std::move(term)), score(score), totalFrames(totalFrames), startFrame(startFrame), endFrame(endFrame),
      startTime(startTime), endTime(endTime) {}

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, int blankId)
    : logger_("CtcKeywordSpotter"), models_(std::move(models)), blankId_(blankId),
      temperature_(ContextBiasingConstants::ctcTemperature), blankBias_(ContextBiasingConstants::blankBias) {}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsWithLogProbs(
    const std::vector<float> &audioSamples, const CustomVocabularyContext &customVocabulary,
    std::optional<float> minScore, const platform::CancellationToken &cancellation) const {
    CtcLogProbResult computed;
    // Longer audio takes the chunked path, so the narrowing to int in the other branch cannot
    // overflow. Empty audio runs no model and ends in the default result below.
    if (audioSamples.size() > static_cast<std::size_t>(maxModelSamples))
        computed = computeLogProbsChunked(audioSamples, cancellation);
    else if (!audioSamples.empty())
        computed = computeWithStagedModels(audioSamples.data(), static_cast<int>(audioSamples.size()), cancellation);
    if (computed.logProbs.empty())
        return {};
    SpotKeywordsResult result;
    // The search has to read the matrix before it is moved into the result.
    result.detections =
        detect(computed.logProbs, computed.frameDuration, computed.totalFrames, customVocabulary, minScore);
    result.logProbs = std::move(computed.logProbs);
    result.frameDuration = computed.frameDuration;
    result.totalFrames = computed.totalFrames;
    return result;
}

CtcKeywordSpotter::SpotKeywordsResult
CtcKeywordSpotter::spotKeywordsFromLogProbs(const LogProbs &logProbs, double frameDuration,
                                            const CustomVocabularyContext &customVocabulary,
                                            std::optional<float> minScore) const {
    if (logProbs.empty())
        return {};
    const int frames = static_cast<int>(logProbs.size());
    return {detect(logProbs, frameDuration, frames, customVocabulary, minScore), logProbs, frameDuration, frames};
}

CtcDPAlgorithm::Detection CtcKeywordSpotter::ctcWordSpotConstrained(const LogProbs &logProbs,
                                                                    const std::vector<int> &keywordTokens,
                                                                    int searchStartFrame, int searchEndFrame) const {
    return CtcDPAlgorithm::ctcWordSpotConstrained(logProbs, keywordTokens, searchStartFrame, searchEndFrame, blankId_);
}

LogProbs CtcKeywordSpotter::applyLogSoftmax(const LogProbs &rawLogits, int blankId, float temperature,
                                            float blankBias) {
    LogProbs rows = rawLogits;
    for (auto &row : rows)
        transformRow(row, blankId, temperature, blankBias);
    return rows;
}

// Runs one window through both models. Samples past maxModelSamples are left out, so longer audio
// has to come through computeLogProbsChunked. The audio array is full length whatever the count,
// while audio_length carries the real number of samples.
CtcKeywordSpotter::CtcLogProbResult
CtcKeywordSpotter::computeWithStagedModels(const float *samples, int count,
                                           const platform::CancellationToken &cancellation) const {
    const int realSamples = std::min(count, maxModelSamples);
    cancellation.throwIfCancelled();
    const MLMultiArray audio = prepareAudioArray(*models_.melSpectrogram(), samples, realSamples);
    const MLDictionaryFeatureProvider melInput(std::map<std::string, MLFeatureValue>{
        {"audio", MLFeatureValue(audio)}, {"audio_length", MLFeatureValue(int32Scalar(realSamples))}});
    const auto melOutput = models_.melSpectrogram()->prediction(melInput, platform::ml::MLPredictionOptions{});
    const auto melFeatures = melOutput->multiArray("melspectrogram_features");
    if (!melFeatures)
        fail("Missing melspectrogram_features from CTC MelSpectrogram model");
    const auto encoderInput = makeEncoderInput(*melFeatures, melLength(*melOutput, *melFeatures));

    cancellation.throwIfCancelled();
    const auto encoderOutput = models_.encoder()->prediction(encoderInput, platform::ml::MLPredictionOptions{});
    // The raw output is preferred, the other a fallback. Both get the same log-softmax, which at
    // temperature 1 leaves rows that are already normalized unchanged.
    auto ctcOutput = encoderOutput->multiArray("ctc_head_raw_output");
    if (!ctcOutput)
        ctcOutput = encoderOutput->multiArray("ctc_head_output");
    if (!ctcOutput)
        fail("Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");

    LogProbs logProbs = makeLogProbs(*ctcOutput, blankId_, temperature_, blankBias_);
    const std::size_t modelFrames = logProbs.size();
    trimLogProbs(logProbs, realSamples);
    if (debugMode_)
        logger_.debug("CTC window: " + std::to_string(realSamples) + " samples, output " +
                      bracketedShape(ctcOutput->shape()) + ", " + std::to_string(logProbs.size()) + " of " +
                      std::to_string(modelFrames) + " frames kept");
    // Divides by the kept frames, not the model's full count, so the last frame ends where the
    // real audio ends: 80000 samples in 63 frames give about 0.0794 s each, 5 s in all.
    const double frameDuration =
        logProbs.empty() ? 0.0 : static_cast<double>(realSamples) / static_cast<double>(logProbs.size()) / sampleRate;
    const int frames = static_cast<int>(logProbs.size());
    return {std::move(logProbs), frameDuration, frames, realSamples};
}

// Windows start 208000 samples apart and share 32000: 500000 samples give [0, 240000), [208000,
// 448000) and [416000, 500000). The audio must not be empty, since the first window is read
// unconditionally after the loop.
CtcKeywordSpotter::CtcLogProbResult
CtcKeywordSpotter::computeLogProbsChunked(const std::vector<float> &audioSamples,
                                          const platform::CancellationToken &cancellation) const {
    const auto total = static_cast<std::int64_t>(audioSamples.size());
    constexpr std::int64_t stride = maxModelSamples - chunkOverlapSamples;
    std::vector<CtcLogProbResult> windows;
    for (std::int64_t start = 0; start < total; start += stride) {
        const std::int64_t end = std::min(total, start + maxModelSamples);
        windows.push_back(
            computeWithStagedModels(audioSamples.data() + start, static_cast<int>(end - start), cancellation));
        // Stops at the first window that reaches the end. With 440000 samples the second one does;
        // a third from 416000 would hold 24000 samples that are all covered already.
        if (start + maxModelSamples >= total)
            break;
    }
    const double firstDuration = windows.front().frameDuration;
    // The duration is 0 when the first window gave no frames, and the overlap could then not be
    // expressed in frames.
    if (!(firstDuration > 0.0))
        return {};
    // Two shared seconds in whole frames, rounded down: with 188 frames in 15 s, 2 / 0.0798 gives
    // 25.
    const auto overlap =
        static_cast<std::int64_t>((static_cast<double>(chunkOverlapSamples) / sampleRate) / firstDuration);

    LogProbs joined = std::move(windows.front().logProbs);
    for (std::size_t w = 1; w < windows.size(); ++w) {
        LogProbs &rows = windows[w].logProbs;
        const auto count = static_cast<std::int64_t>(rows.size());
        if (count == 0)
            continue;
        const std::int64_t shared = std::min(static_cast<std::int64_t>(joined.size()), overlap);
        const std::int64_t averaged = std::min(shared, count);
        // The tail of the joined matrix and the head of this window cover the same audio. With 188
        // rows on both sides and 25 shared, joined rows 163 to 187 are averaged with new rows 0 to
        // 24, and the other 163 are appended, making 351. Appending all of them would repeat the
        // shared stretch and shift later times.
        if (shared >= 1)
            for (std::int64_t j = 0; j < averaged; ++j)
                logMeanExpInto(joined[joined.size() - static_cast<std::size_t>(averaged - j)],
                               rows[static_cast<std::size_t>(j)]);
        if (shared < count)
            for (std::int64_t j = averaged; j < count; ++j)
                joined.push_back(std::move(rows[static_cast<std::size_t>(j)]));
    }
    const int frames = static_cast<int>(joined.size());
    return {std::move(joined), firstDuration, frames, static_cast<int>(total)};
}

std::vector<CtcKeywordSpotter::KeywordDetection>
CtcKeywordSpotter::detect(const LogProbs &logProbs, double frameDuration, int totalFrames,
                          const CustomVocabularyContext &customVocabulary, std::optional<float> minScore) const {
    std::vector<KeywordDetection> detections;
    for (const auto &term : customVocabulary.terms) {
        // Length is counted in characters, not bytes, so a multi-byte encoding does not help a
        // short term past the limit.
        if (static_cast<long>(platform::text::characters(term.text()).size()) < customVocabulary.minTermLength)
            continue;
        // The choice depends on the CTC list being present, so a present but empty one is not
        // replaced by tokenIds and the term is skipped.
        const auto &tokens = term.ctcTokenIds() ? term.ctcTokenIds() : term.tokenIds();
        if (!tokens || tokens->empty())
            continue;
        // Made signed before subtracting, so a keyword shorter than the baseline yields 0 and not
        // a huge unsigned number.
        const auto extraTokens = std::max<std::int64_t>(0, static_cast<std::int64_t>(tokens->size()) -
                                                               ContextBiasingConstants::baselineTokenCountForThreshold);
        // A caller's minimum is lowered for each token above the baseline: if the baseline were 3
        // and the relaxation 0.5, seven tokens would turn -8 into -10. The default score is used
        // as it stands.
        const float threshold = minScore ? *minScore - static_cast<float>(extraTokens) *
                                                           ContextBiasingConstants::thresholdRelaxationPerToken
                                         : ContextBiasingConstants::defaultMinSpotterScore;
        // Overlaps are merged within one term only; different terms can report the same frames. As
        // the end frame is exclusive, frames 10 to 15 at 0.08 s run from 0.8 to 1.2 s.
        for (const auto &found : CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, *tokens, threshold, true, blankId_))
            detections.emplace_back(term, found.score, totalFrames, found.startFrame, found.endFrame,
                                    found.startFrame * frameDuration, found.endFrame * frameDuration);
    }
    return detections;
}

} // namespace sonvale
