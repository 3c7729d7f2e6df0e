/*
 * Runs the StyleTTS2 stages one after another, feeding each model's output, checked and reshaped,
 * into the next. Small helpers wrap every model call: they name the stage in errors, pick outputs
 * by name and confirm sizes before values are indexed or given a new shape. The token count, the
 * padded token length and the frame count found by the alignment tie the shapes together, so a
 * stage cannot run before the one that yields its length. Outputs of multi-output stages are told
 * apart by the sorted order of their names alone.
 */
#include "Sonvale/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/Shared/FiniteAudio.hpp"
#include "Sonvale/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "Sonvale/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"
#include "Sonvale/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"
#include "Sonvale/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.hpp"
#include "Sonvale/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Sonvale/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace sonvale {
namespace {

using platform::ml::MLMultiArray;
using Arrays = std::map<std::string, MLMultiArray>;
using Shape = std::vector<std::int64_t>;
namespace C = StyleTTS2Constants;

constexpr std::int64_t melBands = C::melNMels;
// Channels in the decoder front's output, which has two columns per alignment frame.
constexpr std::int64_t decoderChannels = 512;
// Leading dimension of the auxiliary noise. It also sets how many values are drawn for it, so the
// draw and the shape stay in step.
constexpr std::int64_t noiseBlocks = 4;

const AppLogger &styleTTS2SynthesizerLogger() {
    static const AppLogger instance("StyleTTS2Synthesizer");
    return instance;
}

// A NaN or an infinity in the reference mel reaches every stage after the style blend, so the audio
// could only be NaN.
void checkStyleInputs(std::span<const float> referenceMel, float alpha, float beta) {
    // The weights come first, so a bad weight is reported even when the mel is also bad.
    StyleTTS2Synthesizer::checkStyleWeights(alpha, beta);
    if (const auto at = FiniteAudio::firstNonFinite(referenceMel))
        throw StyleTTS2Error::invalidSetting("reference mel", "finite",
                                             platform::formatNumber(referenceMel[*at]) + " at value " +
                                                 std::to_string(*at) + " of " + std::to_string(referenceMel.size()));
}

MLMultiArray floats(std::span<const float> values, const Shape &shape, const std::string &stage) {
    return StyleTTS2MultiArray::makeFloat32(values, shape, stage);
}

MLMultiArray ints(std::span<const std::int32_t> values, const Shape &shape, const std::string &stage) {
    return StyleTTS2MultiArray::makeInt32(values, shape, stage);
}

std::unique_ptr<platform::ml::MLFeatureProvider> predict(const platform::ml::Model &model, const Arrays &inputs,
                                                         const std::string &stage) {
    // Whatever type the model call throws leaves here as a StyleTTS2Error that names the stage.
    // The original message is read inside the handler, while the exception is still current.
    try {
        return model.prediction(platform::ml::MLDictionaryFeatureProvider(inputs));
    } catch (...) {
        throw StyleTTS2Error::inferenceFailed(stage, platform::describe(std::current_exception()));
    }
}

// The model's output names sorted by plain string comparison.
std::vector<std::string> orderedOutputs(const platform::ml::Model &model) {
    std::vector<std::string> names;
    for (const auto &[name, description] : model.modelDescription().outputDescriptionsByName)
        names.push_back(name);
    // Callers pick results by position, so this order is part of the contract with the models.
    // Plain comparison puts "x10" before "x2".
    std::sort(names.begin(), names.end());
    return names;
}

// The one output of a single-output stage, as floats.
std::vector<float> singleOutput(const platform::ml::Model &model, const Arrays &inputs, const std::string &stage) {
    const auto outputs = predict(model, inputs, stage);
    const auto &names = model.modelDescription().outputNames;
    // Stays empty both when the model declares no output and when the lookup gives nothing, so the
    // one check below covers both cases.
    std::optional<MLMultiArray> array;
    if (!names.empty())
        array = outputs->multiArray(names.front());
    if (!array)
        throw StyleTTS2Error::inferenceFailed(stage, "no output value");
    return StyleTTS2MultiArray::extractFloats(*array);
}

// The outputs of a multi-output stage in ascending order of name.
std::vector<MLMultiArray> orderedOutputValues(const platform::ml::Model &model, const Arrays &inputs,
                                              const std::string &stage, std::size_t expected) {
    const auto outputs = predict(model, inputs, stage);
    const auto names = orderedOutputs(model);
    // Callers index the result with fixed positions, so a different count has to stop here rather
    // than shift or overrun those positions.
    if (names.size() != expected)
        throw StyleTTS2Error::inferenceFailed(stage, "expected " + std::to_string(expected) + " outputs, got " +
                                                         std::to_string(names.size()));
    std::vector<MLMultiArray> arrays;
    for (const auto &name : names) {
        auto array = outputs->multiArray(name);
        if (!array)
            throw StyleTTS2Error::inferenceFailed(stage, "missing output value(s)");
        arrays.push_back(std::move(*array));
    }
    return arrays;
}

// count / divisor, when the sizes fit: a positive whole number of channels.
std::int64_t channelsOf(std::size_t count, std::int64_t divisor, const std::string &stage) {
    const auto total = static_cast<std::int64_t>(count);
    // The divisor is tested first so that the remainder is never taken by zero. With divisor 10,
    // 5120 values give 512 channels, while 5121 or 0 values throw.
    if (divisor <= 0 || total == 0 || total % divisor != 0)
        throw StyleTTS2Error::invalidTensorShape(stage, "a multiple of " + std::to_string(divisor) + " values",
                                                 std::to_string(total) + " values");
    return total / divisor;
}

// Compares the total count only; the order of the dimensions is not looked at.
void requireSize(std::size_t count, std::int64_t expected, const std::string &stage, const std::string &what) {
    if (static_cast<std::int64_t>(count) != expected)
        throw StyleTTS2Error::invalidTensorShape(stage, std::to_string(expected) + " " + what,
                                                 std::to_string(count) + " " + what);
}

// The sampler's auxiliary noise input: the one input besides the initial noise and the two conditions.
std::string auxiliaryNoiseInput(const platform::ml::Model &sampler) {
    // The name is looked up in the model instead of being fixed here. The first input outside the
    // three known names is taken, so a further extra input would make the result depend on the
    // declared order.
    for (const auto &name : sampler.modelDescription().inputNames)
        if (name != "noise_init" && name != "embedding" && name != "features")
            return name;
    throw StyleTTS2Error::inferenceFailed("fused_diffusion_sampler", "no auxiliary noise input");
}

// The two results differ in length: bertDur keeps all padded positions for the sampler, while dEn
// is cut to the real tokens for the duration predictor.
struct BertOutputs {
    std::vector<float> bertDur; // T × C_b, token-major
    std::vector<float> dEn;     // C_d × N, channel-major
    // Read from the model's output shape. Together with the token count it gives the size of dEn.
    std::int64_t dEnChannels = 0;
};

// Needs paddedT to be at least the number of ids, because the ids are copied into buffers of that
// length; synthesize checks this before calling.
BertOutputs runBert(StyleTTS2ModelStore &store, std::span<const std::int32_t> ids, std::int64_t paddedT,
                    const platform::CancellationToken &cancellation) {
    const std::string stage = "bert";
    const auto n = static_cast<std::int64_t>(ids.size());
    std::vector<std::int32_t> tokens(static_cast<std::size_t>(paddedT), 0);
    std::vector<std::int32_t> mask(static_cast<std::size_t>(paddedT), 0);
    std::copy(ids.begin(), ids.end(), tokens.begin());
    // Marks real tokens with 1 and leaves the filling at 0. For 3 ids and a length of 57, the mask
    // is three ones followed by 54 zeros.
    std::fill_n(mask.begin(), n, 1);
    // The model is chosen by the true token count but fed arrays of length paddedT, so the store's
    // choice and the caller's padding have to agree.
    const auto model = store.bertModel(static_cast<int>(n), cancellation);
    const auto outputs = orderedOutputValues(
        *model, {{"tokens", ints(tokens, {1, paddedT}, stage)}, {"attention_mask", ints(mask, {1, paddedT}, stage)}},
        stage, 2);
    BertOutputs result;
    result.bertDur = StyleTTS2MultiArray::extractFloats(outputs[0]);
    const Shape shape = StyleTTS2MultiArray::shape(outputs[1]);
    // Rank and last dimension must hold before shape[1] is read and before rows of paddedT values
    // are sliced below.
    if (shape.size() != 3 || shape[2] != paddedT)
        throw StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, " + std::to_string(paddedT) + "]",
                                                 StyleTTS2MultiArray::describeShape(shape));
    result.dEnChannels = shape[1];
    const auto full = StyleTTS2MultiArray::extractFloats(outputs[1]);
    // Also catches a leading dimension other than 1: [2, C, T] holds twice the values that C
    // channels need.
    requireSize(full.size(), result.dEnChannels * paddedT, "bert.d_en", "values");
    result.dEn.reserve(static_cast<std::size_t>(result.dEnChannels * n));
    // Drops the filled columns of each channel. With paddedT 57 and 3 tokens, channel 1 starts at
    // 57 and contributes values 57 to 59.
    for (std::int64_t c = 0; c < result.dEnChannels; ++c)
        result.dEn.insert(result.dEn.end(), full.begin() + c * paddedT, full.begin() + c * paddedT + n);
    return result;
}

std::vector<float> runSampler(StyleTTS2ModelStore &store, std::span<const float> bertDur, std::int64_t paddedT,
                              std::span<const float> refS, std::uint64_t noiseSeed, std::int64_t tokenCount,
                              const platform::CancellationToken &cancellation) {
    const std::string stage = "fused_diffusion_sampler";
    // bertDur still covers the filled positions, so it is divided by the padded length and not by
    // the token count.
    const std::int64_t bertChannels = channelsOf(bertDur.size(), paddedT, stage);
    const auto model = store.samplerModel(static_cast<int>(tokenCount), cancellation);
    // The noise of every diffusion step is drawn up front from one source: it depends on the seed alone.
    StyleTTS2NoiseSource noise(noiseSeed);
    // The initial noise is drawn before the auxiliary noise. Both come from the same sequence, so
    // swapping the two draws would change the speech produced for a given seed.
    const auto initial = noise.nextGaussianArray(C::styleDim);
    const auto auxiliary = noise.nextGaussianArray(noiseBlocks * C::styleDim);
    const auto style =
        singleOutput(*model,
                     {{"noise_init", floats(initial, {1, 1, C::styleDim}, stage)},
                      {auxiliaryNoiseInput(*model), floats(auxiliary, {noiseBlocks, 1, 1, C::styleDim}, stage)},
                      {"embedding", floats(bertDur, {1, paddedT, bertChannels}, stage)},
                      {"features", floats(refS, {1, C::styleDim}, stage)}},
                     stage);
    // The blend that follows combines this style with the reference style, which is held to the
    // same size.
    requireSize(style.size(), C::styleDim, stage, "style values");
    return style;
}

} // namespace

// The store must not be null, since synthesize dereferences it directly.
StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store) : store_(std::move(store)) {}

StyleTTS2Synthesizer::~StyleTTS2Synthesizer() = default;

// The range test is negated because every comparison with NaN is false, so a NaN weight fails it
// too. The bounds 0 and 1 pass, and alpha is named when both weights are bad.
void StyleTTS2Synthesizer::checkStyleWeights(float alpha, float beta) {
    // Each weight blends the predicted style with the reference one (alpha × predicted + (1 − alpha) ×
    // reference). Outside 0..1 the blend leaves both styles behind: the stages get a style no voice has,
    // and far outside it (1e9) the audio is silence or NaN.
    for (const auto &[name, weight] : {std::pair{"alpha", alpha}, std::pair{"beta", beta}})
        if (!(weight >= 0.0F && weight <= 1.0F))
            throw StyleTTS2Error::invalidSetting(name, "a number from 0 to 1", platform::formatNumber(weight));
}

// All caller input is checked before the first model is fetched. Cancellation is polled between
// stages, with the last poll before the vocoder, so a request that arrives once that stage is
// running no longer stops the call here.
std::vector<float> StyleTTS2Synthesizer::synthesize(std::span<const std::int32_t> tokenIds,
                                                    std::span<const float> referenceMel,
                                                    std::int64_t referenceMelFrames, float alpha, float beta,
                                                    std::uint64_t noiseSeed,
                                                    const platform::CancellationToken &cancellation) const {
    const auto n = static_cast<std::int64_t>(tokenIds.size());
    if (n < 1)
        throw StyleTTS2Error::invalidTensorShape("tokens", "at least 1 token id", "0");
    // The size must match exactly, row by row: 100 frames need 80 × 100 = 8000 values. Testing the
    // frame count first keeps a zero count with an empty mel from passing.
    if (referenceMelFrames < 1 || static_cast<std::int64_t>(referenceMel.size()) != melBands * referenceMelFrames)
        throw StyleTTS2Error::invalidTensorShape("mel", "80 x " + std::to_string(referenceMelFrames) + " values",
                                                 std::to_string(referenceMel.size()) + " values");

    checkStyleInputs(referenceMel, alpha, beta);

    // 1. Token length of the BERT and sampler stages.
    const std::int64_t paddedT =
        n <= C::defaultBertTokens ? C::defaultBertTokens : StyleTTS2ModelStore::resolveBucket(static_cast<int>(n));
    // Up to 57 ids use the fixed length and pass here; a longer text passes only if its bucket
    // holds it. A smaller bucket would make runBert copy ids past the end of its buffers.
    if (paddedT < n)
        throw StyleTTS2Error::textTooLong(n, paddedT);
    StyleTTS2ModelStore &store = *store_;
    // For the stages that take the true length there is no filling, so nothing is masked and every
    // entry is 0. The BERT mask works the other way round, with 1 on real tokens.
    const std::vector<std::int32_t> zeroMask(static_cast<std::size_t>(n), 0);

    // 2. Text features, C_t × N.
    const std::int32_t length[] = {static_cast<std::int32_t>(n)};
    const auto textFeatures = singleOutput(*store.textEncoder(),
                                           {{"tokens", ints(tokenIds, {1, n}, "text_encoder")},
                                            {"input_lengths", ints(length, {1}, "text_encoder")},
                                            {"text_mask", ints(zeroMask, {1, n}, "text_encoder")}},
                                           "text_encoder");
    // The channel count is derived from the encoder's output and reused for the aligned features
    // and the decoder front's input.
    const std::int64_t textChannels = channelsOf(textFeatures.size(), n, "text_encoder");
    cancellation.throwIfCancelled();

    // 3. BERT on the filled ids.
    const auto bert = runBert(store, tokenIds, paddedT, cancellation);
    cancellation.throwIfCancelled();

    // 4. Reference style.
    const auto refS = singleOutput(*store.refEncoder(),
                                   {{"mel", floats(referenceMel, {1, 1, melBands, referenceMelFrames}, "ref_encoder")}},
                                   "ref_encoder");
    // Checked before use, because the sampler input and the blend both depend on this length.
    requireSize(refS.size(), C::styleDim, "ref_encoder", "style values");
    cancellation.throwIfCancelled();

    // 5-6. Predicted style, blended with the reference.
    const auto predicted = runSampler(store, bert.bertDur, paddedT, refS, noiseSeed, n, cancellation);
    // From here on the style travels in two halves: s128 goes to the duration and source stages,
    // ref128 to both decoder stages.
    const auto style = StyleTTS2GlueOps::blendStyle(predicted, refS, alpha, beta);
    cancellation.throwIfCancelled();

    // 7. Durations.
    const std::string durationStage = "duration_predictor";
    const auto durationOutputs =
        orderedOutputValues(*store.durationPredictor(),
                            {{"d_en", floats(bert.dEn, {1, bert.dEnChannels, n}, durationStage)},
                             {"s", floats(style.s128, {1, C::refSplit}, durationStage)},
                             {"text_mask", ints(zeroMask, {1, n}, durationStage)}},
                            durationStage, 2);
    // Position 0 holds the token-major features and position 1 the duration logits, purely by name
    // order. Renaming the model's outputs could swap them.
    const auto d = StyleTTS2MultiArray::extractFloats(durationOutputs[0]);
    const std::int64_t prosodyChannels = channelsOf(d.size(), n, durationStage);

    // 8. Alignment.
    const auto durations = StyleTTS2GlueOps::roundDurations(durationOutputs[1]);
    // The number of durations comes from the logits' own shape. If it differed from n, the
    // alignment would have a row count that does not match the features multiplied by it below.
    if (static_cast<std::int64_t>(durations.size()) != n)
        throw StyleTTS2Error::invalidTensorShape(
            "duration_logits", "[1, " + std::to_string(n) + ", C]",
            StyleTTS2MultiArray::describeShape(StyleTTS2MultiArray::shape(durationOutputs[1])));
    // Durations of 2, 1 and 3 give a 3 × 6 matrix and 6 frames. Each duration is at least 1, so
    // there are never fewer frames than tokens.
    const auto alignment = StyleTTS2GlueOps::buildAlignmentMatrix(durations);
    const std::int64_t frames = alignment.totalFrames;
    styleTTS2SynthesizerLogger().info("StyleTTS2 alignment: " + std::to_string(n) + " tokens \u2192 " +
                                      std::to_string(frames) + " frames");
    cancellation.throwIfCancelled();

    // 9. Features along time, one frame later.
    const auto en = StyleTTS2GlueOps::hifiganShift(
        StyleTTS2GlueOps::matmulAligned(StyleTTS2GlueOps::transposeLast2D(d, n, prosodyChannels), prosodyChannels, n,
                                        alignment.matrix, frames),
        prosodyChannels, frames);
    // The text features are already channel-major, so they go straight into the product, whereas d
    // arrives token by token and is transposed first. Both results get the same shift, which keeps
    // them in step: a channel reading a, a, b over three frames becomes a, a, a.
    const auto asr = StyleTTS2GlueOps::hifiganShift(
        StyleTTS2GlueOps::matmulAligned(textFeatures, textChannels, n, alignment.matrix, frames), textChannels, frames);

    // 10. Pitch, energy and harmonic source.
    const std::string sourceStage = "fused_f0n_har_source";
    const auto source = orderedOutputValues(*store.fusedF0nHarSource(),
                                            {{"en", floats(en, {1, prosodyChannels, frames}, sourceStage)},
                                             {"s", floats(style.s128, {1, C::refSplit}, sourceStage)}},
                                            sourceStage, 3);
    // Pitch, energy and harmonic source are identified by their place in name order. Their lengths
    // are taken as the stage returned them, and the later input shapes are built from those sizes.
    const auto f0 = StyleTTS2MultiArray::extractFloats(source[0]);
    const auto energy = StyleTTS2MultiArray::extractFloats(source[1]);
    const auto harmonic = StyleTTS2MultiArray::extractFloats(source[2]);
    cancellation.throwIfCancelled();

    // 11. Decoder front.
    const std::string preStage = "decoder_pre";
    const auto xPre = singleOutput(*store.decoderPre(),
                                   {{"asr", floats(asr, {1, textChannels, frames}, preStage)},
                                    {"f0_pred", floats(f0, {1, static_cast<std::int64_t>(f0.size())}, preStage)},
                                    {"n_pred", floats(energy, {1, static_cast<std::int64_t>(energy.size())}, preStage)},
                                    {"ref", floats(style.ref128, {1, C::refSplit}, preStage)}},
                                   preStage);
    // For 6 frames this expects 512 × 12 = 6144 values. The vocoder input below is shaped with the
    // same doubled frame count.
    requireSize(xPre.size(), decoderChannels * 2 * frames, preStage, "values");
    cancellation.throwIfCancelled();

    // 12. Vocoder.
    const std::string upsampleStage = "decoder_upsample";
    // Kept non-const because the trim shortens it in place. A waveform of 50 samples or fewer
    // becomes empty; the size comparison keeps the unsigned subtraction from wrapping round.
    auto waveform = singleOutput(
        *store.decoderUpsample(),
        {{"x_pre", floats(xPre, {1, decoderChannels, 2 * frames}, upsampleStage)},
         {"ref", floats(style.ref128, {1, C::refSplit}, upsampleStage)},
         {"har_source", floats(harmonic, {1, 1, static_cast<std::int64_t>(harmonic.size())}, upsampleStage)}},
        upsampleStage);

    // 13. Tail trim.
    waveform.resize(
        waveform.size() > static_cast<std::size_t>(C::tailTrimSamples) ? waveform.size() - C::tailTrimSamples : 0);
    // Runs after the trim, so a non-finite sample in the dropped tail does not fail the call. The
    // error carries both weights to show the settings that led to it.
    if (const auto fault = FiniteAudio::describeNonFinite(waveform))
        throw StyleTTS2Error::nonFiniteAudio(
            "alpha " + platform::formatNumber(alpha) + ", beta " + platform::formatNumber(beta), *fault);
    return waveform;
}

} // namespace sonvale
