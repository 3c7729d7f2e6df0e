/*
 * Builds a two-voice streaming diarizer whose answers can be worked out by hand: it averages
 * log-mel frames, takes the loudest bin in each voice's band and turns that level into a
 * probability. addLevels produces "levels" and the next "cnn_window", addProbs turns the levels
 * into "probs", and addStateUpdates supplies the remaining states. These steps meet only through
 * tensor names in the shared ModelWriter, so a renamed tensor must change on both sides. A second
 * writer saves a full-size network with a matching config, and writeLSEENDRepository picks one of
 * the two and places its bundle.
 */
#include "neural-diarizer-standins/LSEENDStandIn.hpp"

#include "Sonvale/Repo.hpp"
#include "platform/ml/blocks/ModelBlocks.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "sortformer-standins/OfflineSortformerStandIn.hpp"

#include <string>
#include <vector>

namespace sonvale::standins {
namespace {

using namespace platform::ml::writer;

// These sizes shape the tensors, while lseendStandInConfig repeats them as literal text. A change
// here has to be made there too, or the metadata no longer describes the model.
constexpr std::int64_t kBins = kLSEENDMelBins;
constexpr std::int64_t kChunk = kLSEENDChunkFrames;
constexpr std::int64_t kMelPerFrame = 10;
// Shorter than the 10 mel frames of a full output frame, so the output frame read from the context
// is a mean over 7.
constexpr std::int64_t kContext = 7;
constexpr std::int64_t kUnits = 8;
constexpr std::int64_t kHeads = 2;
constexpr std::int64_t kHeadDim = kUnits / kHeads;
// Output frames that come from before the chunk's own audio: one from "cnn_window" and one from
// the context.
constexpr std::int64_t kDelay = 2;
constexpr std::int64_t kSpeakerStates = 2;
constexpr std::int64_t kKernel = 3;
// Normalized base-10 log-mel units: a voice after silence lifts its band's loudest bin by about 10 above
// the running mean; silence sits at or below it, and a band the other voice leaks into stays below 2.
constexpr float kSpeechLevel = 4.0f;
// Steepness around the threshold: a level of 10 gives sigmoid(9), about 0.9999, a level of 2 gives
// sigmoid(-3), about 0.05, and a level of 4 gives exactly 0.5.
constexpr float kLevelGain = 1.5f;
// Added to bins outside a voice's band. It lies far below real log-mel values, so such a bin
// cannot win the maximum.
constexpr float kOutsideBand = -1000.0f;

struct StateInput {
    const char *name;
    Dims shape;
};

// The single list behind the state inputs, their updates and the outputs, which keeps each input
// paired with a "_new" output of the same shape. A state added here is passed through unchanged
// unless addStateUpdates treats it specially.
std::vector<StateInput> stateInputs() {
    return {{"enc_kv", {1, 1, kHeads, kHeadDim, kHeadDim}},
            {"enc_scale", {1, 1}},
            {"enc_conv_cache", {1, 1, kKernel, kUnits}},
            {"cnn_window", {1, kUnits, 2 * kDelay}},
            {"dec_kv", {1, kSpeakerStates, kHeads, kHeadDim, kHeadDim}},
            {"dec_scale", {1, 1}}};
}

// [1, frames, 2]: per row of `mel` [1, frames, 23], the loudest bin of each voice's band.
void bandLevels(ModelWriter &model, const std::string &mel, std::int64_t frames, const std::string &name) {
    // The extra axis lets [1, frames, 1, bins] broadcast against the two masks, giving each voice
    // its own copy of the row before the maximum over bins. "bandMasks" must already be defined.
    // The `name` prefix keeps the intermediate tensors of the two calls apart.
    model
        .op("reshape", {{"x", ref(mel)}, {"shape", ints({1, frames, 1, kBins})}},
            {{name + "Rows", DType::fp32, {1, frames, 1, kBins}}})
        .op("add", {{"x", ref(name + "Rows")}, {"y", ref("bandMasks")}},
            {{name + "Banded", DType::fp32, {1, frames, 2, kBins}}})
        .op("reduce_max", {{"x", ref(name + "Banded")}, {"axes", ints({3})}, {"keep_dims", boolean(false)}},
            {{name, DType::fp32, {1, frames, 2}}});
}

// The mean of `count` mel frames of the chunk from `begin`: [1, 1, 23].
void meanOfFrames(ModelWriter &model, std::int64_t begin, std::int64_t count, const std::string &name) {
    model
        .op("slice_by_size",
            {{"x", ref("features")}, {"begin", ints({0, begin, 0})}, {"size", ints({1, count, kBins})}},
            {{name + "Frames", DType::fp32, {1, count, kBins}}})
        .op("reduce_mean", {{"x", ref(name + "Frames")}, {"axes", ints({1})}, {"keep_dims", boolean(true)}},
            {{name, DType::fp32, {1, 1, kBins}}});
}

// Output frame t of the chunk is the frame that starts 10 × (t − 2) mel frames after the chunk's
// context: t = 0 is the previous chunk's frame 8 (from "cnn_window"), t = 1 reads the 7 context frames,
// t = 2 … 9 the first 80 frames after them. Frame 8 of this chunk goes into "cnn_window_new".
void addLevels(ModelWriter &model) {
    constexpr std::int64_t kOwn = kChunk - kDelay; // frames 0 … 7 after the context
    // Defined before the first bandLevels call, since both calls read it by name.
    model.constant("bandMasks", DType::fp32, {1, 1, 2, kBins}, toneBandMasks(kOutsideBand, kBins));
    meanOfFrames(model, 0, kContext, "contextMel");
    model
        .op("slice_by_size",
            {{"x", ref("features")},
             {"begin", ints({0, kContext, 0})},
             {"size", ints({1, kOwn * kMelPerFrame, kBins})}},
            {{"ownFrames", DType::fp32, {1, kOwn * kMelPerFrame, kBins}}})
        .op("reshape", {{"x", ref("ownFrames")}, {"shape", ints({1, kOwn, kMelPerFrame, kBins})}},
            {{"ownBlocks", DType::fp32, {1, kOwn, kMelPerFrame, kBins}}})
        .op("reduce_mean", {{"x", ref("ownBlocks")}, {"axes", ints({2})}, {"keep_dims", boolean(false)}},
            {{"ownMel", DType::fp32, {1, kOwn, kBins}}})
        .op("concat", {{"values", tuple({"contextMel", "ownMel"})}, {"axis", i32(1)}, {"interleave", boolean(false)}},
            {{"chunkMel", DType::fp32, {1, kOwn + 1, kBins}}});
    // Nine rows: the context mean, then the means of the eight 10-frame blocks that start at mel
    // frame 7. The previous chunk's carried levels go in front to make ten.
    bandLevels(model, "chunkMel", kOwn + 1, "chunkLevels");
    // Averages mel frames 87 to 96, right after the 80 used above, so "features" must hold at
    // least 97 frames. Only the two finished levels are carried, because the next call needs
    // nothing else from this frame. A zeroed window reads as level 0, which gives a probability of
    // about 0.002.
    meanOfFrames(model, kContext + kOwn * kMelPerFrame, kMelPerFrame, "carriedMel");
    bandLevels(model, "carriedMel", 1, "carriedLevels");

    // The carried frame's two levels lead the window state; its other values stay zero.
    model
        .op("reshape", {{"x", ref("cnn_window")}, {"shape", ints({1, kUnits * 2 * kDelay})}},
            {{"windowFlat", DType::fp32, {1, kUnits * 2 * kDelay}}})
        .op("slice_by_size", {{"x", ref("windowFlat")}, {"begin", ints({0, 0})}, {"size", ints({1, 2})}},
            {{"previousFlat", DType::fp32, {1, 2}}})
        .op("reshape", {{"x", ref("previousFlat")}, {"shape", ints({1, 1, 2})}},
            {{"previousLevels", DType::fp32, {1, 1, 2}}})
        .op("concat",
            {{"values", tuple({"previousLevels", "chunkLevels"})}, {"axis", i32(1)}, {"interleave", boolean(false)}},
            {{"levels", DType::fp32, {1, kChunk, 2}}})
        .op("reshape", {{"x", ref("carriedLevels")}, {"shape", ints({1, 2})}}, {{"carriedFlat", DType::fp32, {1, 2}}})
        .constant("windowTail", DType::fp32, {1, kUnits * 2 * kDelay - 2},
                  std::vector<float>(static_cast<std::size_t>(kUnits * 2 * kDelay - 2), 0.0f))
        .op("concat",
            {{"values", tuple({"carriedFlat", "windowTail"})}, {"axis", i32(1)}, {"interleave", boolean(false)}},
            {{"nextWindow", DType::fp32, {1, kUnits * 2 * kDelay}}})
        .op("reshape", {{"x", ref("nextWindow")}, {"shape", ints({1, kUnits, 2 * kDelay})}},
            {{"cnn_window_new", DType::fp32, {1, kUnits, 2 * kDelay}}});
}

// Computes sigmoid((level - 4) × 1.5) per voice. The mask is reshaped to [1, chunk, 1] so that one
// entry covers both voices of a frame, and it is applied after the sigmoid so that a masked frame
// gives exactly 0 rather than 0.5.
void addProbs(ModelWriter &model) {
    const Dims perFrame{1, kChunk, 2};
    model.op("sub", {{"x", ref("levels")}, {"y", f32(kSpeechLevel)}}, {{"margins", DType::fp32, perFrame}})
        .op("mul", {{"x", ref("margins")}, {"y", f32(kLevelGain)}}, {{"logits", DType::fp32, perFrame}})
        .op("sigmoid", {{"x", ref("logits")}}, {{"activity", DType::fp32, perFrame}})
        .op("reshape", {{"x", ref("valid_mask")}, {"shape", ints({1, kChunk, 1})}},
            {{"validFrames", DType::fp32, {1, kChunk, 1}}})
        .op("mul", {{"x", ref("activity")}, {"y", ref("validFrames")}}, {{"probs", DType::fp32, perFrame}});
}

void addStateUpdates(ModelWriter &model) {
    for (const auto &state : stateInputs()) {
        const std::string name = state.name;
        // addLevels has already defined "cnn_window_new", and a second definition would clash with
        // it.
        if (name == "cnn_window")
            continue;
        // "enc_scale" grows by 1 per call, so a caller that carries states over properly can be
        // told from one that resets or drops them. Adding 0 passes the other states through under
        // their output names.
        const float step = name == "enc_scale" ? 1.0f : 0.0f;
        model.op("add", {{"x", ref(name)}, {"y", f32(step)}}, {{name + "_new", DType::fp32, state.shape}});
    }
}

} // namespace

// The timing values agree with each other: 160 samples per hop at 16 kHz is 10 ms, and a
// subsampling of 10 makes that the 0.1 s frame.
std::string lseendStandInConfig() {
    return R"({"chunk_size": 10, "frame_duration_seconds": 0.1, "max_speakers": 2, "sample_rate": 16000,)"
           R"( "max_nspks": 2, "hop_length": 160, "win_length": 400, "n_mels": 23, "context_size": 7,)"
           R"( "subsampling": 10, "conv_delay": 2, "n_units": 8, "n_heads": 2, "enc_n_layers": 1,)"
           R"( "dec_n_layers": 1, "conv_kernel_size": 3})";
}

// Inputs are declared first because the three steps refer to them by name, and addLevels precedes
// addProbs, which reads its "levels".
void writeLSEENDStandIn(const std::filesystem::path &bundle) {
    ModelWriter model;
    model.input("features", DType::fp32, {1, kLSEENDMelFrames, kBins});
    for (const auto &state : stateInputs())
        model.input(state.name, DType::fp32, state.shape);
    // One value per output frame, without a batch axis; addProbs adds the axes it needs.
    model.input("valid_mask", DType::fp32, {kChunk});
    model.metadata("config", lseendStandInConfig());
    addLevels(model);
    addProbs(model);
    addStateUpdates(model);
    model.output("probs");
    for (const auto &state : stateInputs())
        model.output(std::string(state.name) + "_new");
    model.write(bundle);
}

// Returns the FLOPs counted by the block builder for the network it has just written.
double writeRealSizeLSEEND(const std::filesystem::path &bundle) {
    const platform::ml::blocks::RetentionDiarizerShape shape;
    auto block = platform::ml::blocks::retentionDiarizer(shape);
    // Sizes come from `shape`, so the metadata follows the network that is built. The audio timing
    // is literal: 0.1 s per frame corresponds to a subsampling of 10 with these hop and sample
    // rates.
    const std::string config =
        std::string(R"({"chunk_size": )") + std::to_string(shape.chunk) +
        R"(, "frame_duration_seconds": 0.1, "max_speakers": )" + std::to_string(shape.speakers) +
        R"(, "sample_rate": 16000, "max_nspks": )" + std::to_string(shape.speakerStates) +
        R"(, "hop_length": 160, "win_length": 400, "n_mels": )" + std::to_string(shape.mels) + R"(, "context_size": )" +
        std::to_string(shape.context) + R"(, "subsampling": )" + std::to_string(shape.subsampling) +
        R"(, "conv_delay": )" + std::to_string(shape.delay) + R"(, "n_units": )" + std::to_string(shape.width) +
        R"(, "n_heads": )" + std::to_string(shape.heads) + R"(, "enc_n_layers": )" +
        std::to_string(shape.encoderLayers) + R"(, "dec_n_layers": )" + std::to_string(shape.decoderLayers) +
        R"(, "conv_kernel_size": )" + std::to_string(shape.kernel) + "}";
    block.model.metadata("config", config);
    block.model.write(bundle);
    return block.flops;
}

// Returns the bundle's full path, including the repository's subfolder if it has one.
std::filesystem::path writeLSEENDRepository(const std::filesystem::path &folder, ModelNames::LSEEND::Variant variant,
                                            ModelNames::LSEEND::StepSize stepSize, bool realSize) {
    const Repo repo = ModelNames::LSEEND::repo(variant);
    std::string path = ModelNames::LSEEND::fileName(variant, stepSize);
    if (const auto &subPath = repo.subPath())
        path = *subPath + "/" + path;
    const auto bundle = folder / path;
    // Creates the folders above the bundle only; the bundle itself is left to the model writer.
    std::filesystem::create_directories(bundle.parent_path());
    if (realSize)
        writeRealSizeLSEEND(bundle);
    else
        writeLSEENDStandIn(bundle);
    return bundle;
}

} // namespace sonvale::standins
