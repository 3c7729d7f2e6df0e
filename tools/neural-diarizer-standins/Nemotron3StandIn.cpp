/*
 * Writes Nemotron 3 bundles whose graphs are assembled operation by operation, so that a tone in
 * one of two voice bands comes out as a known speaker. The bins found by bandBins fix both ends of
 * the path: the projection copies them into fixed embedding slots, and addLevelHead takes the
 * maximum of those slots and squashes it into probabilities. The monolithic and split graphs
 * differ in how they obtain "rows" and "rowPenalty", and share everything after that. Embeddings
 * hold plain log-mel values, where 0 is louder than a voice, so padding and unused slots have to
 * be pushed far below silence.
 */
#include "neural-diarizer-standins/Nemotron3StandIn.hpp"

#include "neural-diarizer-standins/PackedRows.hpp"

#include "Sonvale/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "Sonvale/ModelNames.hpp"
#include "platform/ml/blocks/ModelBlocks.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "sortformer-standins/OfflineSortformerStandIn.hpp"

#include <fstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace sonvale::standins {
namespace {

using namespace platform::ml::writer;

constexpr std::int64_t kBins = Nemotron3Config::melFeatures;
// This has to equal kMelPerFrame × kFrameSlots, here 8 × 64 = 512, because addLevelHead reshapes
// each embedding into one group of slots per mel frame.
constexpr std::int64_t kWidth = Nemotron3Config::preEncoderDims;
constexpr std::int64_t kSlots = Nemotron3Config::numSpeakers;
constexpr std::int64_t kMelPerFrame = Nemotron3Config::subsamplingFactor;
// This has to equal kMelPerFrame: the 10 ms output is the per-mel-frame levels reshaped, so each
// mel frame supplies exactly one fine row.
constexpr std::int64_t kUpsample = Nemotron3Config::upsampleFactor;
constexpr std::int64_t kBandSlots = 32;
constexpr std::int64_t kFrameSlots = 2 * kBandSlots;
// The levels of the other tone-voice stand-ins: silence reads about -16.6 in log-mel units, a band that
// holds a voice about -2.
constexpr float kSpeechLevel = -9.0f;
// Steep enough to settle both sides: silence gives (−16.6 + 9) × 1.5 = −11.4, a probability near
// 0.00001, and a voice gives (−2 + 9) × 1.5 = 10.5, a probability near 0.99997.
constexpr float kLevelGain = 1.5f;
// Added to values rather than put in their place, so it has to outweigh any log-mel value it
// meets.
constexpr float kSilent = -1000.0f;

// The mel bins of each voice's band, low voice first.
std::vector<std::vector<std::int64_t>> bandBins() {
    // The −1 only marks bins outside a band; the loop below tests for the exact 0 of bins inside
    // one.
    const auto masks = toneBandMasks(-1.0f, kBins);
    std::vector<std::vector<std::int64_t>> bins(2);
    for (std::int64_t voice = 0; voice < 2; ++voice) {
        for (std::int64_t bin = 0; bin < kBins; ++bin)
            if (masks[static_cast<std::size_t>(voice * kBins + bin)] == 0.0f)
                bins[static_cast<std::size_t>(voice)].push_back(bin);
        // A 33rd bin of the low voice would land in the high voice's slots, and one of the high
        // voice in the next mel frame's, so a band that is too wide stops the build here.
        if (bins[static_cast<std::size_t>(voice)].size() > static_cast<std::size_t>(kBandSlots))
            throw std::runtime_error("a tone voice's band holds more mel bins than its embedding slots");
    }
    return bins;
}

// [1, 1, 1, 2, 64]: 0 on the slots of a band that carry one of its bins, silent elsewhere.
std::vector<float> slotMasks() {
    const auto bins = bandBins();
    std::vector<float> masks;
    for (std::size_t voice = 0; voice < 2; ++voice)
        for (std::int64_t slot = 0; slot < kFrameSlots; ++slot) {
            const std::int64_t band = slot / kBandSlots, index = slot % kBandSlots;
            // Slots past a band's last bin must be masked too: the projection leaves them at 0,
            // which would win the maximum over a voice at −2 and make every frame read as speech.
            const bool used =
                band == static_cast<std::int64_t>(voice) && index < static_cast<std::int64_t>(bins[voice].size());
            masks.push_back(used ? 0.0f : kSilent);
        }
    return masks;
}

// "rows" [1, R, 512] embeddings (plus "rowPenalty" [1, R, 1, 1], 0 or very negative) → "speaker_preds"
// [1, R, 8] and "speaker_preds_10ms" [1, R × 8, 8].
void addLevelHead(ModelWriter &model, std::int64_t rows) {
    // The penalty is added after the maximum, once per row, and broadcasts over the row's eight
    // mel frames and both voices. It therefore reaches the coarse and the fine levels alike.
    const Dims fine{1, rows, kMelPerFrame, 2}, coarse{1, rows, 2};
    model
        .op("reshape", {{"x", ref("rows")}, {"shape", ints({1, rows, kMelPerFrame, 1, kFrameSlots})}},
            {{"frameSlots", DType::fp32, {1, rows, kMelPerFrame, 1, kFrameSlots}}})
        .constant("slotMasks", DType::fp32, {1, 1, 1, 2, kFrameSlots}, slotMasks())
        .op("add", {{"x", ref("frameSlots")}, {"y", ref("slotMasks")}},
            {{"bandSlots", DType::fp32, {1, rows, kMelPerFrame, 2, kFrameSlots}}})
        .op("reduce_max", {{"x", ref("bandSlots")}, {"axes", ints({4})}, {"keep_dims", boolean(false)}},
            {{"rawLevels", DType::fp32, fine}})
        .op("add", {{"x", ref("rawLevels")}, {"y", ref("rowPenalty")}}, {{"fineLevels", DType::fp32, fine}})
        .op("reduce_mean", {{"x", ref("fineLevels")}, {"axes", ints({2})}, {"keep_dims", boolean(false)}},
            {{"coarseLevels", DType::fp32, coarse}})
        .op("reshape", {{"x", ref("fineLevels")}, {"shape", ints({1, rows * kUpsample, 2})}},
            {{"hiresLevels", DType::fp32, {1, rows * kUpsample, 2}}});
    // Both outputs pass through the same squashing, with tensor names prefixed by their source so
    // that they stay distinct. The coarse row averages levels, not probabilities: five mel frames
    // at −2 and three at −16.6 average −7.5, which gives about 0.91, while four and four average
    // −9.3 and give about 0.39. The six remaining speakers are joined after the sigmoid, since a
    // level of 0 before it would read as speech.
    for (const auto &[levels, output, count] : {std::tuple{"coarseLevels", "speaker_preds", rows},
                                                std::tuple{"hiresLevels", "speaker_preds_10ms", rows * kUpsample}}) {
        const std::string name = levels;
        const Dims two{1, count, 2};
        model.op("sub", {{"x", ref(name)}, {"y", f32(kSpeechLevel)}}, {{name + "Margin", DType::fp32, two}})
            .op("mul", {{"x", ref(name + "Margin")}, {"y", f32(kLevelGain)}}, {{name + "Logit", DType::fp32, two}})
            .op("sigmoid", {{"x", ref(name + "Logit")}}, {{name + "Voices", DType::fp32, two}})
            .constant(name + "Quiet", DType::fp32, {1, count, kSlots - 2},
                      std::vector<float>(static_cast<std::size_t>(count * (kSlots - 2)), 0.0f))
            .op("concat",
                {{"values", tuple({name + "Voices", name + "Quiet"})},
                 {"axis", i32(2)},
                 {"interleave", boolean(false)}},
                {{output, DType::fp32, {1, count, kSlots}}})
            .output(output);
    }
}

// Gives 0, 1, …, count − 1 as floats, because the graph compares positions with lengths that it
// holds as fp32.
std::vector<float> indexRamp(std::int64_t count) {
    std::vector<float> ramp;
    for (std::int64_t i = 0; i < count; ++i)
        ramp.push_back(static_cast<float>(i));
    return ramp;
}

// Builds the graph that takes mel frames and unpacked memory. The chunk is projected first, since
// its embeddings are both an output and the last part of the rows that are packed and scored.
void writeMonolithic(const Nemotron3Config &config, ModelWriter &model) {
    // The shapes below rely on two sums: melFrames is frames × 8, for the reshape into encoder
    // frames, and rows is cache + fifo + frames, which puts the silent row at index `rows`.
    const std::int64_t melFrames = config.chunkMelFrames(), frames = config.chunkEncFrames();
    const std::int64_t cache = config.spkcacheLen, fifo = config.fifoLen, rows = config.packedFrames();
    model.input("chunk", DType::fp32, {1, melFrames, kBins})
        .input("chunk_lengths", DType::int32, {1})
        .input("spkcache", DType::fp32, {1, cache, kWidth})
        .input("spkcache_lengths", DType::int32, {1})
        .input("fifo", DType::fp32, {1, fifo, kWidth})
        .input("fifo_lengths", DType::int32, {1});

    // Mel frames past the chunk's length are pushed far below silence, then each encoder frame's eight
    // mel frames are projected into its embedding.
    addClippedLength(model, "chunk_lengths", "melLength", static_cast<float>(melFrames));
    const Dims melColumn{1, melFrames, 1};
    // The penalty goes in before the projection, so it also travels in the embeddings that are
    // handed out. With a length of 12, mel frames 0 to 11 keep their values and the zeros a caller
    // pads with drop to −1000 instead of passing for loud sound.
    model.constant("melIndex", DType::fp32, melColumn, indexRamp(melFrames))
        .op("less", {{"x", ref("melIndex")}, {"y", ref("melLength")}}, {{"isHeard", DType::boolean, melColumn}})
        .op("select", {{"cond", ref("isHeard")}, {"a", f32(0.0f)}, {"b", f32(kSilent)}},
            {{"melPenalty", DType::fp32, melColumn}})
        .op("add", {{"x", ref("chunk")}, {"y", ref("melPenalty")}}, {{"heardMel", DType::fp32, {1, melFrames, kBins}}})
        .op("reshape", {{"x", ref("heardMel")}, {"shape", ints({1, frames, kMelPerFrame * kBins})}},
            {{"frameMel", DType::fp32, {1, frames, kMelPerFrame * kBins}}})
        .constant("projection", DType::fp32, {kMelPerFrame * kBins, kWidth}, nemotron3StandInProjection())
        .op("matmul", {{"x", ref("frameMel")}, {"y", ref("projection")}},
            {{"chunk_pre_encode_embs", DType::fp32, {1, frames, kWidth}}})
        .output("chunk_pre_encode_embs");

    // The present cache rows, FIFO rows and chunk rows (the chunk's encoder frames, its mel length / 8
    // rounded up) one after another, then silent rows.
    addClippedLength(model, "spkcache_lengths", "cacheLength", static_cast<float>(cache));
    // Adding 7 before dividing by 8 rounds up: 12 mel frames give 19 / 8 = 2.375, so 2 encoder
    // frames. The clipped length is used, which keeps the count within the chunk's own rows.
    addClippedLength(model, "fifo_lengths", "fifoLength", static_cast<float>(fifo));
    model
        .op("add", {{"x", ref("melLength")}, {"y", f32(static_cast<float>(kMelPerFrame - 1))}},
            {{"melLengthUp", DType::fp32, {1}}})
        .op("real_div", {{"x", ref("melLengthUp")}, {"y", f32(static_cast<float>(kMelPerFrame))}},
            {{"framesUp", DType::fp32, {1}}})
        .op("floor", {{"x", ref("framesUp")}}, {{"chunkFrames", DType::fp32, {1}}})
        .constant("silentRow", DType::fp32, {1, 1, kWidth},
                  std::vector<float>(static_cast<std::size_t>(kWidth), kSilent))
        .op("concat",
            {{"values", tuple({"spkcache", "fifo", "chunk_pre_encode_embs", "silentRow"})},
             {"axis", i32(1)},
             {"interleave", boolean(false)}},
            {{"allRows", DType::fp32, {1, rows + 1, kWidth}}});
    addPackedRowGather(model, "allRows", "rows", cache, fifo, rows, kWidth);
    // No row needs a penalty here, because rows past the packed length were gathered from the
    // silent row. The head still expects the tensor, so a single 0 is broadcast.
    model.constant("rowPenalty", DType::fp32, {1, 1, 1, 1}, {0.0f});
    addLevelHead(model, rows);
}

// Builds the graph that takes rows already embedded and packed by the caller, so it has neither a
// projection nor a gather, and the mask and bias alone tell which rows count.
void writeSplit(const Nemotron3Config &config, ModelWriter &model) {
    const std::int64_t rows = config.packedFrames();
    model.input("packed", DType::fp32, {1, rows, kWidth})
        .input("attn_bias", DType::fp32, {1, 1, 1, rows})
        .input("output_mask", DType::fp32, {1, rows, 1});
    // Padding rows (mask 0, bias −30000) are never heard.
    const Dims column{1, rows, 1, 1};
    // The first reshape keeps the shape and only supplies the name "rows" that addLevelHead reads.
    // A padding row gets (0 − 1) × 1000 = −1000 from the mask and −30000 × 0.01 = −300 from the
    // bias; either one alone would silence it. A present row, with mask 1 and bias 0, gets 0.
    model
        .op("reshape", {{"x", ref("packed")}, {"shape", ints({1, rows, kWidth})}},
            {{"rows", DType::fp32, {1, rows, kWidth}}})
        .op("sub", {{"x", ref("output_mask")}, {"y", f32(1.0f)}}, {{"maskGap", DType::fp32, {1, rows, 1}}})
        .op("mul", {{"x", ref("maskGap")}, {"y", f32(-kSilent)}}, {{"maskPenalty", DType::fp32, {1, rows, 1}}})
        .op("reshape", {{"x", ref("attn_bias")}, {"shape", ints({1, rows, 1})}},
            {{"biasRows", DType::fp32, {1, rows, 1}}})
        .op("mul", {{"x", ref("biasRows")}, {"y", f32(0.01f)}}, {{"biasPenalty", DType::fp32, {1, rows, 1}}})
        .op("add", {{"x", ref("maskPenalty")}, {"y", ref("biasPenalty")}}, {{"penalty", DType::fp32, {1, rows, 1}}})
        .op("reshape", {{"x", ref("penalty")}, {"shape", ints({1, rows, 1, 1})}},
            {{"rowPenalty", DType::fp32, column}});
    addLevelHead(model, rows);
}

// Writes the values as bare fp32 in the machine's byte order, with no header or count, so a reader
// has to know the size. A failed open also leaves the stream in a failed state, so the check after
// the write catches it.
void writeFloats(const std::filesystem::path &path, const std::vector<float> &values) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(values.data()),
               static_cast<std::streamsize>(values.size() * sizeof(float)));
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
}

void writeSideFiles(const std::filesystem::path &folder) {
    // Silence is −1000 in every value rather than 0, so a row filled with this embedding scores as
    // silent in the level head.
    writeFloats(folder / ModelNames::Nemotron3::silenceEmbeddingFile,
                std::vector<float>(static_cast<std::size_t>(kWidth), kSilent));
    // The split graph has no projection of its own, so embeddings meant for it have to be made
    // with this same matrix for the band slots to line up.
    writeFloats(folder / ModelNames::Nemotron3::preEncodeProjectionFile, nemotron3StandInProjection());
}

// Creates the folders above the bundle but not the bundle itself, which is left to the model
// writer.
std::filesystem::path bundleIn(const std::filesystem::path &folder, const Nemotron3Config &config) {
    const auto bundle = folder / config.hubSubdirectory() / config.modelFileName;
    std::filesystem::create_directories(bundle.parent_path());
    return bundle;
}

} // namespace

std::vector<float> nemotron3StandInProjection() {
    const auto bins = bandBins();
    std::vector<float> projection(static_cast<std::size_t>(kMelPerFrame * kBins * kWidth), 0.0f);
    for (std::int64_t frame = 0; frame < kMelPerFrame; ++frame)
        for (std::size_t voice = 0; voice < 2; ++voice)
            for (std::size_t i = 0; i < bins[voice].size(); ++i) {
                // For mel frame 2 and the high voice's bin number 3, the input is 2 × 128 + that
                // bin and the slot is 2 × 64 + 32 + 3 = 163. Each slot receives at most one weight
                // of 1, so the product copies mel values unchanged and never mixes two.
                const std::int64_t input = frame * kBins + bins[voice][i];
                const std::int64_t slot =
                    frame * kFrameSlots + static_cast<std::int64_t>(voice) * kBandSlots + static_cast<std::int64_t>(i);
                projection[static_cast<std::size_t>(input * kWidth + slot)] = 1.0f;
            }
    return projection;
}

void writeNemotron3StandIn(const Nemotron3Config &config, const std::filesystem::path &bundle) {
    ModelWriter model;
    if (config.splitGraph)
        writeSplit(config, model);
    else
        writeMonolithic(config, model);
    model.write(bundle);
}

double writeRealSizeNemotron3(const Nemotron3Config &config, const std::filesystem::path &bundle) {
    const std::int64_t rows = config.packedFrames();
    // The configuration supplies only the chunk, cache and FIFO sizes. Its splitGraph setting is
    // not consulted, so the result is monolithic for any configuration.
    auto block = platform::ml::blocks::memoryConformerTransformer(
        {.input = "chunk",
         .output = "speaker_preds",
         .mels = kBins,
         .frames = config.chunkMelFrames(),
         .subsamplingChannels = 256,
         .width = kWidth,
         .heads = 8,
         .kernel = 9,
         .conformerLayers = 17,
         .transformerWidth = 192,
         .transformerHeads = 8,
         .transformerLayers = 18,
         .outputs = kSlots},
        {{"spkcache", config.spkcacheLen}, {"fifo", config.fifoLen}}, "chunk_pre_encode_embs");
    // The lengths are part of the interface; the network reads every row it is given.
    ModelWriter &model = block.model;
    // The extra axis makes the tile repeat each row in place, so coarse row 3 fills fine rows 24
    // to 31. Tiling the row axis directly would repeat the whole sequence eight times instead.
    model.input("chunk_lengths", DType::int32, {1})
        .input("spkcache_lengths", DType::int32, {1})
        .input("fifo_lengths", DType::int32, {1})
        .op("reshape", {{"x", ref("speaker_preds")}, {"shape", ints({1, rows, 1, kSlots})}},
            {{"coarseRows", DType::fp32, {1, rows, 1, kSlots}}})
        .op("tile", {{"x", ref("coarseRows")}, {"reps", ints({1, 1, kUpsample, 1})}},
            {{"fineRows", DType::fp32, {1, rows, kUpsample, kSlots}}})
        .op("reshape", {{"x", ref("fineRows")}, {"shape", ints({1, rows * kUpsample, kSlots})}},
            {{"speaker_preds_10ms", DType::fp32, {1, rows * kUpsample, kSlots}}})
        .output("speaker_preds_10ms");
    model.write(bundle);
    return block.flops;
}

void writeNemotron3Repository(const std::filesystem::path &folder, bool realSize) {
    // The root folder has to exist before the side files are written, as opening a file does not
    // create its folder.
    std::filesystem::create_directories(folder);
    writeSideFiles(folder);
    if (realSize) {
        for (const auto &config : {Nemotron3Config::ultraLow(), Nemotron3Config::offline()})
            writeRealSizeNemotron3(config, bundleIn(folder, config));
        return;
    }
    // The preset's result is dereferenced directly, so the name has to be one that Nemotron3Config
    // knows.
    for (const auto &config : {Nemotron3Config::fast(), *Nemotron3Config::preset("fast32-split")})
        writeNemotron3StandIn(config, bundleIn(folder, config));
}

} // namespace sonvale::standins
