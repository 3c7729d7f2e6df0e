/*
 * Writes streaming Sortformer bundles: a small one with chosen weights that hears two tone voices,
 * and a full-scale random one for timing. In the small graph each chunk frame is reduced to two
 * band levels, which are handed out as the first two embedding values. When those embeddings come
 * back as cache or FIFO rows, the levels are sliced off again, packed with the new chunk's and
 * squashed into probabilities, so old and new frames are scored alike. The graph steps name each
 * other's tensors, so the chunk levels have to be built before the embeddings and the packing.
 */
#include "neural-diarizer-standins/StreamingSortformerStandIn.hpp"

#include "neural-diarizer-standins/PackedRows.hpp"

#include "Sonvale/ModelNames.hpp"
#include "platform/ml/blocks/ModelBlocks.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "platform/ml/writer/PackageWriter.hpp"
#include "sortformer-standins/OfflineSortformerStandIn.hpp"

#include <string>
#include <vector>

namespace sonvale::standins {
namespace {

using namespace platform::ml::writer;

constexpr std::int64_t kBins = 128;
// The mel frames have to divide evenly into output frames, here 8 for each, because the chunk is
// reshaped into blocks of this size.
constexpr std::int64_t kMelPerFrame = kStreamingChunkMelFrames / kStreamingChunkFrames;
constexpr std::int64_t kCache = kStreamingCacheFrames;
constexpr std::int64_t kFifo = kStreamingFifoFrames;
constexpr std::int64_t kChunk = kStreamingChunkFrames;
constexpr std::int64_t kWidth = kStreamingEmbeddingWidth;
// This has to equal kCache + kFifo + kChunk, 188 + 40 + 14 = 242, which is also the index of the
// silent row appended behind them.
constexpr std::int64_t kRows = kStreamingOutputRows;
// The same levels as the offline stand-in: silence reads about -16.6 in log-mel units, a band that
// holds a voice of amplitude 0.15 about -2.
constexpr float kSpeechLevel = -9.0f;
// Places silence and voice well apart: −16.6 becomes a logit of −11.4 and −2 becomes 10.5, so
// probabilities land close to 0 or 1.
constexpr float kLevelGain = 1.5f;
// Serves for bins outside a band, for mel frames past the chunk's length and for the silent row.
// Each needs a value far below silence, because 0 is louder than a voice in log-mel units.
constexpr float kOutsideBand = -1000.0f;

// Shapes are fixed at the largest sizes, and the three length inputs tell how many leading rows of
// each tensor are real.
void addInputs(ModelWriter &model) {
    model.input("chunk", DType::fp32, {1, kStreamingChunkMelFrames, kBins})
        .input("chunk_lengths", DType::int32, {1})
        .input("spkcache", DType::fp32, {1, kCache, kWidth})
        .input("spkcache_lengths", DType::int32, {1})
        .input("fifo", DType::fp32, {1, kFifo, kWidth})
        .input("fifo_lengths", DType::int32, {1});
}

// The values are literals that have to agree with the kStreaming constants: 6 + 1 + 7 = 14 chunk
// frames, 40 FIFO rows and 188 cache rows. Both the small and the real-size bundle carry them.
void addMetadata(ModelWriter &model) {
    model.metadata("chunk_len", "6")
        .metadata("chunk_left_context", "1")
        .metadata("chunk_right_context", "7")
        .metadata("fifo_len", "40")
        .metadata("spkcache_len", "188");
}

// "chunkLevels" [1, 14, 2]: per output frame of the chunk, the loudest mel bin of each voice's band in
// the frame's mean mel spectrum; "chunkFrames" the chunk's output frames (its mel length / 8, rounded up).
void addChunkLevels(ModelWriter &model) {
    // Clipping comes first because the frame count and the mask of heard mel frames both derive
    // from this length. Adding 7 before dividing by 8 rounds up, so 20 mel frames give 27 / 8 =
    // 3.375 and count as 3 output frames.
    addClippedLength(model, "chunk_lengths", "melLength", static_cast<float>(kStreamingChunkMelFrames));
    model
        .op("add", {{"x", ref("melLength")}, {"y", f32(static_cast<float>(kMelPerFrame - 1))}},
            {{"melLengthUp", DType::fp32, {1}}})
        .op("real_div", {{"x", ref("melLengthUp")}, {"y", f32(static_cast<float>(kMelPerFrame))}},
            {{"framesUp", DType::fp32, {1}}})
        .op("floor", {{"x", ref("framesUp")}}, {{"chunkFrames", DType::fp32, {1}}})
        .op("mul", {{"x", ref("chunkFrames")}, {"y", f32(static_cast<float>(kMelPerFrame))}},
            {{"coveredMel", DType::fp32, {1}}});
    // Mel frames past the chunk's length are pushed far below silence so that the zeros a caller pads
    // the chunk with are never heard.
    std::vector<float> index;
    for (std::int64_t t = 0; t < kStreamingChunkMelFrames; ++t)
        index.push_back(static_cast<float>(t));
    const Dims frames{1, kStreamingChunkMelFrames, 1};
    // A heard frame gets (1 − 1) × 1000 = 0 and a padded one (0 − 1) × 1000 = −1000. The mean over
    // eight mel frames comes before the band maximum, so even one padded frame lowers its output
    // frame by about 125. The mean keeps its axis of size 1, against which the two band masks
    // broadcast to give one row per voice.
    model.constant("melFrameIndex", DType::fp32, frames, index)
        .op("less", {{"x", ref("melFrameIndex")}, {"y", ref("melLength")}}, {{"isValid", DType::boolean, frames}})
        .op("cast", {{"x", ref("isValid")}, {"dtype", str("fp32")}}, {{"valid", DType::fp32, frames}})
        .op("sub", {{"x", ref("valid")}, {"y", f32(1.0f)}}, {{"invalid", DType::fp32, frames}})
        .op("mul", {{"x", ref("invalid")}, {"y", f32(-kOutsideBand)}}, {{"penalty", DType::fp32, frames}})
        .op("add", {{"x", ref("chunk")}, {"y", ref("penalty")}},
            {{"heardMel", DType::fp32, {1, kStreamingChunkMelFrames, kBins}}})
        .op("reshape", {{"x", ref("heardMel")}, {"shape", ints({1, kChunk, kMelPerFrame, kBins})}},
            {{"melBlocks", DType::fp32, {1, kChunk, kMelPerFrame, kBins}}})
        .op("reduce_mean", {{"x", ref("melBlocks")}, {"axes", ints({2})}, {"keep_dims", boolean(true)}},
            {{"frameMel", DType::fp32, {1, kChunk, 1, kBins}}})
        .constant("bandMasks", DType::fp32, {1, 1, 2, kBins}, toneBandMasks(kOutsideBand))
        .op("add", {{"x", ref("frameMel")}, {"y", ref("bandMasks")}}, {{"banded", DType::fp32, {1, kChunk, 2, kBins}}})
        .op("reduce_max", {{"x", ref("banded")}, {"axes", ints({3})}, {"keep_dims", boolean(false)}},
            {{"chunkLevels", DType::fp32, {1, kChunk, 2}}});
}

// "chunk_pre_encoder_embs_out": the two levels followed by zeros; "chunk_pre_encoder_lengths_out".
void addEmbeddings(ModelWriter &model) {
    // The raw levels are stored, not probabilities, so that a frame sent back later can go through
    // the same squashing as a new one. The zeros only fill the embedding width; addPackedLevels
    // slices them off again.
    model
        .constant("embeddingTail", DType::fp32, {1, kChunk, kWidth - 2},
                  std::vector<float>(static_cast<std::size_t>(kChunk * (kWidth - 2)), 0.0f))
        .op("concat",
            {{"values", tuple({"chunkLevels", "embeddingTail"})}, {"axis", i32(2)}, {"interleave", boolean(false)}},
            {{"chunk_pre_encoder_embs_out", DType::fp32, {1, kChunk, kWidth}}})
        .op("cast", {{"x", ref("chunkFrames")}, {"dtype", str("int32")}},
            {{"chunk_pre_encoder_lengths_out", DType::int32, {1}}});
}

// "packedLevels" [1, 242, 2]: the levels of the present cache frames, the present FIFO frames and the
// chunk's frames one after another, then the level of a row far below silence.
void addPackedLevels(ModelWriter &model) {
    addClippedLength(model, "spkcache_lengths", "cacheLength", static_cast<float>(kCache));
    addClippedLength(model, "fifo_lengths", "fifoLength", static_cast<float>(kFifo));
    // Only the first two values of each memory row carry levels, so slicing before the gather
    // keeps it two columns wide. Cache and FIFO rows past their lengths are skipped by the gather;
    // zeros there would otherwise score (0 + 9) × 1.5 = 13.5, which is certain speech.
    model
        .op("slice_by_size", {{"x", ref("spkcache")}, {"begin", ints({0, 0, 0})}, {"size", ints({1, kCache, 2})}},
            {{"cacheLevels", DType::fp32, {1, kCache, 2}}})
        .op("slice_by_size", {{"x", ref("fifo")}, {"begin", ints({0, 0, 0})}, {"size", ints({1, kFifo, 2})}},
            {{"fifoLevels", DType::fp32, {1, kFifo, 2}}})
        .constant("silentRow", DType::fp32, {1, 1, 2}, {kOutsideBand, kOutsideBand})
        .op("concat",
            {{"values", tuple({"cacheLevels", "fifoLevels", "chunkLevels", "silentRow"})},
             {"axis", i32(1)},
             {"interleave", boolean(false)}},
            {{"allLevels", DType::fp32, {1, kRows + 1, 2}}});

    addPackedRowGather(model, "allLevels", "packedLevels", kCache, kFifo, kRows, 2);
}

// Turns the packed levels into four speaker columns. Multiplying the finite sigmoid values by 0
// yields the two silent columns in the right shape without another constant, and rows taken from
// the silent row come out at practically 0.
void addSpeakerPredictions(ModelWriter &model) {
    const Dims levels{1, kRows, 2};
    model.op("sub", {{"x", ref("packedLevels")}, {"y", f32(kSpeechLevel)}}, {{"margins", DType::fp32, levels}})
        .op("mul", {{"x", ref("margins")}, {"y", f32(kLevelGain)}}, {{"logits", DType::fp32, levels}})
        .op("sigmoid", {{"x", ref("logits")}}, {{"voices", DType::fp32, levels}})
        .op("mul", {{"x", ref("voices")}, {"y", f32(0.0f)}}, {{"quiet", DType::fp32, levels}})
        .op("concat", {{"values", tuple({"voices", "quiet"})}, {"axis", i32(2)}, {"interleave", boolean(false)}},
            {{"speaker_preds_out", DType::fp32, {1, kRows, 4}}});
}

} // namespace

void writeStreamingSortformerStandIn(const std::filesystem::path &bundle) {
    ModelWriter model;
    addInputs(model);
    addMetadata(model);
    addChunkLevels(model);
    addEmbeddings(model);
    addPackedLevels(model);
    addSpeakerPredictions(model);
    model.output("speaker_preds_out").output("chunk_pre_encoder_lengths_out").output("chunk_pre_encoder_embs_out");
    // The extension alone picks the format: a path ending in .mlpackage is written as a package,
    // and any other path goes to the model writer directly.
    if (bundle.extension() == ".mlpackage")
        writePackage(model, bundle);
    else
        model.write(bundle);
}

// Uses the same chunk and memory shapes as the small graph, but the rows are not packed by length.
// The count returned is the one the block builder reports.
double writeRealSizeStreamingSortformer(const std::filesystem::path &bundle) {
    auto block = platform::ml::blocks::memoryConformerTransformer({.input = "chunk",
                                                                   .output = "speaker_preds_out",
                                                                   .mels = kBins,
                                                                   .frames = kStreamingChunkMelFrames,
                                                                   .subsamplingChannels = 256,
                                                                   .width = kWidth,
                                                                   .heads = 8,
                                                                   .kernel = 9,
                                                                   .conformerLayers = 17,
                                                                   .transformerWidth = 192,
                                                                   .transformerHeads = 8,
                                                                   .transformerLayers = 18,
                                                                   .outputs = 4},
                                                                  {{"spkcache", kCache}, {"fifo", kFifo}},
                                                                  "chunk_pre_encoder_embs_out");
    // The lengths are part of the interface; the network reads every row it is given.
    ModelWriter &model = block.model;
    model.input("chunk_lengths", DType::int32, {1})
        .input("spkcache_lengths", DType::int32, {1})
        .input("fifo_lengths", DType::int32, {1});
    addMetadata(model);
    // Rounds up in integers, so 100 mel frames give 107 / 8 = 13 output frames. Unlike the small
    // graph, it takes the length as given, without clipping.
    model.op("add", {{"x", ref("chunk_lengths")}, {"y", i32(kMelPerFrame - 1)}}, {{"melLengthUp", DType::int32, {1}}})
        .op("floor_div", {{"x", ref("melLengthUp")}, {"y", i32(kMelPerFrame)}},
            {{"chunk_pre_encoder_lengths_out", DType::int32, {1}}})
        .output("chunk_pre_encoder_lengths_out");
    model.write(bundle);
    return block.flops;
}

std::filesystem::path writeStreamingSortformerRepository(const std::filesystem::path &folder, bool realSize) {
    const auto bundle = folder / ModelNames::Sortformer::fileName(ModelNames::Sortformer::Variant::fastV2_1,
                                                                  ModelNames::Sortformer::ModelPrecision::fp16);
    // The model's file name may contain folders, so the bundle's parent is created rather than
    // just `folder`.
    std::filesystem::create_directories(bundle.parent_path());
    // Both sizes go to the same path, so a caller loads either one in the same way; the operation
    // count of the real-size network is dropped here.
    if (realSize)
        writeRealSizeStreamingSortformer(bundle);
    else
        writeStreamingSortformerStandIn(bundle);
    return bundle;
}

} // namespace sonvale::standins
