/*
 * Builds small Core ML-style programs in which loudness alone decides speech, one op at a time on
 * a ModelWriter. Each add function appends its ops to a caller's program and links them through
 * named variables, so an op's input must be declared before it. The write functions and the two
 * that return a ModelWriter wrap those ops with inputs and outputs. The feature model puts log
 * energy in its features, and the scorer compares the first of them with the same floor.
 */
#include "vad-standins/VadStandInModels.hpp"

#include "platform/ml/writer/ModelWriter.hpp"

#include <cmath>
#include <vector>

namespace sonvale::standins {
namespace {

using namespace platform::ml::writer;

// Leading samples of the audio input that the level leaves out: 4160 − 64 = 4,096 are measured.
constexpr std::int64_t kContext = 64;
constexpr std::int64_t kInput = 4160;
constexpr std::int64_t kState = 128;
constexpr std::int64_t kFrame = 160;
constexpr std::int64_t kFeatureWidth = 400;
// Slope of the detectors' sigmoids per natural-log unit of level.
constexpr float kSileroSlope = 4.0F;
// Gentler than the block detector's slope, and applied to log power, which moves twice as fast as
// log RMS.
constexpr float kFsmnSlope = 1.5F;
// ln(mean square + 1) of a frame at the floor, with samples at int16 scale.
const float kFsmnEnergyFloor = std::log(std::pow(kVadRmsFloor * 32768.0F, 2.0F) + 1.0F);

} // namespace

// Intermediate variables take the level name as prefix, so a second call in one program needs
// another one.
void addSileroProbability(ModelWriter &model, const std::string &audio, const std::string &level,
                          const std::string &probability) {
    const Dims one{1, 1};
    // The 1e-12 keeps the log finite for a block of zeros. An RMS of 0.02 is twice the floor: the
    // level is ln 2 ≈ 0.693, scaled to 2.77, and the sigmoid gives 16/17 ≈ 0.94. At the floor
    // itself the result is 0.5.
    model
        .op("slice_by_index", {{"x", ref(audio)}, {"begin", ints({0, kContext})}, {"end", ints({1, kInput})}},
            {{level + "_block", DType::fp32, {1, kInput - kContext}}})
        .op("square", {{"x", ref(level + "_block")}}, {{level + "_squares", DType::fp32, {1, kInput - kContext}}})
        .op("reduce_mean", {{"x", ref(level + "_squares")}, {"axes", ints({1})}, {"keep_dims", boolean(true)}},
            {{level + "_power", DType::fp32, one}})
        .op("add", {{"x", ref(level + "_power")}, {"y", f32(1e-12F)}}, {{level + "_floored", DType::fp32, one}})
        .op("log", {{"x", ref(level + "_floored")}}, {{level + "_log", DType::fp32, one}})
        // ln RMS − ln floor = ½ ln power − ln floor.
        .op("mul", {{"x", ref(level + "_log")}, {"y", f32(0.5F)}}, {{level + "_half", DType::fp32, one}})
        .op("sub", {{"x", ref(level + "_half")}, {"y", f32(std::log(kVadRmsFloor))}}, {{level, DType::fp32, one}})
        .op("mul", {{"x", ref(level)}, {"y", f32(kSileroSlope)}}, {{level + "_scaled", DType::fp32, one}})
        .op("sigmoid", {{"x", ref(level + "_scaled")}}, {{probability, DType::fp32, one}});
}

void writeSileroStandIn(const std::filesystem::path &bundle) {
    const Dims state{1, kState};
    ModelWriter model;
    model.input("audio_input", DType::fp32, {1, kInput})
        .input("hidden_state", DType::fp32, state)
        .input("cell_state", DType::fp32, state);
    addSileroProbability(model, "audio_input", "level", "vad_output");
    // The level is [1, 1] and broadcasts over all 128 state cells. From a zero state, a constant
    // level L gives L, then 1.5 L, and approaches 2 L.
    model.op("mul", {{"x", ref("hidden_state")}, {"y", f32(0.5F)}}, {{"halfHidden", DType::fp32, state}})
        .op("add", {{"x", ref("halfHidden")}, {"y", ref("level")}}, {{"new_hidden_state", DType::fp32, state}})
        .op("add", {{"x", ref("cell_state")}, {"y", f32(1.0F)}}, {{"new_cell_state", DType::fp32, state}})
        .output("vad_output")
        .output("new_hidden_state")
        .output("new_cell_state")
        .write(bundle);
}

void addFrameLogEnergy(ModelWriter &model, const std::string &waveform, const std::string &energy) {
    const Dims frames{1, 1, -1};
    // The convolution needs a channel axis, hence [1, 1, n]. A filter of 160 weights of 1/160 with
    // a stride of 160 averages separate frames, and "valid" padding drops an incomplete last one:
    // 400 samples give 2 frames. Adding 1 before the log makes a silent frame exactly 0. The
    // transpose puts frames before features.
    model
        .op("expand_dims", {{"x", ref(waveform)}, {"axes", ints({1})}}, {{energy + "_signal", DType::fp32, {1, 1, -1}}})
        .op("square", {{"x", ref(energy + "_signal")}}, {{energy + "_squares", DType::fp32, {1, 1, -1}}})
        .constant(energy + "_meanFilter", DType::fp32, {1, 1, kFrame}, std::vector<float>(kFrame, 1.0F / kFrame))
        .op("conv",
            {{"x", ref(energy + "_squares")},
             {"weight", ref(energy + "_meanFilter")},
             {"strides", ints({kFrame})},
             {"pad_type", str("valid")},
             {"dilations", ints({1})},
             {"groups", i32(1)}},
            {{energy + "_power", DType::fp32, frames}})
        .op("add", {{"x", ref(energy + "_power")}, {"y", f32(1.0F)}}, {{energy + "_shifted", DType::fp32, frames}})
        .op("log", {{"x", ref(energy + "_shifted")}}, {{energy + "_log", DType::fp32, frames}})
        .op("transpose", {{"x", ref(energy + "_log")}, {"perm", ints({0, 2, 1})}}, {{energy, DType::fp32, {1, -1, 1}}});
}

ModelWriter fsmnPreprocessorStandIn() {
    ModelWriter model;
    // The lower bound of 160 samples guarantees at least one whole frame.
    model.rangeInput("waveform", DType::fp32, {1, 16000}, {{1, 1}, {kFrame, -1}});
    addFrameLogEnergy(model, "waveform", "energy");
    model
        .op("tile", {{"x", ref("energy")}, {"reps", ints({1, 1, kFeatureWidth})}},
            {{"features", DType::fp32, {1, -1, kFeatureWidth}}})
        .output("features");
    return model;
}

void writeFsmnPreprocessorStandIn(const std::filesystem::path &bundle) {
    fsmnPreprocessorStandIn().write(bundle);
}

// Reads only feature 0 of each frame, so the other features can hold anything without changing the
// scores.
void addSilenceScores(ModelWriter &model, const std::string &feats, std::int64_t frames, const std::string &scores) {
    // The end mask makes the slice run to the last frame, whatever the 0 in its end says. The two
    // rows of weight and bias are negatives of each other, so the two sigmoids sum to 1. The floor
    // is about 11.58; a frame at twice that RMS has energy 12.97, logits of about −2.08 and 2.08,
    // and scores of 0.11 and 0.89.
    model
        .op("slice_by_index",
            {{"x", ref(feats)},
             {"begin", ints({0, 0, 0})},
             {"end", ints({1, 0, 1})},
             {"end_mask", bools({false, true, false})}},
            {{scores + "_energy", DType::fp32, {1, frames, 1}}})
        .constant(scores + "_weight", DType::fp32, {2, 1}, {-kFsmnSlope, kFsmnSlope})
        .constant(scores + "_bias", DType::fp32, {2}, {kFsmnSlope * kFsmnEnergyFloor, -kFsmnSlope * kFsmnEnergyFloor})
        .op("linear",
            {{"x", ref(scores + "_energy")}, {"weight", ref(scores + "_weight")}, {"bias", ref(scores + "_bias")}},
            {{scores + "_logits", DType::fp32, {1, frames, 2}}})
        .op("sigmoid", {{"x", ref(scores + "_logits")}}, {{scores, DType::fp32, {1, frames, 2}}});
}

ModelWriter fsmnScorerStandIn() {
    ModelWriter model;
    model.enumeratedInput(
        "feats", DType::fp32, {1, 512, kFeatureWidth},
        {{1, 512, kFeatureWidth}, {1, 1024, kFeatureWidth}, {1, 2048, kFeatureWidth}, {1, 3072, kFeatureWidth}});
    // The frame count is passed as -1 because one program serves all four lengths.
    addSilenceScores(model, "feats", -1, "scores");
    model.output("scores");
    return model;
}

void writeFsmnScorerStandIn(const std::filesystem::path &bundle) {
    fsmnScorerStandIn().write(bundle);
}

} // namespace sonvale::standins
