/*
 * Assembles two option chooser networks operation by operation and writes them out. The small one
 * compares byte counts with fixed arithmetic, so its choice can be worked out by hand; the large
 * one runs random weights over the same input shapes. For the small one, build makes the graph and
 * two thin writers store it as a folder or a package. Both networks end in the same masking: a
 * penalty on padded slots, a softmax, then a product with the mask.
 */
#include "quorvel-standins/QuorvelStandIns.hpp"

#include "diarizer-standins/RealSizeModels.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "platform/ml/writer/PackageWriter.hpp"

namespace sonvale::standins {
namespace {

using namespace platform::ml::writer;

// These three sizes set the input shapes of both networks and, through kPositions, the row count
// and operation count of the large one. Changing one of them changes all of these together.
constexpr std::int64_t kContextBytes = 224;
constexpr std::int64_t kOptions = 32;
constexpr std::int64_t kOptionBytes = 96;
// Pushes padded slots out of the softmax; their share underflows to zero long before this.
constexpr float kPaddedPenalty = 1e4F;

// Float count of the non-padding identifiers of `ids` along `axis`.
void countBytes(ModelWriter &model, const std::string &ids, const Dims &shape, std::int64_t axis,
                const std::string &count, const Dims &countShape) {
    // The intermediate names start with the input's own name, so two calls on one model do not
    // clash. Identifier 0 is the padding. The context is summed along axis 1 and keeps that axis,
    // giving [1, 1], which broadcasts against the 32 options; the options are summed along axis 2
    // and drop it, giving [1, 32].
    model.op("not_equal", {{"x", ref(ids)}, {"y", i32(0)}}, {{ids + "_live", DType::boolean, shape}})
        .op("cast", {{"x", ref(ids + "_live")}, {"dtype", str("fp32")}}, {{ids + "_ones", DType::fp32, shape}})
        .op("reduce_sum", {{"x", ref(ids + "_ones")}, {"axes", ints({axis})}, {"keep_dims", boolean(axis == 1)}},
            {{count, DType::fp32, countShape}});
}

// Returns the finished graph without writing it, so the callers choose the format. The operations
// are linked by tensor names: each branch on the variant must define the same result names,
// because later operations and the outputs refer to them.
ModelWriter build(QuorvelVariant variant) {
    const Dims scores{1, kOptions};
    const bool floatContext = variant == QuorvelVariant::floatContext;
    ModelWriter model;
    model.input("context_ids", floatContext ? DType::fp32 : DType::int32, {1, kContextBytes})
        .input("option_ids", DType::int32, {1, kOptions, kOptionBytes})
        .input("option_mask", DType::int32, {1, kOptions});
    // No operation reads this input, so the scores are those of the contract variant and just the
    // interface differs.
    if (variant == QuorvelVariant::fourthInput)
        model.input("option_count", DType::int32, {1});

    // countBytes compares with an int32 zero, so a float context needs its own chain with a float
    // zero. Both branches end in "context_bytes" of shape [1, 1], and the rest of the graph does
    // not depend on which one ran.
    if (floatContext)
        model
            .op("not_equal", {{"x", ref("context_ids")}, {"y", f32(0)}},
                {{"context_live", DType::boolean, {1, kContextBytes}}})
            .op("cast", {{"x", ref("context_live")}, {"dtype", str("fp32")}},
                {{"context_ones", DType::fp32, {1, kContextBytes}}})
            .op("reduce_sum", {{"x", ref("context_ones")}, {"axes", ints({1})}, {"keep_dims", boolean(true)}},
                {{"context_bytes", DType::fp32, {1, 1}}});
    else
        countBytes(model, "context_ids", {1, kContextBytes}, 1, "context_bytes", {1, 1});
    // A slot that is padding throughout counts 0 bytes here; the mask, not the count, is what
    // takes it out of the choice.
    countBytes(model, "option_ids", {1, kOptions, kOptionBytes}, 2, "option_bytes", scores);

    // With a context of 10 bytes and two live options of 10 and 12, closeness is 0 and -2 and the
    // shares are about 0.88 and 0.12. "dead" is 0 for a live slot and -1 for a padded one, so the
    // penalty is 0 or -10000. The last product turns padded shares into exact zeros. If the mask
    // is all zeros, the softmax still yields shares, but that product makes all the probabilities
    // zero.
    model.op("sub", {{"x", ref("option_bytes")}, {"y", ref("context_bytes")}}, {{"distance", DType::fp32, scores}})
        .op("abs", {{"x", ref("distance")}}, {{"gap", DType::fp32, scores}})
        .op("mul", {{"x", ref("gap")}, {"y", f32(-1)}}, {{"closeness", DType::fp32, scores}})
        .op("cast", {{"x", ref("option_mask")}, {"dtype", str("fp32")}}, {{"live", DType::fp32, scores}})
        .op("sub", {{"x", ref("live")}, {"y", f32(1)}}, {{"dead", DType::fp32, scores}})
        .op("mul", {{"x", ref("dead")}, {"y", f32(kPaddedPenalty)}}, {{"penalty", DType::fp32, scores}})
        .op("add", {{"x", ref("closeness")}, {"y", ref("penalty")}}, {{"masked", DType::fp32, scores}})
        .op("softmax", {{"x", ref("masked")}, {"axis", i32(-1)}}, {{"shares", DType::fp32, scores}})
        .op("mul", {{"x", ref("shares")}, {"y", ref("live")}}, {{"live_shares", DType::fp32, scores}});

    // live - 2 is -1 or -2, so the division by zero gives minus infinity and not an undefined 0 /
    // 0. Infinity times 0 is then NaN, and adding it spoils the logit of live and padded slots
    // alike. The probabilities come from the earlier shares and stay finite.
    if (variant == QuorvelVariant::nanLogits)
        model.op("sub", {{"x", ref("live")}, {"y", f32(2)}}, {{"negative", DType::fp32, scores}})
            .op("real_div", {{"x", ref("negative")}, {"y", f32(0)}}, {{"infinite", DType::fp32, scores}})
            .op("mul", {{"x", ref("infinite")}, {"y", f32(0)}}, {{"not_a_number", DType::fp32, scores}})
            .op("add", {{"x", ref("closeness")}, {"y", ref("not_a_number")}}, {{"logits", DType::fp32, scores}});
    else
        model.op("identity", {{"x", ref("closeness")}}, {{"logits", DType::fp32, scores}});

    // dead × -0.01 is 0.01 in a padded slot and 0 in a live one. The live shares already sum to 1,
    // so with 4 live options the 28 padded slots raise the total to about 1.28.
    if (variant == QuorvelVariant::paddedMass)
        model.op("mul", {{"x", ref("dead")}, {"y", f32(-0.01F)}}, {{"leak", DType::fp32, scores}})
            .op("add", {{"x", ref("live_shares")}, {"y", ref("leak")}}, {{"probabilities", DType::fp32, scores}});
    else
        model.op("identity", {{"x", ref("live_shares")}}, {{"probabilities", DType::fp32, scores}});

    model.output("logits").output("probabilities");
    return model;
}

constexpr std::int64_t kWidth = 256;
constexpr std::int64_t kHidden = 2048;
constexpr std::int64_t kBlocks = 2;
// 224 + 32 × 96 = 3296 rows, one per byte position, padded positions included.
constexpr std::int64_t kPositions = kContextBytes + kOptions * kOptionBytes;

} // namespace

// Counts the matrix products alone: two per block over 3296 rows, and the head over 32 options.
// That is about 13.82 billion for the blocks plus 4.2 million for the head. Biases, activations,
// pooling and softmax are left out, so a change to the layers below has to be repeated here.
double realSizeQuorvelFlops() {
    const double blocks = 2.0 * kPositions * (2.0 * kWidth * kHidden) * kBlocks;
    const double head = 2.0 * kOptions * kWidth * kWidth;
    return blocks + head;
}

// The count covers weights and biases: 65,792 for the embedding, 1,050,880 for each of the two
// blocks and 65,792 for the head, 2,233,344 in all.
std::int64_t writeRealSizeQuorvelModel(const std::filesystem::path &folder, std::uint32_t seed) {
    RandomWeights random(seed);
    std::int64_t parameters = 0;
    ModelWriter model;
    // Adds a weight tensor and its size to the total in one step, so a constant added to the model
    // directly would be missing from the returned count.
    const auto constant = [&](const std::string &name, const Dims &shape, std::int64_t fanIn) {
        std::int64_t count = 1;
        for (auto d : shape)
            count *= d;
        parameters += count;
        model.constant(name, DType::fp32, shape, random.uniform(static_cast<std::size_t>(count), fanIn));
    };
    const Dims rows{kPositions, kWidth};
    model.input("context_ids", DType::int32, {1, kContextBytes})
        .input("option_ids", DType::int32, {1, kOptions, kOptionBytes})
        .input("option_mask", DType::int32, {1, kOptions});
    // 257 rows cover identifiers 0 to 256. Padding is looked up like any other identifier.
    constant("embedding", {257, kWidth}, kWidth);
    // The context comes first and the options follow in order, so byte j of option k is row 224 +
    // 96k + j; option 1 starts at row 320. The split after the blocks relies on this order.
    model
        .op("reshape", {{"x", ref("context_ids")}, {"shape", ints({kContextBytes})}},
            {{"context_flat", DType::int32, {kContextBytes}}})
        .op("reshape", {{"x", ref("option_ids")}, {"shape", ints({kOptions * kOptionBytes})}},
            {{"options_flat", DType::int32, {kOptions * kOptionBytes}}})
        .op("concat",
            {{"values", tuple({"context_flat", "options_flat"})}, {"axis", i32(0)}, {"interleave", boolean(false)}},
            {{"ids", DType::int32, {kPositions}}})
        .op("gather", {{"x", ref("embedding")}, {"indices", ref("ids")}, {"axis", i32(0)}},
            {{"h0", DType::fp32, rows}});
    std::string h = "h0";
    // Each block widens the rows to 2048 values, applies relu and narrows them back to 256, which
    // the residual addition needs. `h` holds the name of the latest result, so the next block and
    // the head read the right tensor.
    for (std::int64_t b = 0; b < kBlocks; ++b) {
        const auto n = std::to_string(b);
        constant("up_w" + n, {kHidden, kWidth}, kWidth);
        constant("up_b" + n, {kHidden}, kWidth);
        constant("down_w" + n, {kWidth, kHidden}, kHidden);
        constant("down_b" + n, {kWidth}, kHidden);
        model
            .op("linear", {{"x", ref(h)}, {"weight", ref("up_w" + n)}, {"bias", ref("up_b" + n)}},
                {{"up" + n, DType::fp32, {kPositions, kHidden}}})
            .op("relu", {{"x", ref("up" + n)}}, {{"act" + n, DType::fp32, {kPositions, kHidden}}})
            .op("linear", {{"x", ref("act" + n)}, {"weight", ref("down_w" + n)}, {"bias", ref("down_b" + n)}},
                {{"down" + n, DType::fp32, rows}})
            .op("add", {{"x", ref(h)}, {"y", ref("down" + n)}}, {{"h" + std::to_string(b + 1), DType::fp32, rows}});
        h = "h" + std::to_string(b + 1);
    }
    constant("head_w", {kWidth, kWidth}, kWidth);
    constant("head_b", {kWidth}, kWidth);
    const Dims scores{1, kOptions};
    // Undoes the concatenation, then averages each text over its full length, padding included.
    // The context mean keeps its first axis, so [1, 256] multiplies each of the 32 option rows;
    // summing those products gives one score per option. The logits leave unmasked, and the
    // penalty affects the probabilities alone.
    model
        .op("split", {{"x", ref(h)}, {"split_sizes", ints({kContextBytes, kOptions * kOptionBytes})}, {"axis", i32(0)}},
            {{"context_rows", DType::fp32, {kContextBytes, kWidth}},
             {"option_rows", DType::fp32, {kOptions * kOptionBytes, kWidth}}})
        .op("reduce_mean", {{"x", ref("context_rows")}, {"axes", ints({0})}, {"keep_dims", boolean(true)}},
            {{"context_vector", DType::fp32, {1, kWidth}}})
        .op("reshape", {{"x", ref("option_rows")}, {"shape", ints({kOptions, kOptionBytes, kWidth})}},
            {{"option_grid", DType::fp32, {kOptions, kOptionBytes, kWidth}}})
        .op("reduce_mean", {{"x", ref("option_grid")}, {"axes", ints({1})}, {"keep_dims", boolean(false)}},
            {{"option_vectors", DType::fp32, {kOptions, kWidth}}})
        .op("linear", {{"x", ref("option_vectors")}, {"weight", ref("head_w")}, {"bias", ref("head_b")}},
            {{"option_keys", DType::fp32, {kOptions, kWidth}}})
        .op("mul", {{"x", ref("option_keys")}, {"y", ref("context_vector")}},
            {{"products", DType::fp32, {kOptions, kWidth}}})
        .op("reduce_sum", {{"x", ref("products")}, {"axes", ints({1})}, {"keep_dims", boolean(false)}},
            {{"raw_scores", DType::fp32, {kOptions}}})
        .op("reshape", {{"x", ref("raw_scores")}, {"shape", ints(scores)}}, {{"logits", DType::fp32, scores}})
        .op("cast", {{"x", ref("option_mask")}, {"dtype", str("fp32")}}, {{"live", DType::fp32, scores}})
        .op("sub", {{"x", ref("live")}, {"y", f32(1)}}, {{"dead", DType::fp32, scores}})
        .op("mul", {{"x", ref("dead")}, {"y", f32(kPaddedPenalty)}}, {{"penalty", DType::fp32, scores}})
        .op("add", {{"x", ref("logits")}, {"y", ref("penalty")}}, {{"masked", DType::fp32, scores}})
        .op("softmax", {{"x", ref("masked")}, {"axis", i32(-1)}}, {{"shares", DType::fp32, scores}})
        .op("mul", {{"x", ref("shares")}, {"y", ref("live")}}, {{"probabilities", DType::fp32, scores}})
        .output("logits")
        .output("probabilities")
        .write(folder);
    return parameters;
}

void writeQuorvelModel(const std::filesystem::path &folder, QuorvelVariant variant) {
    build(variant).write(folder);
}

void writeQuorvelPackage(const std::filesystem::path &folder, QuorvelVariant variant) {
    writePackage(build(variant), folder);
}

} // namespace sonvale::standins
