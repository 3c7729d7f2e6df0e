/*
 * Runs one chunk of ids through the stage models in a fixed chain, each stage taking arrays made
 * from the inputs or from earlier outputs. StageRunner fetches and times each model and writes the
 * time into the result being built. Between stages, outputs are copied into arrays of the
 * precision the next model is given. The durations from postAlbert are turned into whole frame
 * counts and checked against the frame cap before alignment, so an oversized chunk stops before
 * the later stages run.
 */
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.hpp"

#include "Sonvale/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneArrays.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneStage.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <numeric>

namespace sonvale {

namespace {

using platform::ml::MLMultiArray;
using Arrays = std::map<std::string, MLMultiArray>;
using Arrays_ = KokoroAneArrays;
constexpr std::size_t kStyleWidth = 128;

// One stage's run: its model from the store, its prediction timed alone.
class StageRunner {
public:
    StageRunner(KokoroAneModelStore &store, KokoroAneStageTimings &timings) : store_(store), timings_(timings) {}

    // The model is fetched before the try and before the clock starts, so the store's errors pass
    // through unwrapped and loading time is not counted. The stage's time is written only when the
    // prediction succeeds.
    std::unique_ptr<platform::ml::MLFeatureProvider> predict(KokoroAneStage stage, const Arrays &inputs) {
        const auto model = store_.model(stage);
        const platform::ml::MLDictionaryFeatureProvider provider(inputs);
        try {
            const auto start = std::chrono::steady_clock::now();
            auto result = model->prediction(provider, platform::ml::MLPredictionOptions{});
            timingOf(stage) =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            return result;
        } catch (const platform::CancellationError &) {
            // Passed on unwrapped, so callers can tell a cancellation from a failed prediction.
            throw;
        } catch (...) {
            // Carries the stage name and the original exception, so the cause is kept.
            throw KokoroAneError::predictionFailed(std::string(stage.rawValue()), std::current_exception());
        }
    }

private:
    // Picks the field for a stage. Tail leaves the switch and is returned after it, which gives
    // every path a return value; a new stage needs its own case or its time would land in tail.
    double &timingOf(KokoroAneStage stage) {
        switch (stage) {
        case KokoroAneStage::albert:
            return timings_.albert;
        case KokoroAneStage::postAlbert:
            return timings_.postAlbert;
        case KokoroAneStage::alignment:
            return timings_.alignment;
        case KokoroAneStage::prosody:
            return timings_.prosody;
        case KokoroAneStage::noise:
            return timings_.noise;
        case KokoroAneStage::vocoder:
            return timings_.vocoder;
        case KokoroAneStage::tail:
            break;
        }
        return timings_.tail;
    }

    KokoroAneModelStore &store_;
    KokoroAneStageTimings &timings_;
};

// Fetches a named output as an array; when the result has none under that name, the error names
// both the stage and the key.
MLMultiArray outputArray(const platform::ml::MLFeatureProvider &result, const std::string &key, KokoroAneStage stage) {
    if (auto array = result.multiArray(key))
        return *array;
    throw KokoroAneError::unexpectedOutputShape(std::string(stage.rawValue()), "MLMultiArray for '" + key + "'", "nil");
}

// A named output copied into a fresh dense half-precision array of its own shape.
MLMultiArray rebuild16(const platform::ml::MLFeatureProvider &result, const std::string &key, KokoroAneStage stage) {
    const auto array = outputArray(result, key, stage);
    return Arrays_::float16Array(array.shape(), array);
}

// The single-precision counterpart of rebuild16, used for the tail's input.
MLMultiArray rebuild32(const platform::ml::MLFeatureProvider &result, const std::string &key, KokoroAneStage stage) {
    const auto array = outputArray(result, key, stage);
    return Arrays_::float32Array(array.shape(), array);
}

// The style arrays below are shaped 1 by 128, so any other length is refused before a model runs,
// with the name saying which half was wrong.
void requireStyleWidth(const std::vector<float> &style, const char *name) {
    if (style.size() != kStyleWidth)
        throw KokoroAneError::invalidVoicePack(std::string(name) + " must be length 128, got " +
                                               std::to_string(style.size()));
}

} // namespace

std::vector<std::int32_t> KokoroAneSynthesizer::predictedDurations(const std::vector<float> &durations) {
    // All values are checked before any is converted, because clamping does not remove a NaN and
    // casting one to an integer is undefined.
    for (const float value : durations)
        if (!std::isfinite(value))
            throw KokoroAneError::nonFiniteModelOutput("postAlbert", "duration");
    constexpr double cap = static_cast<double>(KokoroAneConstants::maxAcousticFrames);
    std::vector<std::int32_t> frames;
    frames.reserve(durations.size());
    // With the cap at 2000, 0.2 becomes 1, 2.5 becomes 3 and 5000 becomes 2000. The lower bound
    // gives every id at least one frame.
    for (const float value : durations)
        frames.push_back(static_cast<std::int32_t>(std::clamp(std::round(static_cast<double>(value)), 1.0, cap)));
    return frames;
}

KokoroAneSynthesisResult KokoroAneSynthesizer::synthesize(const std::vector<std::int32_t> &inputIds,
                                                          const std::vector<float> &styleS,
                                                          const std::vector<float> &styleTimbre, float speed,
                                                          KokoroAneModelStore &store,
                                                          const platform::CancellationToken &cancellation) {
    requireStyleWidth(styleS, "style_s");
    requireStyleWidth(styleTimbre, "style_timbre");
    cancellation.throwIfCancelled();

    const auto tokens = static_cast<std::int64_t>(inputIds.size());
    // The mask is all ones because the arrays are exactly as long as the input, with no padding to
    // hide.
    const std::vector<std::int32_t> ones(inputIds.size(), 1);
    const auto ids = Arrays_::int32Array({1, tokens}, inputIds);
    const auto mask = Arrays_::int32Array({1, tokens}, ones);
    const auto style = Arrays_::float16Array({1, 128}, styleS);
    // The timbre half is built in both precisions: the noise stage is given float32, the vocoder
    // float16.
    const auto timbre32 = Arrays_::float32Array({1, 128}, styleTimbre);
    const auto timbre16 = Arrays_::float16Array({1, 128}, styleTimbre);
    const float speedValue[] = {speed};
    const auto speedArray = Arrays_::float16Array({1}, speedValue);

    KokoroAneSynthesisResult result;
    // The runner writes straight into result.timings, so the times of finished stages are already
    // in place when the result is returned.
    StageRunner stages(store, result.timings);

    const auto albert = stages.predict(KokoroAneStage::albert, {{"input_ids", ids}, {"attention_mask", mask}});
    const auto bertDur = rebuild16(*albert, "bert_dur", KokoroAneStage::albert);
    cancellation.throwIfCancelled();

    const auto postAlbert = stages.predict(KokoroAneStage::postAlbert, {{"bert_dur", bertDur},
                                                                        {"input_ids", ids},
                                                                        {"style_s", style},
                                                                        {"speed", speedArray},
                                                                        {"attention_mask", mask}});
    const auto durations =
        predictedDurations(Arrays_::readFloats(outputArray(*postAlbert, "duration", KokoroAneStage::postAlbert)));
    // Summed in 64 bits, as the type of the starting value sets the type of the sum. Each duration
    // is capped on its own, but the total can still be too large: 1500 and 800 frames give 2300,
    // over a cap of 2000, and the call throws.
    const std::int64_t frames = std::accumulate(durations.begin(), durations.end(), std::int64_t{0});
    if (frames > KokoroAneConstants::maxAcousticFrames)
        throw KokoroAneError::acousticFramesExceedCap(frames, KokoroAneConstants::maxAcousticFrames);
    // Alignment receives the rounded, clamped counts and not the raw model output, so its input
    // agrees with the frame total checked above.
    const auto predDur = Arrays_::int32Array({1, static_cast<std::int64_t>(durations.size())}, durations);
    const auto d = rebuild16(*postAlbert, "d", KokoroAneStage::postAlbert);
    const auto tEn = rebuild16(*postAlbert, "t_en", KokoroAneStage::postAlbert);
    cancellation.throwIfCancelled();

    const auto alignment = stages.predict(KokoroAneStage::alignment, {{"pred_dur", predDur}, {"d", d}, {"t_en", tEn}});
    const auto en = rebuild16(*alignment, "en", KokoroAneStage::alignment);
    const auto asr = rebuild16(*alignment, "asr", KokoroAneStage::alignment);
    cancellation.throwIfCancelled();

    const auto prosody = stages.predict(KokoroAneStage::prosody, {{"en", en}, {"style_s", style}});
    // F0 and N are kept as the model returned them and converted later, since F0 is needed in two
    // precisions.
    const auto f0 = outputArray(*prosody, "F0", KokoroAneStage::prosody);
    const auto n = outputArray(*prosody, "N", KokoroAneStage::prosody);
    cancellation.throwIfCancelled();
    // The noise stage takes the curve in float32; the vocoder gets its own float16 copy of the
    // same output further down.
    const auto f0Curve32 = Arrays_::float32Array(f0.shape(), f0);

    const auto noise = stages.predict(KokoroAneStage::noise, {{"F0_curve", f0Curve32}, {"style_timbre", timbre32}});
    cancellation.throwIfCancelled();
    const auto f0Curve16 = Arrays_::float16Array(f0.shape(), f0);
    const auto n16 = Arrays_::float16Array(n.shape(), n);
    const auto source0 = rebuild16(*noise, "x_source_0", KokoroAneStage::noise);
    const auto source1 = rebuild16(*noise, "x_source_1", KokoroAneStage::noise);

    const auto vocoder = stages.predict(KokoroAneStage::vocoder, {{"asr", asr},
                                                                  {"F0_curve", f0Curve16},
                                                                  {"N_pred", n16},
                                                                  {"x_source_0", source0},
                                                                  {"x_source_1", source1},
                                                                  {"style_timbre", timbre16}});
    cancellation.throwIfCancelled();
    // The tail is given float32, so this output is rebuilt in single precision, unlike the other
    // rebuilt outputs.
    const auto xPre = rebuild32(*vocoder, "x_pre", KokoroAneStage::vocoder);

    const auto tail = stages.predict(KokoroAneStage::tail, {{"x_pre", xPre}});
    // The normalized text and the phonemes keep their empty defaults, because only ids reach this
    // function.
    result.samples = Arrays_::readFloats(outputArray(*tail, "audio", KokoroAneStage::tail));
    result.sampleRate = KokoroAneConstants::sampleRate;
    result.encoderTokens = tokens;
    result.acousticFrames = frames;
    result.inputIds = inputIds;
    result.predictedDurations = durations;
    return result;
}

} // namespace sonvale
