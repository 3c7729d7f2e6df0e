/*
 * Runs a chain of named models that turns input ids, a style vector and a speed into audio
 * samples, together with frame counts and stage timings. `synthesize` fixes the order: text
 * encoding, durations, alignment and prosody feed one another through named arrays, and the frame
 * total found on the way sizes what follows. If a decoder bucket can hold that total, `fastPath`
 * makes the samples; otherwise `basePath` does, and both can end in `tail`. Model calls go through
 * `predict`, which shares the pipeline's model table, the cancellation token and the timing map. A
 * failed check throws, so no partial audio is returned.
 */
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3PipelineRun.hpp"

#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Arrays.hpp"
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace sonvale {

namespace {

using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

// Splits the style vector: values 0...127 are the timbre half and values 128...255 the prosody
// half.
constexpr std::int64_t kStyleHalf = 128;
// Positions per acoustic frame of the pitch and features rate, of ten times it, and of "har".
constexpr std::int64_t kValuesPerFrame = 2;
// The `har` array has one column more than this product: 100 frames give 120 * 100 + 1 = 12001
// columns.
constexpr std::int64_t kHarPerFrame = 120;
// A power of two, so the weight keeps its exact value when it is stored as float16.
constexpr float kGeneratorWeight = 1.0F / 1024.0F;

const char *kInvalidDurations = "Invalid predicted durations";
const char *kInvalidResize = "Invalid resize shape";

// Based on the steady clock, so a change of the system time during a run cannot distort a timing.
double v3MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Turns an absent output into an error that carries its name, so callers can use the returned
// array without a check of their own.
MLMultiArray output(const MLFeatureProvider &features, const std::string &name) {
    if (auto array = features.multiArray(name))
        return *array;
    throw KokoroAneV3Error::missingOutput(name);
}

// Rebuilds the array with the same shape in half precision, so later stages do not depend on the
// element type a model returned.
MLMultiArray halfCopy(const MLMultiArray &array) {
    return KokoroAneV3Arrays::float16Array(array.shape(), array);
}

MLMultiArray singleCopy(const MLMultiArray &array) {
    return KokoroAneV3Arrays::float32Array(array.shape(), array);
}

// `count` must be the product of the dimensions in `shape`; callers pass both. Any type other than
// float16 yields a float32 array.
MLMultiArray filled(const KokoroAneV3Arrays::Shape &shape, std::int64_t count, float value, MLMultiArrayDataType type) {
    const std::vector<float> values(static_cast<std::size_t>(count), value);
    return type == MLMultiArrayDataType::float16 ? KokoroAneV3Arrays::float16Array(shape, values)
                                                 : KokoroAneV3Arrays::float32Array(shape, values);
}

// The smallest bucket that holds `size`, or 0 when none does.
int bucketFor(const std::vector<int> &buckets, std::int64_t size) {
    // The first match is the smallest only while the list is in ascending order. With buckets 64,
    // 128 and 256, a size of 100 gives 128 and a size of 300 gives 0.
    const auto found = std::find_if(buckets.begin(), buckets.end(), [size](int bucket) { return bucket >= size; });
    return found == buckets.end() ? 0 : *found;
}

// Frames per id: rounded half away from zero, at least one. Every value must be a finite count in
// 0...2000 (minus zero included), one per input id.
std::vector<std::int32_t> frameCounts(const std::vector<float> &durations, std::size_t tokens) {
    // The counts are paired with the ids by position in the alignment, so a different length
    // cannot be used.
    if (durations.size() != tokens)
        throw KokoroAneV3Error::invalidInput(kInvalidDurations);
    std::vector<std::int32_t> frames;
    frames.reserve(durations.size());
    for (const float value : durations) {
        // NaN compares false with both limits, so the range tests alone would let it through to
        // the integer cast; the finite test has to be there too.
        if (!std::isfinite(value) || value < 0 || value > static_cast<float>(KokoroAneV3Pipeline::maxAcousticFrames))
            throw KokoroAneV3Error::invalidInput(kInvalidDurations);
        // A value of 0.3 rounds to 0 and is raised to 1, so no id disappears from the alignment;
        // 2.5 becomes 3.
        frames.push_back(std::max<std::int32_t>(1, static_cast<std::int32_t>(std::round(value))));
    }
    return frames;
}

bool declares(const platform::ml::Model &model, const std::string &input) {
    return model.modelDescription().inputDescriptionsByName.count(input) != 0;
}

// The generator's averaging weights lie along the axis its declared shape gives them.
KokoroAneV3Arrays::Shape weightShape(const platform::ml::Model &model, std::int64_t count) {
    // `at` throws when the input is not declared, so call this only after `declares` has confirmed
    // "weights_x10".
    const auto &feature = model.modelDescription().inputDescriptionsByName.at("weights_x10");
    // A declared shape of {1, 1, N} puts the weights on the last axis. A model that gives no
    // shape, or a second dimension other than 1, gets {1, count, 1}.
    const bool alongLastAxis = feature.multiArrayConstraint && feature.multiArrayConstraint->shape.size() >= 2 &&
                               feature.multiArrayConstraint->shape[1] == 1;
    return alongLastAxis ? KokoroAneV3Arrays::Shape{1, 1, count} : KokoroAneV3Arrays::Shape{1, count, 1};
}

} // namespace

// `inputs` is taken by value because the casts below replace arrays in the map, and the caller's
// own map must stay as it was.
std::unique_ptr<MLFeatureProvider> KokoroAneV3Pipeline::Run::predict(const std::string &key, Arrays inputs) {
    const auto found = pipeline_.models_.find(key);
    // A key with an empty model pointer counts as missing, just like an absent key.
    if (found == pipeline_.models_.end() || !found->second)
        throw KokoroAneV3Error::missingModel(key);
    const platform::ml::Model &model = *found->second;
    const auto start = Clock::now();
    const auto &declared = model.modelDescription().inputDescriptionsByName;
    for (auto &[name, array] : inputs) {
        const auto description = declared.find(name);
        // Inputs the model does not declare, or declares without an array constraint, are passed
        // on unchanged.
        if (description == declared.end() || !description->second.multiArrayConstraint)
            continue;
        const MLMultiArrayDataType wanted = description->second.multiArrayConstraint->dataType;
        // Conversion happens only towards the two float types. An int32 array such as the ids
        // stays int32 unless the model declares a float type for it.
        if (wanted == MLMultiArrayDataType::float16 && array.dataType() != wanted)
            array = halfCopy(array);
        else if (wanted == MLMultiArrayDataType::float32 && array.dataType() != wanted)
            array = singleCopy(array);
    }
    // The check sits right before the prediction, and the model stages all pass here, so a
    // cancelled run stops between two models and not inside one.
    cancellation_.throwIfCancelled();
    const platform::ml::MLDictionaryFeatureProvider provider(inputs);
    auto result = model.prediction(provider);
    // The time includes the input casts above. A prediction that throws leaves no entry.
    timings_[key] = v3MillisecondsSince(start);
    return result;
}

// Returns one row of `bertWidth` values per real id in float16, whichever encoder ran, so the
// caller need not know about the padding.
MLMultiArray KokoroAneV3Pipeline::Run::encodeText(const std::vector<std::int32_t> &inputIds) {
    const auto tokens = static_cast<std::int64_t>(inputIds.size());
    const int bucket = bucketFor(pipeline_.albertBuckets_, tokens);
    // No bucket holds the text, so the base encoder runs at the exact length with a mask of ones
    // and nothing to trim.
    if (bucket == 0) {
        const std::vector<std::int32_t> ones(inputIds.size(), 1);
        const auto encoded = predict("Albert", {{"input_ids", KokoroAneV3Arrays::int32Array({1, tokens}, inputIds)},
                                                {"attention_mask", KokoroAneV3Arrays::int32Array({1, tokens}, ones)}});
        return halfCopy(output(*encoded, "bert_dur"));
    }
    // With 5 ids and a bucket of 8, the ids are followed by three zeros and the mask becomes 1 1 1
    // 1 1 0 0 0.
    std::vector<std::int32_t> padded(inputIds), mask(static_cast<std::size_t>(bucket), 0);
    padded.resize(static_cast<std::size_t>(bucket), 0);
    std::fill_n(mask.begin(), inputIds.size(), 1);
    const auto encoded = predict("Albert_" + std::to_string(bucket),
                                 {{"input_ids", KokoroAneV3Arrays::int32Array({1, bucket}, padded)},
                                  {"attention_mask", KokoroAneV3Arrays::int32Array({1, bucket}, mask)}});
    // Only the real tokens' rows go on; the padding rows are dropped.
    std::vector<float> rows = KokoroAneV3Arrays::readFloats(output(*encoded, "bert_dur"));
    // The rows lie one after another in token order, so the real ones are the first `tokens *
    // bertWidth` values.
    const std::size_t kept = inputIds.size() * static_cast<std::size_t>(bertWidth);
    // `resize` would fill a short output with zeros and hide the mismatch, so the size is checked
    // first.
    if (rows.size() < kept)
        throw KokoroAneV3Error::invalidInput(kInvalidResize);
    rows.resize(kept);
    return KokoroAneV3Arrays::float16Array({1, tokens, bertWidth}, rows);
}

KokoroAneV3Pipeline::Result KokoroAneV3Pipeline::Run::synthesize(const std::vector<std::int32_t> &inputIds,
                                                                 const std::vector<float> &style, float speed) {
    const auto tokens = static_cast<std::int64_t>(inputIds.size());
    const std::vector<std::int32_t> ones(inputIds.size(), 1);
    const MLMultiArray ids = KokoroAneV3Arrays::int32Array({1, tokens}, inputIds);
    // Stages after the encoder work on the unpadded ids, so their mask is all ones even when
    // `encodeText` used a bucket.
    const MLMultiArray fullMask = KokoroAneV3Arrays::int32Array({1, tokens}, ones);
    // `style` must hold at least 256 values, because both spans are built from raw pointers with a
    // fixed length.
    const std::span<const float> timbre(style.data(), kStyleHalf), prosodyStyle(style.data() + kStyleHalf, kStyleHalf);
    const MLMultiArray styleS = KokoroAneV3Arrays::float16Array({1, kStyleHalf}, prosodyStyle);
    const MLMultiArray timbreHalf = KokoroAneV3Arrays::float16Array({1, kStyleHalf}, timbre);
    const float speedValue[] = {speed};
    const MLMultiArray speedArray = KokoroAneV3Arrays::float16Array({1}, speedValue);

    const MLMultiArray bertDur = encodeText(inputIds);
    const auto post = predict("PostAlbert", {{"bert_dur", bertDur},
                                             {"input_ids", ids},
                                             {"attention_mask", fullMask},
                                             {"style_s", styleS},
                                             {"speed", speedArray}});
    Result result;
    // The durations are checked and rounded here, before anything is sized by them.
    result.predictedDurations = frameCounts(KokoroAneV3Arrays::readFloats(output(*post, "duration")), inputIds.size());
    std::int64_t frames = 0;
    for (const std::int32_t count : result.predictedDurations)
        frames += count;
    // The per-id limit does not bound the sum: two ids of 1500 frames pass `frameCounts` but total
    // 3000 and are refused here. A total below 2 raises the same error.
    if (frames < 2 || frames > maxAcousticFrames)
        throw KokoroAneV3Error::invalidInput("Audio exceeds 2000-frame limit");
    result.acousticFrames = frames;

    // The alignment gets the rounded counts and not the raw durations, so that its length agrees
    // with `frames`.
    const MLMultiArray predDur = KokoroAneV3Arrays::int32Array({1, tokens}, result.predictedDurations);
    const MLMultiArray d = halfCopy(output(*post, "d"));
    const MLMultiArray tEn = halfCopy(output(*post, "t_en"));
    const auto aligned = predict("Alignment", {{"pred_dur", predDur}, {"d", d}, {"t_en", tEn}});
    Arrays acoustic;
    acoustic["asr"] = halfCopy(output(*aligned, "asr"));
    const MLMultiArray en = halfCopy(output(*aligned, "en"));

    const auto prosody = predict("Prosody", {{"en", en}, {"style_s", styleS}});
    // The pitch is kept twice. The untouched output feeds the harmonic source or the noise model,
    // while the half-precision copy under "F0" goes to the decoder or vocoder.
    acoustic["F0 raw"] = output(*prosody, "F0");
    const MLMultiArray n = output(*prosody, "N");
    acoustic["F0"] = halfCopy(acoustic["F0 raw"]);
    acoustic["N"] = halfCopy(n);
    acoustic["style_timbre"] = timbreHalf;
    // Everything after this point is sized by the frame total, so the pitch curve must match it.
    if (acoustic["F0 raw"].count() != kValuesPerFrame * frames)
        throw KokoroAneV3Error::invalidInput(kInvalidResize);

    // A total above the largest decoder bucket gives 0, which selects the base models; they take
    // any length that passed the limit above.
    const int bucket = bucketFor(pipeline_.decoderBuckets_, frames);
    result.usedFastVocoder = bucket != 0;
    result.samples = bucket != 0 ? fastPath(acoustic, frames, bucket, style) : basePath(acoustic, style);
    // Both paths must deliver exactly `samplesPerFrame` samples per frame, and one NaN or infinite
    // sample rejects the whole result.
    if (static_cast<std::int64_t>(result.samples.size()) != samplesPerFrame * frames ||
        !std::all_of(result.samples.begin(), result.samples.end(), [](float value) { return std::isfinite(value); }))
        throw KokoroAneV3Error::invalidInput("Invalid audio output");
    // Moved last, once both paths and `tail` have written their entries.
    result.timings = std::move(timings_);
    return result;
}

// The decoder runs at the fixed bucket length, the generator at the real length. Inputs are
// resized up to the bucket, and the features are brought back before they meet `har`.
std::vector<float> KokoroAneV3Pipeline::Run::fastPath(const Arrays &acoustic, std::int64_t frames, int bucket,
                                                      const std::vector<float> &style) {
    const std::int64_t harFrames = kHarPerFrame * frames + 1;
    const auto start = Clock::now();
    const std::vector<float> pitch = KokoroAneV3Arrays::readFloats(acoustic.at("F0 raw"));
    const std::vector<float> spectrum = pipeline_.source_.spectrum(pipeline_.source_.waveform(pitch));
    const MLMultiArray har = KokoroAneV3Arrays::float32Array(
        {1, static_cast<std::int64_t>(KokoroAneV3NativeSource::rows), harFrames}, spectrum);
    // The harmonic source is computed natively and not by `predict`, so its time is recorded by
    // hand.
    timings_["NativeSource"] = v3MillisecondsSince(start);

    // Marks the real frames: 80 frames in a bucket of 128 give 80 ones and 48 zeros.
    std::vector<float> mask(static_cast<std::size_t>(bucket), 0.0F);
    std::fill_n(mask.begin(), frames, 1.0F);
    // Pitch and "N" run at two positions per frame, so a bucket of 128 needs 256 of them, while
    // "asr" needs 128.
    const auto decoded = predict("Decoder_" + std::to_string(bucket),
                                 {{"asr", resizeTime(acoustic.at("asr"), bucket)},
                                  {"F0_curve", resizeTime(acoustic.at("F0"), kValuesPerFrame * bucket)},
                                  {"N_pred", resizeTime(acoustic.at("N"), kValuesPerFrame * bucket)},
                                  {"style_timbre", acoustic.at("style_timbre")},
                                  {"mask", KokoroAneV3Arrays::float16Array({1, 1, bucket}, mask)}});
    // Back to the real length, for example 160 positions for 80 frames, so the generator gets no
    // padding and its features cover the same time as `har`.
    const MLMultiArray features = resizeTime(output(*decoded, "features"), kValuesPerFrame * frames);

    // Looked up here as well as in `predict`, because the inputs the model declares decide which
    // map is built.
    const auto generatorEntry = pipeline_.models_.find("SourceGenerator");
    if (generatorEntry == pipeline_.models_.end() || !generatorEntry->second)
        throw KokoroAneV3Error::missingModel("SourceGenerator");
    const platform::ml::Model &generator = *generatorEntry->second;
    Arrays inputs{{"features", features}, {"har", har}, {"style_timbre", acoustic.at("style_timbre")}};
    if (declares(generator, "ref_s")) {
        const std::int64_t pitchRate = kValuesPerFrame * frames;
        // This replaces the whole map: the features go in as "x_pre", and the full style vector
        // takes the place of the timbre half. The masks are all ones since the padding is already
        // gone.
        inputs = {{"x_pre", features},
                  {"har", har},
                  {"ref_s", KokoroAneV3Arrays::float32Array({1, static_cast<std::int64_t>(styleValues)}, style)},
                  {"mask", filled({1, 1, pitchRate}, pitchRate, 1.0F, MLMultiArrayDataType::float32)},
                  {"mask_x10", filled({1, 1, 10 * pitchRate}, 10 * pitchRate, 1.0F, MLMultiArrayDataType::float32)},
                  {"mask_x60", filled({1, 1, harFrames}, harFrames, 1.0F, MLMultiArrayDataType::float32)}};
    }
    // Tested apart from "ref_s" and added to whichever map was chosen, so it must come after that
    // choice.
    if (declares(generator, "weights_x10")) {
        const std::int64_t tenfold = 10 * kValuesPerFrame * frames;
        inputs["weights_x10"] =
            filled(weightShape(generator, tenfold), tenfold, kGeneratorWeight, MLMultiArrayDataType::float16);
        // Uses the axis found for "weights_x10", so both weight inputs are laid out the same way.
        inputs["weights_x60"] =
            filled(weightShape(generator, harFrames), harFrames, kGeneratorWeight, MLMultiArrayDataType::float16);
    }
    const auto generated = predict("SourceGenerator", std::move(inputs));
    // A generator that returns finished samples under either name ends the path here; otherwise
    // its "x_pre" output is required and `tail` finishes it.
    for (const char *name : {"audio", "waveform"})
        if (const auto samples = generated->multiArray(name))
            return KokoroAneV3Arrays::readFloats(*samples);
    return tail(output(*generated, "x_pre"));
}

std::vector<float> KokoroAneV3Pipeline::Run::basePath(const Arrays &acoustic, const std::vector<float> &style) {
    const std::span<const float> timbre(style.data(), kStyleHalf);
    // The noise model gets the pitch and timbre in float32, taken from the raw output and the
    // original style, so neither is rounded through half precision first.
    const auto noise = predict("Noise", {{"F0_curve", singleCopy(acoustic.at("F0 raw"))},
                                         {"style_timbre", KokoroAneV3Arrays::float32Array({1, kStyleHalf}, timbre)}});
    const MLMultiArray source0 = halfCopy(output(*noise, "x_source_0"));
    const MLMultiArray source1 = halfCopy(output(*noise, "x_source_1"));
    const auto vocoded = predict("Vocoder", {{"asr", acoustic.at("asr")},
                                             {"F0_curve", acoustic.at("F0")},
                                             {"N_pred", acoustic.at("N")},
                                             {"style_timbre", acoustic.at("style_timbre")},
                                             {"x_source_0", source0},
                                             {"x_source_1", source1}});
    return tail(output(*vocoded, "x_pre"));
}

// Last stage of `basePath`, and of `fastPath` when the generator returns no samples; it turns
// "x_pre" into audio.
std::vector<float> KokoroAneV3Pipeline::Run::tail(const MLMultiArray &xPre) {
    const auto finished = predict("Tail", {{"x_pre", singleCopy(xPre)}});
    return KokoroAneV3Arrays::readFloats(output(*finished, "audio"));
}

} // namespace sonvale
