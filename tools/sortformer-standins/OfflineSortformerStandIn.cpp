#include "sortformer-standins/OfflineSortformerStandIn.hpp"

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/AudioMelSpectrogram.hpp"
#include "diarizer-standins/ToneVoices.hpp"
#include "platform/ml/blocks/ModelBlocks.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "platform/ml/writer/PackageWriter.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace sonvale::standins {
namespace {

using namespace platform::ml::writer;

constexpr std::int64_t kBins = kSortformerMelBins;
constexpr std::int64_t kFrames = kSortformerWindowFrames;
// 3072 / 384 = 8. The division must be exact, since the mel input is reshaped into 384 groups of
// this many frames.
constexpr std::int64_t kMelPerFrame = kSortformerWindowMelFrames / kSortformerWindowFrames;
// Log-mel of exact silence is ln(2^-24) ≈ -16.6; the loudest bin of a band that holds a voice of
// amplitude 0.15 reads about -2, and one where the other voice talks stays near the floor.
constexpr float kSpeechLevel = -9.0f;
// The logit is 1.5 × (level + 9). A voice at -2 gives 10.5 and an activity of about 0.99997;
// silence at -16.6 gives -11.4 and about 0.00001.
constexpr float kLevelGain = 1.5f;
// Bins outside a band are pushed this far down before the band's maximum is taken.
constexpr float kOutsideBand = -1000.0f;
// How sharply the first-heard comparison decides, per frame of difference.
constexpr float kArrivalGain = 10.0f;

void addInputs(ModelWriter &model) {
    model.input("mel", DType::fp32, {1, kBins, kSortformerWindowMelFrames}).input("mel_length", DType::int32, {1});
}

// "heardMel": the mel input with every frame from "mel_length" on pushed far below silence, so that the
// zeros a caller pads a short window with (a loud level in log units) are never heard.
void addValidMel(ModelWriter &model) {
    // One value per mel frame; the middle axis of 1 lets the same penalty spread over all the
    // bins.
    const Dims frames{1, 1, kSortformerWindowMelFrames};
    std::vector<float> index;
    for (std::int64_t t = 0; t < kSortformerWindowMelFrames; ++t)
        index.push_back(static_cast<float>(t));
    // "invalid" is 0 before mel_length and -1 from it on, so the penalty is 0 or -1000. The later
    // average over 8 frames carries it along: with mel_length 1604, output frame 200 has 4 padded
    // frames, drops by 500 on average and reads as silence. An output frame is therefore heard
    // only when all 8 of its mel frames are valid. A length of 0 silences the whole window.
    model.constant("melFrameIndex", DType::fp32, frames, index)
        .op("cast", {{"x", ref("mel_length")}, {"dtype", str("fp32")}}, {{"melLength", DType::fp32, {1}}})
        .op("less", {{"x", ref("melFrameIndex")}, {"y", ref("melLength")}}, {{"isValid", DType::boolean, frames}})
        .op("cast", {{"x", ref("isValid")}, {"dtype", str("fp32")}}, {{"valid", DType::fp32, frames}})
        .op("sub", {{"x", ref("valid")}, {"y", f32(1.0f)}}, {{"invalid", DType::fp32, frames}})
        .op("mul", {{"x", ref("invalid")}, {"y", f32(-kOutsideBand)}}, {{"penalty", DType::fp32, frames}})
        .op("add", {{"x", ref("mel")}, {"y", ref("penalty")}},
            {{"heardMel", DType::fp32, {1, kBins, kSortformerWindowMelFrames}}});
}

} // namespace

// The result is one flat list, the low voice's bins first and then the high voice's, which matches
// the [1, 2, 1, bins] constant it fills below.
std::vector<float> toneBandMasks(float outside, std::int64_t bins) {
    // The FFT size and sample rate given here must agree with the conversion to hertz in the loop.
    const auto filters = AudioMelSpectrogram::createMelFilterbank(512, static_cast<int>(bins), 16000, 0.0f, 8000.0f);
    std::vector<float> masks;
    for (const ToneVoice voice : {ToneVoice::low, ToneVoice::high}) {
        const Band band = bandOf(voice);
        for (const auto &filter : filters) {
            // A filter is placed by its largest weight, the first one on a tie. FFT bins are 16000
            // / 512 = 31.25 Hz apart, so a peak at index 32 means 1000 Hz. Both band edges count
            // as inside.
            const auto peak = std::max_element(filter.begin(), filter.end()) - filter.begin();
            const double hz = static_cast<double>(peak) * 16000.0 / 512.0;
            masks.push_back(hz >= band.lowHz && hz <= band.highHz ? 0.0f : outside);
        }
    }
    return masks;
}

// Everything is done with fixed arithmetic on named tensors. Each operation reads names defined
// earlier, so the padding step has to come before the chain that reads "heardMel".
void writeOfflineSortformerStandIn(const std::filesystem::path &bundle) {
    // Shapes used along the chain: both voices per frame, one voice per frame, and one value for
    // the whole window.
    const Dims perFrame{1, kFrames, 2}, column{1, kFrames, 1}, scalar{1, 1, 1};
    ModelWriter model;
    addInputs(model);
    addValidMel(model);
    // Time is the last axis of the mel input, so the reshape puts 8 neighbouring frames in each
    // group. Each voice's lead is its activity summed while the other's running total is still
    // below 1. If low speaks alone for 10 frames before high starts, the lead is about 10, scaled
    // to 100 and clipped to 1, so slot 0 is low; the reverse gives 0. A lead of 0.05 frames either
    // way already decides it. If both start together, lowFirst is near 0.5 and both slots carry
    // the average of the two voices.
    model
        .op("reshape", {{"x", ref("heardMel")}, {"shape", ints({1, kBins, kFrames, kMelPerFrame})}},
            {{"melBlocks", DType::fp32, {1, kBins, kFrames, kMelPerFrame}}})
        .op("reduce_mean", {{"x", ref("melBlocks")}, {"axes", ints({3})}, {"keep_dims", boolean(false)}},
            {{"frameMel", DType::fp32, {1, kBins, kFrames}}})
        .op("transpose", {{"x", ref("frameMel")}, {"perm", ints({0, 2, 1})}},
            {{"frameMajor", DType::fp32, {1, kFrames, kBins}}})
        .op("reshape", {{"x", ref("frameMajor")}, {"shape", ints({1, 1, kFrames, kBins})}},
            {{"frameRows", DType::fp32, {1, 1, kFrames, kBins}}})
        .constant("bandMasks", DType::fp32, {1, 2, 1, kBins}, toneBandMasks(kOutsideBand))
        .op("add", {{"x", ref("frameRows")}, {"y", ref("bandMasks")}},
            {{"banded", DType::fp32, {1, 2, kFrames, kBins}}})
        .op("reduce_max", {{"x", ref("banded")}, {"axes", ints({3})}, {"keep_dims", boolean(false)}},
            {{"bandLevels", DType::fp32, {1, 2, kFrames}}})
        .op("transpose", {{"x", ref("bandLevels")}, {"perm", ints({0, 2, 1})}}, {{"levels", DType::fp32, perFrame}})
        .op("sub", {{"x", ref("levels")}, {"y", f32(kSpeechLevel)}}, {{"margins", DType::fp32, perFrame}})
        .op("mul", {{"x", ref("margins")}, {"y", f32(kLevelGain)}}, {{"logits", DType::fp32, perFrame}})
        .op("sigmoid", {{"x", ref("logits")}}, {{"activity", DType::fp32, perFrame}})
        // How much of each voice comes before the other voice is first heard decides the slot order.
        .op("cumsum", {{"x", ref("activity")}, {"axis", i32(1)}}, {{"heardSoFar", DType::fp32, perFrame}})
        .op("clip", {{"x", ref("heardSoFar")}, {"alpha", f32(0.0f)}, {"beta", f32(1.0f)}},
            {{"startedYet", DType::fp32, perFrame}})
        .op("sub", {{"x", f32(1.0f)}, {"y", ref("startedYet")}}, {{"notYet", DType::fp32, perFrame}})
        .op("split", {{"x", ref("activity")}, {"num_splits", i32(2)}, {"axis", i32(2)}},
            {{"low", DType::fp32, column}, {"high", DType::fp32, column}})
        .op("split", {{"x", ref("notYet")}, {"num_splits", i32(2)}, {"axis", i32(2)}},
            {{"lowNotYet", DType::fp32, column}, {"highNotYet", DType::fp32, column}})
        .op("mul", {{"x", ref("low")}, {"y", ref("highNotYet")}}, {{"lowAlone", DType::fp32, column}})
        .op("mul", {{"x", ref("high")}, {"y", ref("lowNotYet")}}, {{"highAlone", DType::fp32, column}})
        .op("reduce_sum", {{"x", ref("lowAlone")}, {"axes", ints({1})}, {"keep_dims", boolean(true)}},
            {{"lowLead", DType::fp32, scalar}})
        .op("reduce_sum", {{"x", ref("highAlone")}, {"axes", ints({1})}, {"keep_dims", boolean(true)}},
            {{"highLead", DType::fp32, scalar}})
        .op("sub", {{"x", ref("lowLead")}, {"y", ref("highLead")}}, {{"lead", DType::fp32, scalar}})
        .op("mul", {{"x", ref("lead")}, {"y", f32(kArrivalGain)}}, {{"scaledLead", DType::fp32, scalar}})
        .op("add", {{"x", ref("scaledLead")}, {"y", f32(0.5f)}}, {{"centredLead", DType::fp32, scalar}})
        .op("clip", {{"x", ref("centredLead")}, {"alpha", f32(0.0f)}, {"beta", f32(1.0f)}},
            {{"lowFirst", DType::fp32, scalar}})
        // slot 0 = high + lowFirst × (low − high); slot 1 = low + high − slot 0.
        .op("sub", {{"x", ref("low")}, {"y", ref("high")}}, {{"difference", DType::fp32, column}})
        .op("mul", {{"x", ref("difference")}, {"y", ref("lowFirst")}}, {{"chosen", DType::fp32, column}})
        .op("add", {{"x", ref("high")}, {"y", ref("chosen")}}, {{"slot0", DType::fp32, column}})
        .op("add", {{"x", ref("low")}, {"y", ref("high")}}, {{"both", DType::fp32, column}})
        .op("sub", {{"x", ref("both")}, {"y", ref("slot0")}}, {{"slot1", DType::fp32, column}})
        .op("mul", {{"x", ref("low")}, {"y", f32(0.0f)}}, {{"quiet", DType::fp32, column}})
        .op("concat",
            {{"values", tuple({"slot0", "slot1", "quiet", "quiet"})}, {"axis", i32(2)}, {"interleave", boolean(false)}},
            {{"speaker_preds", DType::fp32, {1, kFrames, kSortformerSlots}}})
        .output("speaker_preds");
    // The extension picks the format: a source package for .mlpackage, and the model writer's
    // folder for any other path.
    if (bundle.extension() == ".mlpackage")
        writePackage(model, bundle);
    else
        model.write(bundle);
}

double writeRealSizeOfflineSortformer(const std::filesystem::path &bundle) {
    auto block = platform::ml::blocks::subsampledConformerTransformer({.input = "mel",
                                                                       .output = "speaker_preds",
                                                                       .mels = kBins,
                                                                       .frames = kSortformerWindowMelFrames,
                                                                       .subsamplingChannels = 256,
                                                                       .width = 512,
                                                                       .heads = 8,
                                                                       .kernel = 9,
                                                                       .conformerLayers = 18,
                                                                       .transformerWidth = 192,
                                                                       .transformerHeads = 8,
                                                                       .transformerLayers = 18,
                                                                       .outputs = kSortformerSlots});
    // The length is part of the model's interface; the network reads every frame it is given.
    block.model.input("mel_length", DType::int32, {1});
    // The length input has to be declared before this call, or the written bundle would lack it.
    block.model.write(bundle);
    return block.flops;
}

// Both kinds of network go to the same path, so a second call with the other flag targets the same
// bundle. The operation count of the large network is dropped here; a caller that needs it calls
// writeRealSizeOfflineSortformer directly.
std::filesystem::path writeOfflineSortformerRepository(const std::filesystem::path &folder, bool realSize) {
    const auto bundle = folder / ModelNames::Sortformer::offlineBundle(ModelNames::Sortformer::ModelPrecision::fp16);
    // The bundle may lie in subfolders of the repository, so its parent folders are made first.
    std::filesystem::create_directories(bundle.parent_path());
    if (realSize)
        writeRealSizeOfflineSortformer(bundle);
    else
        writeOfflineSortformerStandIn(bundle);
    return bundle;
}

} // namespace sonvale::standins
