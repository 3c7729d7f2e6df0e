/*
 * Builds a speech recognizer's encoder and two decoders as tiny networks with hand-set weights,
 * plus the vocabulary, and counts their floating-point operations. The encoder turns mel frames
 * into one onset channel per tone word. The decoder runs one token per call: it stores the fed
 * token in the first key cache, counts the tokens stored past the prompt, and scores the word of
 * the next onset or the end token. The order of toneWords() ties the parts together, since a
 * word's index is its detector row, its onset channel and its score column. With realSize set,
 * full-width random layers run alongside and add a small share to the same outputs.
 */
#include "asr-standins/CohereStandInModels.hpp"

#include "Sonvale/ASR/Cohere/CohereMelSpectrogram.hpp"
#include "asr-standins/RealSizeLayers.hpp"
#include "asr-standins/ToneWords.hpp"
#include "diarizer-standins/RealSizeModels.hpp"
#include "platform/ml/writer/ModelWriter.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace sonvale::standins::asr {
namespace {

using namespace platform::ml::writer;

constexpr std::int64_t kMelBins = 128;
constexpr std::int64_t kMelFrames = 3500;
// The 3500 mel frames in steps of eight, rounded up: 3500 / 8 = 437.5 gives 438. The sampling loop
// in writeEncoder clamps the last step for this reason.
constexpr std::int64_t kFrames = 438;
constexpr std::int64_t kHeads = 8;
constexpr std::int64_t kSlotsUsed = 8; // the tone words
// Rows of each self-attention cache, prompt included. With ten rows taken by the prompt, 98 remain
// for the tokens that follow.
constexpr std::int64_t kCacheSlots = 108;
constexpr std::int64_t kHeadDim = 128;
constexpr std::int64_t kPromptLength = 10;
constexpr std::int64_t kEosToken = 3;
// Value of a closed mask position; open ones hold 0. The decoder turns a mask into a factor with
// mask * (-1 / kMasked) + 1, so 0 becomes 1 and -10000 becomes 0. It also fits Float16, which the
// second decoder's masks use.
constexpr float kMasked = -10000.0F;

// The winning row must lead every other by more than kLead (normalised units) and stand above kLoud;
// measured on tone words, the leader is ≥ 1.8 ahead and ≥ 1.8 above its mean (less for a word heard
// often in a short window), silence stays below 0. Onsets are squashed to 0 or 1 so that counting them
// gives whole numbers.
constexpr float kLead = 1.0F;
constexpr float kLoud = 0.8F;
// Steepness of the two gates. A leader gets sigmoid(8 * 1) = 0.9997, while a row 1.8 behind gets
// sigmoid(8 * -0.8) = 0.002, so the product of the gates is close to 0 or 1.
constexpr float kSharpness = 8.0F;
// A full rise of 1 gives sigmoid(20 * 0.5) = 0.99995 and no rise gives 0.00005. That remainder
// matters because the decoder sums it over 438 frames and 8 channels: about 0.16 at worst, which
// still leaves the count nearest to the right whole number. A lower value would let the count
// drift.
constexpr float kOnsetSharpness = 20.0F;
// Decoder scores: the next onset's word kWordScore, the end token kEndScore, anything else kOffScore.
constexpr float kWordScore = 10.0F;
// Lies halfway between a word's score with no onset found (0) and with one found (10), so the end
// token wins exactly when the onset match falls below one half.
constexpr float kEndScore = 5.0F;
constexpr float kOffScore = -10.0F;

// The mel row whose filter weighs each word's tone most.
std::vector<std::int64_t> detectorRows() {
    // The filter bank has to match the one behind the encoder's input features, or the chosen rows
    // would not be where the tones show up.
    const auto filters = CohereMelSpectrogram::slaneyMelFilter(16000, 512, kMelBins, 0.0F, 8000.0F);
    std::vector<std::int64_t> rows;
    for (const auto &word : toneWords()) {
        // Nearest bin of a 512-point transform at 16 kHz, where bins lie 31.25 Hz apart: a 1000 Hz
        // tone would fall in bin 32.
        const auto bin = static_cast<std::size_t>(std::lround(word.frequencyHz * 512.0 / 16000.0));
        std::int64_t best = 0;
        // The strict comparison keeps the lowest row on a tie. Rows are returned in the order of
        // toneWords(), which the onset channels rely on.
        for (std::size_t m = 0; m < filters.size(); ++m)
            if (filters[m][bin] > filters[static_cast<std::size_t>(best)][bin])
                best = static_cast<std::int64_t>(m);
        rows.push_back(best);
    }
    return rows;
}

// Production sizes: a 48-layer encoder of width 1280 (16 heads of 80, feed-forward 5120) and an
// 8-layer decoder of width 1024 (8 heads of 128, feed-forward 4096) with cross-attention over the
// encoder frames and 16,384 logits.
constexpr std::int64_t kEncoderWidth = 1280;
constexpr std::int64_t kEncoderHeads = 16;
constexpr std::int64_t kEncoderFeedForward = 5120;
constexpr std::int64_t kEncoderLayers = 48;
// Must equal kHeads * kHeadDim (8 * 128), because the layers split this width into heads that are
// added to caches declared with kHeadDim.
constexpr std::int64_t kDecoderWidth = 1024;
constexpr std::int64_t kDecoderFeedForward = 4096;
constexpr std::int64_t kDecoderLayers = 8;

// The encoder stack over the sampled mel frames [1, 438, 128]; returns its random share [1, 438, 1280]
// with the onset channels left free.
std::string addRealSizeEncoder(ModelWriter &model, const std::string &frames) {
    RealSizeLayers net(model, 11);
    const Dims wide{1, kFrames, kEncoderWidth};
    const std::int64_t head = kEncoderWidth / kEncoderHeads;
    const std::string in = net.weight(kEncoderWidth, kMelBins);
    // Made once, before the loop, so all 48 layers share one set of weights: the work is that of
    // the full depth while the stored weights are those of a single layer.
    const std::string wq = net.weight(kEncoderWidth, kEncoderWidth), wk = net.weight(kEncoderWidth, kEncoderWidth),
                      wv = net.weight(kEncoderWidth, kEncoderWidth), wo = net.weight(kEncoderWidth, kEncoderWidth);
    const std::string up = net.weight(kEncoderFeedForward, kEncoderWidth),
                      down = net.weight(kEncoderWidth, kEncoderFeedForward);
    std::string x = net.linear(frames, in, wide);
    for (std::int64_t layer = 0; layer < kEncoderLayers; ++layer) {
        // Normalisation comes before the attention and the feed-forward block, and both results
        // are added back to x, so x itself passes through the stack unnormalised.
        const std::string h = net.norm(x, kEncoderWidth, wide);
        const std::string q = net.split(net.linear(h, wq, wide), kFrames, kEncoderHeads, head);
        const std::string k = net.split(net.linear(h, wk, wide), kFrames, kEncoderHeads, head);
        const std::string v = net.split(net.linear(h, wv, wide), kFrames, kEncoderHeads, head);
        const std::string context = net.attend(q, k, v, "", {1, kEncoderHeads, kFrames, head});
        x = net.add(x, net.linear(net.merge(context, kFrames, kEncoderHeads, head), wo, wide), wide);
        x = net.add(
            x, net.feedForward(net.norm(x, kEncoderWidth, wide), up, down, kFrames, kEncoderWidth, kEncoderFeedForward),
            wide);
    }
    // The decoder reads onsets from channels 0 to 7 and sums them over the frames, so random
    // values there would upset its count. The share therefore starts after kSlotsUsed.
    return net.smallShare(x, kSlotsUsed, kEncoderWidth, wide);
}

// Picks one mel row per word, gates it to a level near 0 or 1, and marks the frames where that
// level rises. With realSize the hidden size must be kEncoderWidth, since the random share of that
// width is added to the onset states; otherwise it needs at least the eight onset channels.
void writeEncoder(const std::filesystem::path &bundle, const CohereStandInShape &shape) {
    const std::int64_t hidden = shape.encoderHidden;
    std::vector<std::int64_t> middles;
    // Takes the mel frame in the middle of each group of eight: frame 0 reads 4, frame 436 reads
    // 3492. Frame 437 would read 3500, one past the end, and is held at 3499.
    for (std::int64_t t = 0; t < kFrames; ++t)
        middles.push_back(std::min(8 * t + 4, kMelFrames - 1));
    std::vector<float> pick(static_cast<std::size_t>(kSlotsUsed * kMelBins), 0.0F);
    const auto rows = detectorRows();
    // One weight of 1 per output row copies a word's mel row to its channel. The matrix has
    // kSlotsUsed rows, so toneWords() must hold no more than eight words.
    for (std::size_t k = 0; k < rows.size(); ++k)
        pick[k * kMelBins + static_cast<std::size_t>(rows[k])] = 1.0F;
    std::vector<float> widen(static_cast<std::size_t>(hidden * kSlotsUsed), 0.0F);
    // A [hidden, 8] matrix with ones on its diagonal puts onset k on hidden channel k and leaves
    // the other channels 0. The decoder's pick_slots undoes it.
    for (std::int64_t k = 0; k < kSlotsUsed; ++k)
        widen[static_cast<std::size_t>(k * kSlotsUsed + k)] = 1.0F;

    const Dims perSlot{1, kFrames, kSlotsUsed};
    const bool realSize = shape.realSize;
    ModelWriter model;
    // Some row is the top one even in silence, so the lead gate alone would report a word there;
    // the loudness gate stops that. A tone at 2.0 with the others near 0 gives a level of about 1
    // on its row, and the rise from 0 marks one onset, while the frames that hold the tone have no
    // rise. The zero row put before frame 0 lets a word that is already sounding there count too.
    // The same word said twice needs a quiet sampled frame between, or both merge into one onset.
    model.input("input_features", DType::fp32, {1, kMelBins, kMelFrames})
        .input("feature_length", DType::int32, {1})
        .constantInts("middles", DType::int32, {kFrames}, middles)
        .op("gather", {{"x", ref("input_features")}, {"indices", ref("middles")}, {"axis", i32(2)}},
            {{"sampled", DType::fp32, {1, kMelBins, kFrames}}})
        .op("transpose", {{"x", ref("sampled")}, {"perm", ints({0, 2, 1})}},
            {{"frames", DType::fp32, {1, kFrames, kMelBins}}})
        .constant("pick", DType::fp32, {kSlotsUsed, kMelBins}, pick)
        .op("linear", {{"x", ref("frames")}, {"weight", ref("pick")}}, {{"rows", DType::fp32, perSlot}})
        // The loudest row wins, if it stands clearly above its mean.
        .op("reduce_max", {{"x", ref("rows")}, {"axes", ints({-1})}, {"keep_dims", boolean(true)}},
            {{"top", DType::fp32, {1, kFrames, 1}}})
        .op("sub", {{"x", ref("rows")}, {"y", ref("top")}}, {{"behind", DType::fp32, perSlot}})
        .op("add", {{"x", ref("behind")}, {"y", f32(kLead)}}, {{"lead", DType::fp32, perSlot}})
        .op("mul", {{"x", ref("lead")}, {"y", f32(kSharpness)}}, {{"lead_drive", DType::fp32, perSlot}})
        .op("sigmoid", {{"x", ref("lead_drive")}}, {{"leading", DType::fp32, perSlot}})
        .op("sub", {{"x", ref("rows")}, {"y", f32(kLoud)}}, {{"above", DType::fp32, perSlot}})
        .op("mul", {{"x", ref("above")}, {"y", f32(kSharpness)}}, {{"loud_drive", DType::fp32, perSlot}})
        .op("sigmoid", {{"x", ref("loud_drive")}}, {{"loud", DType::fp32, perSlot}})
        .op("mul", {{"x", ref("leading")}, {"y", ref("loud")}}, {{"level", DType::fp32, perSlot}})
        // Onsets: the rise of each word's level over the frame before (none before frame 0).
        .op("slice_by_index",
            {{"x", ref("level")}, {"begin", ints({0, 0, 0})}, {"end", ints({1, kFrames - 1, kSlotsUsed})}},
            {{"earlier", DType::fp32, {1, kFrames - 1, kSlotsUsed}}})
        .constant("quiet_start", DType::fp32, {1, 1, kSlotsUsed}, std::vector<float>(kSlotsUsed, 0.0F))
        .op("concat", {{"values", tuple({"quiet_start", "earlier"})}, {"axis", i32(1)}, {"interleave", boolean(false)}},
            {{"previous", DType::fp32, perSlot}})
        .op("sub", {{"x", ref("level")}, {"y", ref("previous")}}, {{"rise", DType::fp32, perSlot}})
        .op("sub", {{"x", ref("rise")}, {"y", f32(0.5F)}}, {{"rise_centred", DType::fp32, perSlot}})
        .op("mul", {{"x", ref("rise_centred")}, {"y", f32(kOnsetSharpness)}}, {{"onset_drive", DType::fp32, perSlot}})
        .op("sigmoid", {{"x", ref("onset_drive")}}, {{"onsets", DType::fp32, perSlot}})
        .constant("widen", DType::fp32, {hidden, kSlotsUsed}, widen)
        .op("linear", {{"x", ref("onsets")}, {"weight", ref("widen")}},
            {{realSize ? "onset_states" : "hidden_states", DType::fp32, {1, kFrames, hidden}}});
    // The onset states took another name above, so that the sum can be called hidden_states and
    // the output name is the same for both sizes.
    if (realSize) {
        const std::string random = addRealSizeEncoder(model, "frames");
        model.op("add", {{"x", ref("onset_states")}, {"y", ref(random)}},
                 {{"hidden_states", DType::fp32, {1, kFrames, hidden}}});
    }
    model.output("hidden_states").write(bundle);
}

// The decoder stack for one step: the fed token's embedding through 8 layers of self-attention over
// the caches (each layer's new keys and values written into row `position_id`; layer 0's keys are the
// stand-in's own), cross-attention over the encoder frames and a feed-forward block, then 16,384
// logits. Names each layer's updated caches "<cache>_f32"; returns the logits' random share.
std::string addRealSizeDecoder(ModelWriter &model, std::int64_t logits, const std::string &selfMask,
                               const std::string &crossMask, const std::vector<std::string> &caches) {
    RealSizeLayers net(model, 12);
    const std::int64_t head = kDecoderWidth / kHeads;
    const Dims one{1, 1, kDecoderWidth};
    // One embedding row per logit, so a fed id must be below the logit count.
    const std::string table = net.weight(logits, kDecoderWidth);
    const std::string wq = net.weight(kDecoderWidth, kDecoderWidth), wk = net.weight(kDecoderWidth, kDecoderWidth),
                      wv = net.weight(kDecoderWidth, kDecoderWidth), wo = net.weight(kDecoderWidth, kDecoderWidth);
    // Cross-attention keys and values map from the encoder's width of 1280 to 1024, so
    // encoder_hidden_states must be kEncoderWidth wide here.
    const std::string cq = net.weight(kDecoderWidth, kDecoderWidth), ck = net.weight(kDecoderWidth, kEncoderWidth),
                      cv = net.weight(kDecoderWidth, kEncoderWidth), co = net.weight(kDecoderWidth, kDecoderWidth);
    const std::string up = net.weight(kDecoderFeedForward, kDecoderWidth),
                      down = net.weight(kDecoderWidth, kDecoderFeedForward);
    const std::string out = net.weight(logits, kDecoderWidth);

    model.op("reshape", {{"x", ref("input_id")}, {"shape", ints({1})}}, {{"rs_id", DType::int32, {1}}});
    const std::string row =
        net.apply("gather", {{"x", ref(table)}, {"indices", ref("rs_id")}, {"axis", i32(0)}}, {1, kDecoderWidth});
    std::string x = net.apply("reshape", {{"x", ref(row)}, {"shape", ints({1, 1, kDecoderWidth})}}, one);
    // Reads this_row, which writeDecoder defines, so its ops must be in the model before this
    // function is called. The column is 1 at the row of position_id and 0 elsewhere.
    const std::string slotColumn =
        net.apply("reshape", {{"x", ref("this_row")}, {"shape", ints({1, 1, kCacheSlots, 1})}}, {1, 1, kCacheSlots, 1});
    for (std::int64_t layer = 0; layer < kDecoderLayers; ++layer) {
        const std::string h = net.norm(x, kDecoderWidth, one);
        const std::string q = net.split(net.linear(h, wq, one), 1, kHeads, head);
        // Multiplying the new [1, 8, 1, 128] entry by the slot column spreads it over 108 rows and
        // zeroes all but the current one. The result is added to the cache, not swapped in, so the
        // row at position_id must still be zero in the incoming cache.
        const auto written = [&](const std::string &weightName, const std::string &cache) {
            const std::string fresh = net.split(net.linear(h, weightName, one), 1, kHeads, head);
            const std::string placed =
                net.apply("mul", {{"x", ref(slotColumn)}, {"y", ref(fresh)}}, {1, kHeads, kCacheSlots, head});
            model.op("add", {{"x", ref(cache)}, {"y", ref(placed)}},
                     {{cache + "_updated", DType::fp32, {1, kHeads, kCacheSlots, head}}});
            return cache + "_updated";
        };
        const std::string keys = layer == 0 ? std::string("keys_out") : written(wk, caches[2 * layer]);
        const std::string values = written(wv, caches[2 * layer + 1]);
        const std::string self = net.attend(q, keys, values, selfMask, {1, kHeads, 1, head});
        x = net.add(x, net.linear(net.merge(self, 1, kHeads, head), wo, one), one);

        const std::string hc = net.norm(x, kDecoderWidth, one);
        const std::string qc = net.split(net.linear(hc, cq, one), 1, kHeads, head);
        const Dims frames{1, kFrames, kDecoderWidth};
        // The encoder frames' keys and values are computed again in each layer of each step, as
        // the model's caches hold self-attention entries alone. This is the largest part of a
        // step's cost.
        const std::string kc = net.split(net.linear("encoder_hidden_states", ck, frames), kFrames, kHeads, head);
        const std::string vc = net.split(net.linear("encoder_hidden_states", cv, frames), kFrames, kHeads, head);
        const std::string cross = net.attend(qc, kc, vc, crossMask, {1, kHeads, 1, head});
        x = net.add(x, net.linear(net.merge(cross, 1, kHeads, head), co, one), one);
        x = net.add(
            x, net.feedForward(net.norm(x, kDecoderWidth, one), up, down, 1, kDecoderWidth, kDecoderFeedForward), one);
    }
    const std::string scores = net.linear(net.norm(x, kDecoderWidth, one), out, {1, 1, logits});
    // Here the share starts at logit 0, so no score is left untouched. The choice of token holds
    // as long as the share stays small against the 5 points between a word, the end token and a
    // word without an onset.
    return net.smallShare(scores, 0, logits, {1, 1, logits});
}

// Both variants: `cacheType` for caches and masks, and a fixed or growing self mask.
void writeDecoder(const std::filesystem::path &bundle, const CohereStandInShape &shape, DType cacheType,
                  bool staticSelfMask) {
    // The network keeps no state between calls. What has been said lives in k_cache_0, so a caller
    // must feed k_cache_0_out back as the next step's k_cache_0 and move position_id on by one.
    const std::int64_t hidden = shape.encoderHidden;
    const std::int64_t logits = shape.logits;
    const Dims cache{1, kHeads, kCacheSlots, kHeadDim};
    const bool half = cacheType == DType::fp16;
    ModelWriter model;
    model.input("input_id", DType::int32, {1, 1})
        .input("position_id", DType::int32, {1, 1})
        .input("encoder_hidden_states", DType::fp32, {1, kFrames, hidden})
        .input("cross_attention_mask", cacheType, {1, 1, 1, kFrames});
    // The fixed mask spans all 108 slots and can close single rows, while the growing one has 1 to
    // 108 columns. The counting below treats the two differently for that reason.
    if (staticSelfMask)
        model.input("attention_mask", cacheType, {1, 1, 1, kCacheSlots});
    else
        model.rangeInput("attention_mask", cacheType, {1, 1, 1, 1}, {{1, 1}, {1, 1}, {1, 1}, {1, kCacheSlots}});
    for (int layer = 0; layer < 8; ++layer)
        for (const char *kind : {"k", "v"})
            model.input(std::string(kind) + "_cache_" + std::to_string(layer), cacheType, cache);

    // Working copies in Float32.
    const auto toFloat = [&](const std::string &name, const Dims &dims) {
        // Adds a cast op and a new name when the type is Float16, and otherwise hands back the
        // name itself. Call it once per input, as a second call would define the same "_f32" name
        // again.
        if (!half)
            return name;
        model.op("cast", {{"x", ref(name)}, {"dtype", str("fp32")}}, {{name + "_f32", DType::fp32, dims}});
        return name + "_f32";
    };
    const std::string keys = toFloat("k_cache_0", cache);
    const std::string cross = toFloat("cross_attention_mask", {1, 1, 1, kFrames});

    // The fed token goes into row `position_id`, channel 0, of every head's keys.
    std::vector<float> slotIndex(kCacheSlots);
    // Row numbers from which the ops below build a one-hot row as relu(1 - |r - position|). For
    // position 12, row 12 gives 1, while rows 11 and 13 give 0. A position outside 0 to 107
    // matches no row, so the token would not be stored.
    for (std::int64_t r = 0; r < kCacheSlots; ++r)
        slotIndex[static_cast<std::size_t>(r)] = static_cast<float>(r);
    std::vector<float> channelZero(kHeadDim, 0.0F);
    channelZero[0] = 1.0F;
    model.op("cast", {{"x", ref("position_id")}, {"dtype", str("fp32")}}, {{"position", DType::fp32, {1, 1}}})
        .op("cast", {{"x", ref("input_id")}, {"dtype", str("fp32")}}, {{"token", DType::fp32, {1, 1}}})
        .constant("slot_index", DType::fp32, {1, kCacheSlots}, slotIndex)
        .op("sub", {{"x", ref("slot_index")}, {"y", ref("position")}},
            {{"from_position", DType::fp32, {1, kCacheSlots}}})
        .op("abs", {{"x", ref("from_position")}}, {{"distance", DType::fp32, {1, kCacheSlots}}})
        .op("sub", {{"x", f32(1.0F)}, {"y", ref("distance")}}, {{"nearness", DType::fp32, {1, kCacheSlots}}})
        .op("relu", {{"x", ref("nearness")}}, {{"this_row", DType::fp32, {1, kCacheSlots}}})
        .op("mul", {{"x", ref("this_row")}, {"y", ref("token")}}, {{"token_row", DType::fp32, {1, kCacheSlots}}})
        .op("reshape", {{"x", ref("token_row")}, {"shape", ints({1, 1, kCacheSlots, 1})}},
            {{"token_column", DType::fp32, {1, 1, kCacheSlots, 1}}})
        .constant("channel_zero", DType::fp32, {1, 1, 1, kHeadDim}, channelZero)
        .op("mul", {{"x", ref("token_column")}, {"y", ref("channel_zero")}},
            {{"written", DType::fp32, {1, 1, kCacheSlots, kHeadDim}}})
        .op("add", {{"x", ref(keys)}, {"y", ref("written")}}, {{"keys_out", DType::fp32, cache}});
    // Later ops keep reading the Float32 keys_out; the cache output is a separate copy in the
    // caller's type. Float16 rounds large ids (from 8192 on, to multiples of 8), which does no
    // harm because the count asks just whether a row is nonzero.
    if (half)
        model.op("cast", {{"x", ref("keys_out")}, {"dtype", str("fp16")}}, {{"k_cache_0_out", DType::fp16, cache}});
    else
        model.op("identity", {{"x", ref("keys_out")}}, {{"k_cache_0_out", DType::fp32, cache}});

    // Words said so far: rows past the prompt holding a token, among the rows the self mask shows.
    std::vector<float> pastPrompt(kCacheSlots, 0.0F);
    // The prompt must fill rows 0 to 9 exactly. Feeding its last token at position 9 leaves the
    // count at 0 and asks for the first word; feeding that word at position 10 makes the count 1
    // and asks for the second.
    for (std::int64_t r = kPromptLength; r < kCacheSlots; ++r)
        pastPrompt[static_cast<std::size_t>(r)] = 1.0F;
    // Head 0, channel 0 holds the stored ids, and clipping to 0 … 1 turns them into used flags. Id
    // 0 looks like an empty row and is not counted, whereas any other token past the prompt is,
    // whether or not it is a tone word.
    model
        .op("slice_by_index",
            {{"x", ref("keys_out")}, {"begin", ints({0, 0, 0, 0})}, {"end", ints({1, 1, kCacheSlots, 1})}},
            {{"row_tokens", DType::fp32, {1, 1, kCacheSlots, 1}}})
        .op("reshape", {{"x", ref("row_tokens")}, {"shape", ints({1, kCacheSlots})}},
            {{"row_token", DType::fp32, {1, kCacheSlots}}})
        .op("clip", {{"x", ref("row_token")}, {"alpha", f32(0.0F)}, {"beta", f32(1.0F)}},
            {{"row_used", DType::fp32, {1, kCacheSlots}}});
    std::string counted = "row_used";
    std::string selfMask; // Float32 [1, 1, 1, 108]
    // With the fixed mask, rows it closes drop out of the count. The current row must therefore be
    // open, or the token just fed is missed and its word comes again.
    if (staticSelfMask) {
        const std::string self = toFloat("attention_mask", {1, 1, 1, kCacheSlots});
        selfMask = self;
        model
            .op("reshape", {{"x", ref(self)}, {"shape", ints({1, kCacheSlots})}},
                {{"self_mask", DType::fp32, {1, kCacheSlots}}})
            .op("mul", {{"x", ref("self_mask")}, {"y", f32(-1.0F / kMasked)}},
                {{"self_shift", DType::fp32, {1, kCacheSlots}}})
            .op("add", {{"x", ref("self_shift")}, {"y", f32(1.0F)}}, {{"self_open", DType::fp32, {1, kCacheSlots}}})
            .op("mul", {{"x", ref("row_used")}, {"y", ref("self_open")}},
                {{"row_seen", DType::fp32, {1, kCacheSlots}}});
        counted = "row_seen";
    }
    model.constant("past_prompt", DType::fp32, {1, kCacheSlots}, pastPrompt)
        .op("mul", {{"x", ref(counted)}, {"y", ref("past_prompt")}}, {{"said_rows", DType::fp32, {1, kCacheSlots}}})
        .op("reduce_sum", {{"x", ref("said_rows")}, {"axes", ints({1})}, {"keep_dims", boolean(true)}},
            {{"said_so_far", DType::fp32, {1, 1}}});
    std::string said = "said_so_far";
    // A single -10000 in the mask makes the wanted onset number hugely negative, so no frame
    // matches and the end token is scored: a wrong mask shows up in the text.
    if (!staticSelfMask) {
        // The growing mask is all zeros; anything else shifts the count.
        const std::string self = toFloat("attention_mask", {1, 1, 1, -1});
        model
            .op("reduce_sum", {{"x", ref(self)}, {"axes", ints({1, 2, 3})}, {"keep_dims", boolean(false)}},
                {{"self_sum", DType::fp32, {1}}})
            .op("add", {{"x", ref("said_so_far")}, {"y", ref("self_sum")}}, {{"said_checked", DType::fp32, {1, 1}}});
        said = "said_checked";
    }

    // The (said + 1)-th onset among the frames the cross mask leaves open.
    std::vector<float> pickSlots(static_cast<std::size_t>(kSlotsUsed * hidden), 0.0F);
    for (std::int64_t k = 0; k < kSlotsUsed; ++k)
        pickSlots[static_cast<std::size_t>(k * hidden + k)] = 1.0F;
    std::vector<float> toScores(static_cast<std::size_t>(logits * kSlotsUsed), 0.0F);
    std::vector<float> bias(static_cast<std::size_t>(logits), kOffScore);
    const auto &words = toneWords();
    // Column k is the onset channel of word k, and its token's row gets the weight. A word's bias
    // of 0 gives it 10 when its onset is chosen and 0 otherwise; ids that belong to no word stay
    // at -10.
    for (std::size_t k = 0; k < words.size(); ++k) {
        toScores[static_cast<std::size_t>(words[k].token * kSlotsUsed) + k] = kWordScore;
        bias[static_cast<std::size_t>(words[k].token)] = 0.0F;
    }
    // Has no weight in any column, so the end token scores a constant 5: below a chosen word's 10,
    // above the 0 of the words when no onset is left.
    bias[kEosToken] = kEndScore;
    const Dims frameRow{1, kFrames};
    // Example: onsets at frames 20, 60 and 90 with one word said, so number 2 is wanted. The
    // running sum is 1 from frame 20, 2 from 60 and 3 from 90, and is_wanted is 1 over frames 60
    // to 89. Multiplying by the onsets again leaves frame 60 alone, whose channels then name the
    // word. Closed frames are zeroed before the sum, so their onsets take no number.
    model.constant("pick_slots", DType::fp32, {kSlotsUsed, hidden}, pickSlots)
        .op("linear", {{"x", ref("encoder_hidden_states")}, {"weight", ref("pick_slots")}},
            {{"onsets", DType::fp32, {1, kFrames, kSlotsUsed}}})
        .op("reduce_sum", {{"x", ref("onsets")}, {"axes", ints({2})}, {"keep_dims", boolean(false)}},
            {{"onset", DType::fp32, frameRow}})
        .op("reshape", {{"x", ref(cross)}, {"shape", ints({1, kFrames})}}, {{"cross_row", DType::fp32, frameRow}})
        .op("mul", {{"x", ref("cross_row")}, {"y", f32(-1.0F / kMasked)}}, {{"cross_shift", DType::fp32, frameRow}})
        .op("add", {{"x", ref("cross_shift")}, {"y", f32(1.0F)}}, {{"open", DType::fp32, frameRow}})
        .op("mul", {{"x", ref("onset")}, {"y", ref("open")}}, {{"open_onset", DType::fp32, frameRow}})
        .op("cumsum", {{"x", ref("open_onset")}, {"axis", i32(1)}}, {{"onset_number", DType::fp32, frameRow}})
        .op("add", {{"x", ref(said)}, {"y", f32(1.0F)}}, {{"wanted", DType::fp32, {1, 1}}})
        .op("sub", {{"x", ref("onset_number")}, {"y", ref("wanted")}}, {{"number_off", DType::fp32, frameRow}})
        .op("abs", {{"x", ref("number_off")}}, {{"number_distance", DType::fp32, frameRow}})
        .op("sub", {{"x", f32(1.0F)}, {"y", ref("number_distance")}}, {{"number_near", DType::fp32, frameRow}})
        .op("relu", {{"x", ref("number_near")}}, {{"is_wanted", DType::fp32, frameRow}})
        .op("mul", {{"x", ref("is_wanted")}, {"y", ref("open_onset")}}, {{"chosen_frame", DType::fp32, frameRow}})
        .op("reshape", {{"x", ref("chosen_frame")}, {"shape", ints({1, 1, kFrames})}},
            {{"chosen_column", DType::fp32, {1, 1, kFrames}}})
        .op("matmul", {{"x", ref("chosen_column")}, {"y", ref("onsets")}},
            {{"next_word", DType::fp32, {1, 1, kSlotsUsed}}})
        .constant("to_scores", DType::fp32, {logits, kSlotsUsed}, toScores)
        .constant("score_bias", DType::fp32, {logits}, bias)
        .op("linear", {{"x", ref("next_word")}, {"weight", ref("to_scores")}, {"bias", ref("score_bias")}},
            {{shape.realSize ? "standin_logits" : "logits", DType::fp32, {1, 1, logits}}});

    std::vector<std::string> caches;
    for (int layer = 0; layer < 8; ++layer)
        for (const char *kind : {"k", "v"})
            caches.push_back(std::string(kind) + "_cache_" + std::to_string(layer));
    if (!shape.realSize) {
        // Every other cache passes through unchanged.
        for (const auto &name : caches)
            if (name != "k_cache_0")
                model.op("identity", {{"x", ref(name)}}, {{name + "_out", cacheType, cache}});
    } else {
        // Row minus position, clipped to 0 … 1, is 1 for later rows: at position 10, rows 11 to
        // 107 get -10000 and rows 0 to 10 stay open.
        if (!staticSelfMask) {
            // The growing mask cannot cover the 108 slots: slots past the position are closed here.
            model
                .op("clip", {{"x", ref("from_position")}, {"alpha", f32(0.0F)}, {"beta", f32(1.0F)}},
                    {{"later_slot", DType::fp32, {1, kCacheSlots}}})
                .op("mul", {{"x", ref("later_slot")}, {"y", f32(kMasked)}},
                    {{"later_masked", DType::fp32, {1, kCacheSlots}}})
                .op("reshape", {{"x", ref("later_masked")}, {"shape", ints({1, 1, 1, kCacheSlots})}},
                    {{"slot_mask", DType::fp32, {1, 1, 1, kCacheSlots}}});
            selfMask = "slot_mask";
        }
        // The first entry just keeps the indices aligned, as layer 0 takes its keys from keys_out.
        // The loop starts at 1 because k_cache_0 has already been through toFloat.
        std::vector<std::string> working{keys};
        for (std::size_t i = 1; i < caches.size(); ++i)
            working.push_back(toFloat(caches[i], cache));
        const std::string random = addRealSizeDecoder(model, logits, selfMask, cross, working);
        model.op("add", {{"x", ref("standin_logits")}, {"y", ref(random)}}, {{"logits", DType::fp32, {1, 1, logits}}});
        // Starts at 1 as well: k_cache_0_out was written above, in both sizes.
        for (std::size_t i = 1; i < caches.size(); ++i) {
            const std::string updated = working[i] + "_updated";
            if (half)
                model.op("cast", {{"x", ref(updated)}, {"dtype", str("fp16")}},
                         {{caches[i] + "_out", DType::fp16, cache}});
            else
                model.op("identity", {{"x", ref(updated)}}, {{caches[i] + "_out", DType::fp32, cache}});
        }
    }
    model.output("logits");
    for (const auto &name : caches)
        model.output(name + "_out");
    model.write(bundle);
}

} // namespace

// The words "si" and "ut" stand for single bytes, the lead and the continuation byte of one
// two-byte UTF-8 character, so they are joined without a space. Said in that order they give one
// character; either one alone leaves text that is not valid UTF-8. Other words get a space before
// them unless the text is still empty.
std::string cohereStandInText(const std::vector<std::string> &spoken) {
    std::string text;
    for (const auto &word : spoken) {
        if (word == "si")
            text += "\xC3";
        else if (word == "ut")
            text += "\xA9";
        else
            text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// The two decoders differ in interface: the first takes Float32 caches and a growing self mask,
// the second Float16 caches and a fixed 108-slot mask. Both come from the same shape as the
// encoder, so their hidden sizes agree.
void writeCohereRepository(const std::filesystem::path &folder, const CohereStandInShape &shape) {
    std::filesystem::create_directories(folder);
    writeEncoder(folder / "cohere_encoder.mlmodelc", shape);
    writeDecoder(folder / "cohere_decoder_cache_external.mlmodelc", shape, DType::fp32, false);
    writeDecoder(folder / "cohere_decoder_cache_external_v2.mlmodelc", shape, DType::fp16, true);

    nlohmann::json vocabulary = nlohmann::json::object();
    const char *controls[] = {"<unk>", "<|nospeech|>", "<pad>", "<|endoftext|>", "<|startoftranscript|>", "<|pnc|>"};
    // The array index is the token id, so "<|endoftext|>" must stay at index 3 to match kEosToken.
    for (int id = 0; id < 6; ++id)
        vocabulary[std::to_string(id)] = controls[id];
    vocabulary["13764"] = "<|wordboundary|>";
    // The U+2581 mark stands for the space before a word. The two byte pieces go without it, which
    // is why cohereStandInText adds no space for them.
    for (const auto &word : toneWords()) {
        std::string piece = "\u2581" + word.word;
        if (word.word == "si")
            piece = "<0xC3>";
        else if (word.word == "ut")
            piece = "<0xA9>";
        vocabulary[std::to_string(word.token)] = piece;
    }
    std::ofstream(folder / "vocab.json") << vocabulary.dump();
}

double cohereEncoderFlops(const CohereStandInShape &shape) {
    const double standIn = 2.0 * kFrames * (kMelBins * kSlotsUsed + kSlotsUsed * shape.encoderHidden);
    if (!shape.realSize)
        return standIn;
    const double w = kEncoderWidth, t = kFrames;
    // Four width-by-width projections and two feed-forward ones per frame, then 2 * t * t * w each
    // for the attention scores and for the weighted sum of the values. That makes about 18.2
    // billion per layer and 874 billion for the 48 layers.
    const double perLayer = 2.0 * t * (4.0 * w * w + 2.0 * w * kEncoderFeedForward) + 4.0 * t * t * w;
    return standIn + 2.0 * t * kMelBins * w + kEncoderLayers * perLayer;
}

// Covers one decoder step, that is one fed token, so the cost of a text grows with its number of
// tokens, prompt included.
double cohereDecoderFlops(const CohereStandInShape &shape) {
    const double standIn =
        2.0 * (kFrames * shape.encoderHidden * kSlotsUsed + kFrames * kSlotsUsed + kSlotsUsed * shape.logits);
    if (!shape.realSize)
        return standIn;
    const double w = kDecoderWidth, t = kFrames;
    const double self = 2.0 * 4.0 * w * w + 4.0 * kCacheSlots * w;
    // The query and output projections handle one token, but the key and value projections run
    // over all 438 frames: about 2.3 billion operations per layer, against some 9 million for
    // self-attention.
    const double cross = 2.0 * 2.0 * w * w + 2.0 * 2.0 * t * kEncoderWidth * w + 4.0 * t * w;
    const double feedForward = 2.0 * 2.0 * w * kDecoderFeedForward;
    return standIn + kDecoderLayers * (self + cross + feedForward) + 2.0 * w * shape.logits;
}

} // namespace sonvale::standins::asr
