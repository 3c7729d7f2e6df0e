/*
 * Builds small audio models op by op with ModelWriter and writes them to disk in two families:
 * delay lines with a predictable output, and random-weight recurrent networks of realistic size. A
 * model normally takes "mic" and "ref" blocks and returns "enhanced" with its state, so whoever
 * runs it must feed each call's "out_hist" or "out_h" into the next call's "in_hist" or "in_h".
 * The repository writers put one model under each pairing of variant and chunk. The recurrent ones
 * share a generator, so the order of the draws decides the weights.
 */
#include "localvqe-standins/LocalVqeStandIns.hpp"

#include "Sonvale/LocalVqeChunk.hpp"
#include "Sonvale/LocalVqeVariant.hpp"
#include "Sonvale/ModelNames.hpp"
#include "platform/ml/writer/ModelWriter.hpp"

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace sonvale::standins {

using namespace platform::ml::writer;

namespace {

// Samples in the delay line's history and in one time step of the recurrent network.
constexpr std::int64_t kHop = 256;

// "enhanced" as the history followed by the block without its last hop, and the block's last hop as the
// next history.
void delayLine(ModelWriter &model, std::int64_t samples, const std::string &enhanced) {
    // With a single hop per call "head" would be an empty slice, so this case skips slicing: the
    // old history goes out and the whole block becomes the next history.
    if (samples == kHop) {
        model.op("identity", {{"x", ref("in_hist")}}, {{enhanced, DType::fp32, {1, kHop}}});
        model.op("identity", {{"x", ref("mic")}}, {{"out_hist", DType::fp32, {1, kHop}}});
        return;
    }
    // End indices are exclusive. For 512 samples "head" is mic 0 to 255 and follows the history in
    // "enhanced", while "out_hist" takes mic 256 to 511, which opens the next call's output.
    model.op("slice_by_index", {{"x", ref("mic")}, {"begin", ints({0, 0})}, {"end", ints({1, samples - kHop})}},
             {{"head", DType::fp32, {1, samples - kHop}}});
    model.op("concat", {{"values", tuple({"in_hist", "head"})}, {"axis", i32(1)}, {"interleave", boolean(false)}},
             {{enhanced, DType::fp32, {1, samples}}});
    model.op("slice_by_index", {{"x", ref("mic")}, {"begin", ints({0, samples - kHop})}, {"end", ints({1, samples})}},
             {{"out_hist", DType::fp32, {1, kHop}}});
}

// The range narrows as more inputs are summed into one output, which keeps sums at a similar scale
// for different widths: a fan-in of 512 gives about ±0.044, 256 gives ±0.0625. `fanIn` must be
// positive. Each call advances `generator`, so adding or moving a call changes the weights drawn
// after it.
std::vector<float> uniformWeights(std::mt19937 &generator, std::int64_t count, std::int64_t fanIn) {
    const float bound = 1.0f / std::sqrt(static_cast<float>(fanIn));
    std::uniform_real_distribution<float> distribution(-bound, bound);
    std::vector<float> values(static_cast<std::size_t>(count));
    for (auto &value : values)
        value = distribution(generator);
    return values;
}

void writeRealSizeModel(const std::filesystem::path &folder, std::int64_t samples, std::int64_t hidden,
                        std::mt19937 &generator) {
    // `samples` must be a multiple of 256, because the reshapes keep the element count: 1024
    // samples become 4 frames. Frames lie on the first axis, which the GRU reads as time, with a
    // batch of one in the middle.
    const std::int64_t frames = samples / kHop;
    ModelWriter model;
    // Since C++17 a chained call finishes before the next one's arguments are evaluated, so the
    // draws run in the order w_in, w_ih, w_hh, w_out. The GRU matrices have 3 × hidden rows
    // because its two gates and its candidate state each need `hidden` of them.
    model.input("mic", DType::fp32, {1, samples})
        .input("ref", DType::fp32, {1, samples})
        .input("in_h", DType::fp32, {1, hidden})
        .constant("w_in", DType::fp32, {hidden, 2 * kHop}, uniformWeights(generator, hidden * 2 * kHop, 2 * kHop))
        .constant("b_in", DType::fp32, {hidden}, std::vector<float>(static_cast<std::size_t>(hidden), 0.0f))
        .constant("w_ih", DType::fp32, {3 * hidden, hidden}, uniformWeights(generator, 3 * hidden * hidden, hidden))
        .constant("w_hh", DType::fp32, {3 * hidden, hidden}, uniformWeights(generator, 3 * hidden * hidden, hidden))
        .constant("b_gru", DType::fp32, {3 * hidden}, std::vector<float>(static_cast<std::size_t>(3 * hidden), 0.0f))
        .constant("w_out", DType::fp32, {kHop, hidden}, uniformWeights(generator, kHop * hidden, hidden))
        .constant("b_out", DType::fp32, {kHop}, std::vector<float>(static_cast<std::size_t>(kHop), 0.0f))
        .op("reshape", {{"x", ref("mic")}, {"shape", ints({frames, 1, kHop})}},
            {{"mic_frames", DType::fp32, {frames, 1, kHop}}})
        .op("reshape", {{"x", ref("ref")}, {"shape", ints({frames, 1, kHop})}},
            {{"ref_frames", DType::fp32, {frames, 1, kHop}}})
        .op("concat",
            {{"values", tuple({"mic_frames", "ref_frames"})}, {"axis", i32(2)}, {"interleave", boolean(false)}},
            {{"frames", DType::fp32, {frames, 1, 2 * kHop}}})
        .op("linear", {{"x", ref("frames")}, {"weight", ref("w_in")}, {"bias", ref("b_in")}},
            {{"projected", DType::fp32, {frames, 1, hidden}}})
        .op("gru",
            {{"x", ref("projected")},
             {"initial_h", ref("in_h")},
             {"weight_ih", ref("w_ih")},
             {"weight_hh", ref("w_hh")},
             {"bias", ref("b_gru")},
             {"output_sequence", boolean(true)}},
            {{"sequence", DType::fp32, {frames, 1, hidden}}, {"out_h", DType::fp32, {1, hidden}}})
        .op("linear", {{"x", ref("sequence")}, {"weight", ref("w_out")}, {"bias", ref("b_out")}},
            {{"hops", DType::fp32, {frames, 1, kHop}}})
        .op("reshape", {{"x", ref("hops")}, {"shape", ints({1, samples})}}, {{"enhanced", DType::fp32, {1, samples}}})
        .output("enhanced")
        .output("out_h")
        .write(folder);
}

} // namespace

// No op reads "ref", so dropping or reshaping it changes the model's interface without touching
// the audio path.
void writeDelayLineModel(const std::filesystem::path &folder, std::int64_t samplesPerCall, LocalVqeFlaw flaw) {
    ModelWriter model;
    model.input("mic", DType::fp32, {1, samplesPerCall});
    if (flaw == LocalVqeFlaw::referenceShape)
        model.input("ref", DType::fp32, {samplesPerCall, 1});
    else if (flaw != LocalVqeFlaw::noReference)
        model.input("ref", DType::fp32, {1, samplesPerCall});
    // With no history to delay by, "enhanced" is the microphone block itself, and the model is
    // written before any state is declared.
    if (flaw == LocalVqeFlaw::noStates) {
        model.op("identity", {{"x", ref("mic")}}, {{"enhanced", DType::fp32, {1, samplesPerCall}}})
            .output("enhanced")
            .write(folder);
        return;
    }
    model.input("in_hist", DType::fp32, {1, kHop});
    if (flaw == LocalVqeFlaw::unpairedState)
        model.input("in_h", DType::fp32, {1, 4});
    // The cast must produce the name "enhanced", so the delay line writes to an intermediate name
    // first. "out_hist" stays fp32.
    if (flaw == LocalVqeFlaw::halfPrecisionOutput) {
        delayLine(model, samplesPerCall, "enhanced_fp32");
        model.op("cast", {{"x", ref("enhanced_fp32")}, {"dtype", str("fp16")}},
                 {{"enhanced", DType::fp16, {1, samplesPerCall}}});
    } else {
        delayLine(model, samplesPerCall, "enhanced");
    }
    model.output("enhanced").output("out_hist").write(folder);
}

void writeLocalVqeStandInRepository(const std::filesystem::path &folder) {
    for (const auto variant : kAllLocalVqeVariants)
        for (const auto chunk : kAllLocalVqeChunks)
            writeDelayLineModel(folder / ModelNames::LocalVQE::modelFile(variant, chunk), samplesPerCall(chunk));
}

// One generator runs through all the models, so each gets different weights, and a model's weights
// depend on those written before it as well as on the seed.
void writeLocalVqeRealSizeRepository(const std::filesystem::path &folder, std::uint32_t seed) {
    std::mt19937 generator(seed);
    for (const auto variant : kAllLocalVqeVariants)
        for (const auto chunk : kAllLocalVqeChunks)
            writeRealSizeModel(folder / ModelNames::LocalVQE::modelFile(variant, chunk), samplesPerCall(chunk),
                               realSizeHidden(variant == LocalVqeVariant::v13), generator);
}

void writeRecurrentModel(const std::filesystem::path &folder, std::int64_t samplesPerCall, std::int64_t hidden,
                         std::uint32_t seed) {
    // A fresh generator makes this model depend on its own arguments alone.
    std::mt19937 generator(seed);
    writeRealSizeModel(folder, samplesPerCall, hidden, generator);
}

std::int64_t realSizeHidden(bool largeVariant) {
    // 6·H² + 768·H parameters: 4.79 M at 832, 1.29 M at 405.
    return largeVariant ? 832 : 405;
}

// Counts the weight matrices and leaves out biases and activations; 6·h² is the GRU's two 3h × h
// matrices. One hop at width 405 gives 2 × (512·405 + 6·405² + 256·405) = 2,590,380. The integer
// division drops a partial hop.
double realSizeCallFlops(std::int64_t hidden, std::int64_t samplesPerCall) {
    const double frames = static_cast<double>(samplesPerCall / kHop);
    const double h = static_cast<double>(hidden);
    return 2.0 * frames * (2.0 * kHop * h + 6.0 * h * h + h * kHop);
}

} // namespace sonvale::standins
