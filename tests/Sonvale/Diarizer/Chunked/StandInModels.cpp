/*
 * Writes four small networks whose weights are worked out by hand, and synthesises the tones they
 * respond to. The segmentation and embedding models share one front end, which cuts the audio into
 * frames and measures the energy of each voice's tone per frame; one turns the energies into class
 * scores, the other into a masked mean. The CAM++ pair works on whole-signal energies instead, and
 * the preprocessor's two features feed the network in a fixed order. Tone frequencies and basis
 * come from the same cycle counts, so they stay matched when a count changes.
 */
#include "StandInModels.hpp"

#include "platform/ml/writer/ModelWriter.hpp"

#include <cmath>
#include <numbers>

namespace sonvale::testing::stand_in {

namespace {

using namespace platform::ml::writer;

constexpr double sampleRate = 16000.0;
// 589 × 270 = 159030 samples, so the last 970 of a 160000-sample chunk are left out of the
// analysis.
constexpr std::int64_t analysedSamples = frames * frameSamples;
// Cycles per frame. Two different whole numbers below half of frameSamples make the four basis
// columns orthogonal, so a steady tone of one voice leaves the other's band at zero, up to
// rounding.
constexpr int voiceACycles = 20;
constexpr int voiceBCycles = 45;
constexpr std::int64_t embeddingSize = 256;
constexpr std::int64_t campPlusSize = 192;

// Columns: cos and sin of voice A, cos and sin of voice B, over one frame.
std::vector<float> bandBasis() {
    std::vector<float> basis;
    basis.reserve(static_cast<std::size_t>(frameSamples * 4));
    for (std::int64_t n = 0; n < frameSamples; ++n) {
        // Row-major order: the four columns of sample n are pushed together, as the {frameSamples,
        // 4} constant expects.
        for (int cycles : {voiceACycles, voiceBCycles}) {
            const double phase = 2.0 * std::numbers::pi * cycles * static_cast<double>(n) / frameSamples;
            basis.push_back(static_cast<float>(std::cos(phase)));
            basis.push_back(static_cast<float>(std::sin(phase)));
        }
    }
    return basis;
}

// Squared projections of each frame of `samples` ([1, analysedSamples]) on the band basis, scaled so
// that a tone of amplitude a gives a² in its band: [frames, 4] named `energies`.
void addBandEnergies(ModelWriter &model, const std::string &samples) {
    // A tone of amplitude a has squared cos and sin projections that sum to (a · N / 2)², whatever
    // its phase at the start of the frame. For a = 0.5 and N = 270 that is 67.5² = 4556.25, and
    // times 4 / 72900 gives 0.25.
    const float scale = 4.0F / static_cast<float>(frameSamples * frameSamples);
    // The value names are fixed, so a second call on the same model would define them twice. The
    // reshape needs exactly frames × frameSamples samples, which is why callers slice first.
    model.op("reshape", {{"x", ref(samples)}, {"shape", ints({frames, frameSamples})}},
             {{"framed", DType::fp32, {frames, frameSamples}}})
        .constant("basis", DType::fp32, {frameSamples, 4}, bandBasis())
        .op("matmul", {{"x", ref("framed")}, {"y", ref("basis")}}, {{"projected", DType::fp32, {frames, 4}}})
        .op("square", {{"x", ref("projected")}}, {{"squared", DType::fp32, {frames, 4}}})
        .op("mul", {{"x", ref("squared")}, {"y", f32(scale)}}, {{"energies", DType::fp32, {frames, 4}}});
}

} // namespace

// 20 × 16000 / 270, about 1185.2 Hz.
double voiceAFrequency() {
    return voiceACycles * sampleRate / frameSamples;
}

// 45 × 16000 / 270, about 2666.7 Hz.
double voiceBFrequency() {
    return voiceBCycles * sampleRate / frameSamples;
}

void writeSegmentationModel(const std::filesystem::path &folder) {
    // Class 0 (silence) scores a fixed floor; classes 1 and 2 score the energies of voices A and B; the
    // other classes never win.
    std::vector<float> weight(7 * 4, 0.0F);
    // Cos and sin get equal weight because only their sum is independent of phase.
    weight[1 * 4 + 0] = weight[1 * 4 + 1] = 1.0F;
    weight[2 * 4 + 2] = weight[2 * 4 + 3] = 1.0F;
    // At the default amplitude a full frame of tone scores 0.25 against the floor of 0.01. A frame
    // the tone fills only in part scores roughly 0.25 times the square of that part, so about a
    // fifth of a frame is enough to beat silence.
    const std::vector<float> bias{0.01F, 0.0F, 0.0F, -1e6F, -1e6F, -1e6F, -1e6F};
    ModelWriter model;
    model.input("audio", DType::fp32, {1, 1, 160000})
        .op("slice_by_index", {{"x", ref("audio")}, {"begin", ints({0, 0, 0})}, {"end", ints({1, 1, analysedSamples})}},
            {{"analysed", DType::fp32, {1, 1, analysedSamples}}});
    addBandEnergies(model, "analysed");
    model.constant("classWeight", DType::fp32, {7, 4}, weight)
        .constant("classBias", DType::fp32, {7}, bias)
        .op("linear", {{"x", ref("energies")}, {"weight", ref("classWeight")}, {"bias", ref("classBias")}},
            {{"scores", DType::fp32, {frames, 7}}})
        .op("reshape", {{"x", ref("scores")}, {"shape", ints({1, frames, 7})}}, {{"segments", DType::fp32, {1, frames, 7}}})
        .output("segments")
        .write(folder);
}

void writeEmbeddingModel(const std::filesystem::path &folder) {
    // The first half of the embedding carries voice A's mean masked energy, the second half voice B's,
    // each dimension with its own weight.
    std::vector<float> weight(static_cast<std::size_t>(embeddingSize * 4), 0.0F);
    for (std::int64_t row = 0; row < embeddingSize; ++row) {
        const float w = 1.0F + 0.1F * static_cast<float>(row % 7);
        // Columns 0 and 1 hold voice A, 2 and 3 voice B. As each half reads one voice only,
        // embeddings of the two pure voices have no dimension in common and their cosine is near
        // 0.
        const std::int64_t band = row < embeddingSize / 2 ? 0 : 2;
        weight[static_cast<std::size_t>(row * 4 + band)] = w;
        weight[static_cast<std::size_t>(row * 4 + band + 1)] = w;
    }
    ModelWriter model;
    // The inputs have three rows, but the slices take row 0 of both, so the other rows have no
    // effect.
    model.input("waveform", DType::fp32, {3, 160000})
        .input("mask", DType::fp32, {3, frames})
        .op("slice_by_index", {{"x", ref("waveform")}, {"begin", ints({0, 0})}, {"end", ints({1, analysedSamples})}},
            {{"analysed", DType::fp32, {1, analysedSamples}}});
    addBandEnergies(model, "analysed");
    // Mask times energies sums the energies of the marked frames, and dividing by the mask total
    // gives their mean: 100 frames of voice A at 0.25 sum to 25 and average 0.25. The maximum with
    // 1 keeps an empty mask from dividing by zero; its embedding is all zeros.
    model.op("slice_by_index", {{"x", ref("mask")}, {"begin", ints({0, 0})}, {"end", ints({1, frames})}},
             {{"mask0", DType::fp32, {1, frames}}})
        .op("matmul", {{"x", ref("mask0")}, {"y", ref("energies")}}, {{"maskedSum", DType::fp32, {1, 4}}})
        .op("reduce_sum", {{"x", ref("mask0")}, {"axes", ints({1})}, {"keep_dims", boolean(true)}},
            {{"maskTotal", DType::fp32, {1, 1}}})
        .op("maximum", {{"x", ref("maskTotal")}, {"y", f32(1.0F)}}, {{"divisor", DType::fp32, {1, 1}}})
        .op("real_div", {{"x", ref("maskedSum")}, {"y", ref("divisor")}}, {{"maskedMean", DType::fp32, {1, 4}}})
        .constant("projection", DType::fp32, {embeddingSize, 4}, weight)
        .op("linear", {{"x", ref("maskedMean")}, {"weight", ref("projection")}},
            {{"embedding", DType::fp32, {1, embeddingSize}}})
        .output("embedding")
        .write(folder);
}

void writeCampPlusPreprocessor(const std::filesystem::path &folder) {
    // Features: log energy of the signal and of its first difference; their gap follows the pitch.
    ModelWriter model;
    // At least 2 samples, so that the difference has an element; at most 480000, which is 30 s at
    // 16 kHz. The first slice drops the first sample (its end is masked out) and the second drops
    // the last, so subtracting them gives x[n + 1] − x[n]. Adding 1 before the log turns silence
    // into 0 instead of minus infinity.
    model.rangeInput("waveform", DType::fp32, {1, 16000}, {{1, 1}, {2, 480000}})
        .op("slice_by_index",
            {{"x", ref("waveform")}, {"begin", ints({0, 1})}, {"end", ints({1, 0})}, {"end_mask", bools({true, true})}},
            {{"later", DType::fp32, {1, -1}}})
        .op("slice_by_index",
            {{"x", ref("waveform")}, {"begin", ints({0, 0})}, {"end", ints({1, -1})}},
            {{"earlier", DType::fp32, {1, -1}}})
        .op("sub", {{"x", ref("later")}, {"y", ref("earlier")}}, {{"difference", DType::fp32, {1, -1}}})
        .op("reduce_sum_square", {{"x", ref("waveform")}, {"axes", ints({1})}, {"keep_dims", boolean(true)}},
            {{"energy", DType::fp32, {1, 1}}})
        .op("reduce_sum_square", {{"x", ref("difference")}, {"axes", ints({1})}, {"keep_dims", boolean(true)}},
            {{"slope", DType::fp32, {1, 1}}})
        .op("concat", {{"values", tuple({"energy", "slope"})}, {"axis", i32(1)}, {"interleave", boolean(false)}},
            {{"sums", DType::fp32, {1, 2}}})
        .op("add", {{"x", ref("sums")}, {"y", f32(1.0F)}}, {{"positive", DType::fp32, {1, 2}}})
        .op("log", {{"x", ref("positive")}}, {{"features", DType::fp32, {1, 2}}})
        .output("features")
        .write(folder);
}

void writeCampPlusNetwork(const std::filesystem::path &folder) {
    // e = b + w · (log energy − log slope): a fixed half plus a half that grows as the pitch falls.
    std::vector<float> weight;
    std::vector<float> bias;
    for (std::int64_t row = 0; row < campPlusSize; ++row) {
        // For a tone, slope / energy is about 4 · sin²(π · f / 16000): 0.21 for voice A and 1 for
        // voice B, so the gap is about 1.55 and 0. The fixed half keeps B's vector from vanishing,
        // and the cosine of the two is about 1 / √(1 + 1.55²) = 0.54.
        const bool pitchHalf = row >= campPlusSize / 2;
        weight.push_back(pitchHalf ? 1.0F : 0.0F);
        weight.push_back(pitchHalf ? -1.0F : 0.0F);
        bias.push_back(pitchHalf ? 0.0F : 1.0F);
    }
    ModelWriter model;
    model.input("feats", DType::fp32, {1, 2})
        .constant("weight", DType::fp32, {campPlusSize, 2}, weight)
        .constant("bias", DType::fp32, {campPlusSize}, bias)
        .op("linear", {{"x", ref("feats")}, {"weight", ref("weight")}, {"bias", ref("bias")}},
            {{"embedding", DType::fp32, {1, campPlusSize}}})
        .output("embedding")
        .write(folder);
}

std::vector<float> voices(const std::vector<Stretch> &stretches, float amplitude) {
    std::vector<float> samples;
    for (const Stretch &stretch : stretches) {
        const auto count = static_cast<std::size_t>(std::llround(stretch.seconds * sampleRate));
        for (std::size_t n = 0; n < count; ++n) {
            // n restarts with each stretch, so every tone begins at phase 0 and does not depend on
            // what came before it.
            const double phase = 2.0 * std::numbers::pi * stretch.frequency * static_cast<double>(n) / sampleRate;
            samples.push_back(stretch.frequency > 0.0 ? amplitude * static_cast<float>(std::sin(phase)) : 0.0F);
        }
    }
    return samples;
}

} // namespace sonvale::testing::stand_in
