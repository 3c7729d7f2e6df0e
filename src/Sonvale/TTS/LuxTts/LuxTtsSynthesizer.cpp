/*
 * Turns prompt and text token ids and a prompt recording into 48 kHz samples. The prompt is
 * trimmed, levelled and converted to mel frames; the text encoder gives embedding rows that are
 * spread over the frames; the decoder then moves seeded noise towards features step by step, and a
 * vocoder turns the generated part into sound. Model inputs have fixed sizes, so masks and pad
 * values mark what is unused. The store has to be loaded beforehand, because synthesize only
 * fetches the encoder and decoder from it.
 */
#include "Sonvale/TTS/LuxTts/LuxTtsSynthesizer.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsConstants.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsError.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsMelExtractor.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsSolver.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace sonvale {
namespace {

namespace C = LuxTtsConstants;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Arrays = std::map<std::string, MLMultiArray>;

const AppLogger &luxTtsSynthesizerLogger() {
    static const AppLogger instance("LuxTtsSynthesizer");
    return instance;
}

// Callers rely on the zero fill: positions they do not write stay 0, which is padding in the data
// arrays and means "in use" in the masks.
MLMultiArray makeArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType) {
    try {
        return MLMultiArray(std::move(shape), dataType); // zero-filled
    } catch (...) {
        throw LuxTtsError::inferenceFailed("allocation", platform::describe(std::current_exception()));
    }
}

// Whatever is thrown while the inputs are wrapped or the model runs becomes inferenceFailed
// carrying the stage name, so an error tells which model, and for the decoder which step, it came
// from.
std::unique_ptr<platform::ml::MLFeatureProvider> predict(const std::string &stage, const platform::ml::Model &model,
                                                         const Arrays &inputs) {
    try {
        const platform::ml::MLDictionaryFeatureProvider provider(inputs);
        return model.prediction(provider);
    } catch (...) {
        throw LuxTtsError::inferenceFailed(stage, platform::describe(std::current_exception()));
    }
}

MLMultiArray requireOutput(const platform::ml::MLFeatureProvider &outputs, const std::string &name,
                           const std::string &stage, const std::string &missing) {
    auto array = outputs.multiArray(name);
    if (!array)
        throw LuxTtsError::inferenceFailed(stage, missing);
    return *array;
}

std::string listText(const std::vector<std::int64_t> &values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

// Copies `rowCount` rows of `rowLength` floats from a model output into consecutive rows of
// `destination`, reading each row at the output's own next-to-last stride. The output must be float32
// of rank 2 or more with unit last stride and room for the rows.
void copyRows(const MLMultiArray &source, float *destination, std::int64_t rowCount, std::int64_t rowLength,
              const std::string &stage) {
    const auto &shape = source.shape();
    const auto &strides = source.strides();
    const std::size_t rank = shape.size();
    // The rank test has to stand before the indexing: with rank 0 or 1, rank - 2 would wrap around
    // to a huge unsigned index.
    const bool usable = source.dataType() == MLMultiArrayDataType::float32 && rank >= 2 && strides[rank - 1] == 1 &&
                        shape[rank - 1] >= rowLength && shape[rank - 2] >= rowCount;
    if (!usable)
        throw LuxTtsError::inferenceFailed(
            stage, "unexpected output layout: shape " + listText(shape) + " strides " + listText(strides) + " dtype " +
                       std::to_string(static_cast<int>(source.dataType())) + " for " + std::to_string(rowCount) +
                       "\u00d7" + std::to_string(rowLength) + " read");
    const float *base = source.data<float>();
    // The output may pad its rows. With a stride of 112 and a row length of 100, row 2 is read
    // from offset 224 and written at 200. Dimensions before the last two are read at index 0 only.
    const std::int64_t rowStride = strides[rank - 2];
    for (std::int64_t i = 0; i < rowCount; ++i)
        std::memcpy(destination + i * rowLength, base + i * rowStride,
                    static_cast<std::size_t>(rowLength) * sizeof(float));
}

void checkInputs(std::span<const std::int64_t> promptTokenIds, std::span<const std::int64_t> textTokenIds,
                 std::span<const float> promptAudio, float speed) {
    if (promptTokenIds.empty())
        throw LuxTtsError::tokenizerFailed("prompt produced no tokens");
    if (textTokenIds.empty())
        throw LuxTtsError::tokenizerFailed("text produced no tokens");
    if (promptAudio.empty())
        throw LuxTtsError::invalidPromptAudio("no samples");
    // The negated comparison also refuses NaN. An infinite speed passes here but gives zero
    // generated frames, which estimateDuration refuses.
    if (!(speed > 0.0F))
        throw LuxTtsError::invalidPromptAudio("speed must be > 0 (got " + platform::formatNumber(speed) + ")");
}

// Prompt and text ids in one list, with room left for the pad slot, each fitting the encoder's int32.
std::vector<std::int32_t> combinedTokens(std::span<const std::int64_t> promptTokenIds,
                                         std::span<const std::int64_t> textTokenIds) {
    const std::size_t count = promptTokenIds.size() + textTokenIds.size();
    // Equality is refused too, because the pad slot needs a place of its own: at most maxTokens -
    // 1 ids pass, so the tokenCount + 1 rows read back later stay within maxTokens.
    if (count >= static_cast<std::size_t>(C::maxTokens))
        throw LuxTtsError::inputTooLong("prompt + text tokens " + std::to_string(count) + " + pad slot > " +
                                        std::to_string(C::maxTokens));
    std::vector<std::int32_t> combined;
    combined.reserve(count);
    for (const auto ids : {promptTokenIds, textTokenIds})
        for (const std::int64_t id : ids) {
            if (id < INT32_MIN || id > INT32_MAX)
                throw LuxTtsError::tokenizerFailed("token id " + std::to_string(id) +
                                                   " does not fit the text encoder's 32-bit ids");
            combined.push_back(static_cast<std::int32_t>(id));
        }
    return combined;
}

// The sizes of one synthesis: featuresLength is the prompt's frames plus generatedFrames and is at
// most maxFrames; bucket is the vocoder's frame length and is at least generatedFrames.
struct Duration {
    std::int64_t generatedFrames;
    std::int64_t featuresLength;
    int bucket;
};

Duration estimateDuration(std::int64_t promptFrames, std::size_t promptTokens, std::size_t textTokens, float speed) {
    const std::int64_t featuresLength =
        LuxTtsSolver::featuresLength(promptFrames, static_cast<std::int64_t>(promptTokens),
                                     static_cast<std::int64_t>(textTokens), static_cast<double>(speed));
    const std::int64_t generated = featuresLength - promptFrames;
    if (featuresLength > C::maxFrames)
        throw LuxTtsError::inputTooLong("features length " + std::to_string(featuresLength) + " > " +
                                        std::to_string(C::maxFrames) + " frames " +
                                        "(shorter text or shorter prompt required)");
    // Two frames are the least that give sound, since the output is cut to (generated - 1) hops.
    if (generated <= 1)
        throw LuxTtsError::tokenizerFailed("estimated only " + std::to_string(generated) +
                                           " generated frames \u2014 text too short");
    // The first bucket that holds the frames wins, so the list has to ascend for the smallest fit:
    // 282 generated frames still take the 282 bucket, and 283 go on to the next.
    for (const int bucket : C::vocoderBuckets)
        if (bucket >= generated)
            return {generated, featuresLength, bucket};
    throw LuxTtsError::inputTooLong("generated frames " + std::to_string(generated) +
                                    " exceed the largest vocoder bucket (" + std::to_string(C::vocoderBuckets.back()) +
                                    ")");
}

} // namespace

LuxTtsSynthesizer::LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store) : store_(std::move(store)) {}

LuxTtsSynthesisResult LuxTtsSynthesizer::synthesize(std::span<const std::int64_t> promptTokenIds,
                                                    std::span<const std::int64_t> textTokenIds,
                                                    std::span<const float> promptAudio24k, float speed,
                                                    std::uint64_t seed) const {
    // Comes before all arithmetic: the sample count divides the sum of squares, and the prompt
    // token count divides the frame estimate, so neither may be zero.
    checkInputs(promptTokenIds, textTokenIds, promptAudio24k, speed);

    // Prompt: at most five seconds, raised to the target loudness when quieter.
    std::vector<float> prompt(promptAudio24k.begin(),
                              promptAudio24k.begin() +
                                  std::min<std::size_t>(promptAudio24k.size(), C::maxPromptSamples));
    double sumOfSquares = 0;
    for (const float sample : prompt)
        sumOfSquares += static_cast<double>(sample) * sample;
    const auto meanOfSquares = static_cast<float>(sumOfSquares / static_cast<double>(prompt.size()));
    // Catches NaN samples as well as silence, and a mean so small that it becomes zero as a float;
    // each would spoil the gain, which divides by the rms.
    if (!(meanOfSquares > 0.0F))
        throw LuxTtsError::invalidPromptAudio("prompt audio is silent");
    const float rms = std::sqrt(meanOfSquares);
    // The flag and the rms are kept until the end, where the output is brought back to the
    // prompt's own level. At half the target rms the gain is 2 and the output is later multiplied
    // by 0.5. A louder prompt is left as it is both times.
    const bool raised = rms < C::targetRms;
    if (raised) {
        const float gain = C::targetRms / rms;
        for (float &sample : prompt)
            sample *= gain;
    }

    // An extractor serves one caller at a time, so each call makes its own and this const method
    // shares no transform. Five seconds at 24 kHz, 120000 samples, give (120000 + 128) / 256 = 469
    // frames.
    const auto promptMel = LuxTtsMelExtractor().extract(prompt);
    const auto promptFrames = static_cast<std::int64_t>(promptMel.size());
    if (promptFrames == 0)
        throw LuxTtsError::invalidPromptAudio("prompt too short for one mel frame");

    const std::vector<std::int32_t> tokens = combinedTokens(promptTokenIds, textTokenIds);
    const auto tokenCount = static_cast<std::int64_t>(tokens.size());
    // Estimated before a model runs, so text that is too long or too short fails early. The limit
    // of maxFrames it enforces also keeps the frame loops and copies below inside their arrays.
    const Duration duration = estimateDuration(promptFrames, promptTokenIds.size(), textTokenIds.size(), speed);
    const std::int64_t featuresLength = duration.featuresLength;

    // Text encoder: one embedding row per token and one for the pad slot.
    MLMultiArray tokensArray = makeArray({1, C::maxTokens}, MLMultiArrayDataType::int32);
    MLMultiArray tokenMask = makeArray({1, C::maxTokens}, MLMultiArrayDataType::float32);
    std::memcpy(tokensArray.data<std::int32_t>(), tokens.data(), tokens.size() * sizeof(std::int32_t));
    // In this mask 0 marks a token and 1 marks padding. The fill begins at tokenCount, so the pad
    // slot is masked as well, although its output row is still read below.
    std::fill(tokenMask.data<float>() + tokenCount, tokenMask.data<float>() + C::maxTokens, 1.0F);
    const auto textEncoder = store_->textEncoder();
    const auto encoded = predict("TextEncoder", *textEncoder, {{"tokens", tokensArray}, {"padding_mask", tokenMask}});
    std::vector<float> embeddings(static_cast<std::size_t>((tokenCount + 1) * C::featDim));
    copyRows(requireOutput(*encoded, "token_embeds", "TextEncoder", "no token_embeds"), embeddings.data(),
             tokenCount + 1, C::featDim, "TextEncoder");

    // Conditions: each frame's token embedding, the prompt's scaled mel, and the frames in use.
    MLMultiArray textCondition = makeArray({1, C::maxFrames, C::featDim}, MLMultiArrayDataType::float32);
    MLMultiArray speechCondition = makeArray({1, C::maxFrames, C::featDim}, MLMultiArrayDataType::float32);
    MLMultiArray frameMask = makeArray({1, C::maxFrames}, MLMultiArrayDataType::float32);
    // The indices run from 0 to at most tokenCount, which is why tokenCount + 1 rows were copied.
    // With 99 tokens and 500 frames, each token covers 5 frames, and frames 495 to 499 take row
    // 99, the pad slot.
    const auto frameTokens = LuxTtsSolver::tokensIndex(tokenCount, featuresLength);
    float *text = textCondition.data<float>();
    for (std::int64_t f = 0; f < featuresLength; ++f)
        std::memcpy(text + f * C::featDim, embeddings.data() + frameTokens[static_cast<std::size_t>(f)] * C::featDim,
                    C::featDim * sizeof(float));
    float *speech = speechCondition.data<float>();
    // Only the prompt's frames are written. The generated frames keep zeros, so they carry no
    // speech condition and are shaped by the text condition and the decoder.
    for (std::int64_t f = 0; f < promptFrames; ++f)
        for (int c = 0; c < C::featDim; ++c)
            speech[f * C::featDim + c] =
                promptMel[static_cast<std::size_t>(f)][static_cast<std::size_t>(c)] * C::featScale;
    std::fill(frameMask.data<float>() + featuresLength, frameMask.data<float>() + C::maxFrames, 1.0F);

    // Flow matching: four anchored Euler steps from the seeded noise, in single precision.
    const std::size_t valueCount = static_cast<std::size_t>(featuresLength) * C::featDim;
    // The noise spans the prompt's frames too, as the decoder works on the whole sequence; the
    // prompt part of the result is dropped before the vocoder.
    std::vector<float> x = LuxTtsSolver::gaussianNoise(valueCount, seed);
    std::vector<float> v(valueCount);
    // The input arrays are made once and reused. Each step overwrites only the first valueCount
    // values of xArray, so the frames past featuresLength stay zero throughout.
    MLMultiArray xArray = makeArray({1, C::maxFrames, C::featDim}, MLMultiArrayDataType::float32);
    MLMultiArray tArray = makeArray({1}, MLMultiArrayDataType::float32);
    MLMultiArray guidance = makeArray({1}, MLMultiArrayDataType::float32);
    guidance.data<float>()[0] = C::guidanceScale;
    const auto times = LuxTtsSolver::timeSteps(C::numSteps, C::tShift);
    const auto decoder = store_->fmDecoder();
    for (int k = 0; k < C::numSteps; ++k) {
        // Narrowed once, so the decoder is told exactly the time that the update below calculates
        // with.
        const auto tCur = static_cast<float>(times[static_cast<std::size_t>(k)]);
        const auto tNext = static_cast<float>(times[static_cast<std::size_t>(k) + 1]);
        tArray.data<float>()[0] = tCur;
        std::memcpy(xArray.data<float>(), x.data(), valueCount * sizeof(float));
        const std::string stage = "FmDecoder step " + std::to_string(k);
        const auto outputs = predict(stage, *decoder,
                                     {{"t", tArray},
                                      {"x", xArray},
                                      {"text_condition", textCondition},
                                      {"speech_condition", speechCondition},
                                      {"guidance_scale", guidance},
                                      {"padding_mask", frameMask}});
        copyRows(requireOutput(*outputs, "v", stage, "no v output"), v.data(), featuresLength, C::featDim, stage);
        const bool last = k == C::numSteps - 1;
        for (std::size_t i = 0; i < valueCount; ++i) {
            // The float counterpart of LuxTtsSolver::anchorEulerUpdate, done in place. That works
            // because each value depends only on its own x and v, and x1 is taken before x[i] is
            // overwritten.
            const float x1 = x[i] + (1.0F - tCur) * v[i];
            x[i] = last ? x1 : (1.0F - tNext) * (x[i] - tCur * v[i]) + tNext * x1;
        }
    }

    // Vocoder: the generated frames channel-major, back in log-mel units, the rest at the log floor.
    const int bucket = duration.bucket;
    const std::int64_t generated = duration.generatedFrames;
    MLMultiArray mel = makeArray({1, C::featDim, bucket}, MLMultiArrayDataType::float32);
    const float logFloor = std::log(C::logMelFloor);
    float *melValues = mel.data<float>();
    for (int c = 0; c < C::featDim; ++c) {
        float *row = melValues + static_cast<std::ptrdiff_t>(c) * bucket;
        // Swaps the layout from frame-major to channel-major. With 100 features, bucket 282 and
        // 469 prompt frames, channel 2 of generated frame 3 is read at (469 + 3)·100 + 2 = 47202
        // and written at 2·282 + 3 = 567. The factor returns the features to the log-mel units
        // that featScale took the prompt out of, so the two have to change together.
        for (std::int64_t j = 0; j < generated; ++j)
            row[j] = 10.0F * x[static_cast<std::size_t>((promptFrames + j) * C::featDim + c)];
        // Zero would not be silence in log-mel units, so the unused end of the bucket is filled
        // with the logarithm of the floor.
        std::fill(row + generated, row + bucket, logFloor);
    }
    const std::string stage = "Vocoder" + std::to_string(bucket);
    const auto vocoder = store_->vocoder(bucket);
    const auto voiced = predict(stage, *vocoder, {{"mel", mel}});
    const MLMultiArray audio = requireOutput(*voiced, "audio", stage, "no audio output");

    // A shape without dimensions falls back to the element count here, and copyRows then refuses
    // it for its rank.
    const std::int64_t available = audio.shape().empty() ? audio.count() : audio.shape().back();
    // n frames span n - 1 hops, and the cut also drops the sound made from the filled end of the
    // bucket. The smaller value wins, so a shorter vocoder output is not read past its end.
    const std::int64_t sampleCount = std::min(available, (generated - 1) * C::hop48k);
    LuxTtsSynthesisResult result;
    result.samples.resize(static_cast<std::size_t>(sampleCount));
    copyRows(audio, result.samples.data(), 1, sampleCount, stage);
    // Clamped before the level is restored: the factor below is under 1 because the prompt was
    // quieter than the target, so the samples stay within -1 to 1 afterwards.
    for (float &sample : result.samples)
        sample = std::clamp(sample, -1.0F, 1.0F);
    if (raised) {
        const float restore = rms / C::targetRms;
        for (float &sample : result.samples)
            sample *= restore;
    }

    luxTtsSynthesizerLogger().info("LuxTTS synth: prompt " + std::to_string(promptFrames) + " frames, generated " +
                  std::to_string(generated) + " frames " + "(bucket " + std::to_string(bucket) + "), " +
                  std::to_string(sampleCount) + " samples @48kHz");
    result.sampleRate = C::outputSampleRate;
    result.promptFrames = promptFrames;
    result.generatedFrames = generated;
    result.featuresLength = featuresLength;
    return result;
}

} // namespace sonvale
