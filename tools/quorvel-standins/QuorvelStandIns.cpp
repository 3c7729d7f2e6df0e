#include "quorvel-standins/QuorvelStandIns.hpp"

#include "platform/ml/writer/ModelWriter.hpp"
#include "platform/ml/writer/PackageWriter.hpp"

namespace sonvale::standins {
namespace {

using namespace platform::ml::writer;

constexpr std::int64_t kContextBytes = 224;
constexpr std::int64_t kOptions = 32;
constexpr std::int64_t kOptionBytes = 96;
// Pushes padded slots out of the softmax; their share underflows to zero long before this.
constexpr float kPaddedPenalty = 1e4F;

// Float count of the non-padding identifiers of `ids` along `axis`.
void countBytes(ModelWriter &model, const std::string &ids, const Dims &shape, std::int64_t axis,
                const std::string &count, const Dims &countShape) {
    model.op("not_equal", {{"x", ref(ids)}, {"y", i32(0)}}, {{ids + "_live", DType::boolean, shape}})
        .op("cast", {{"x", ref(ids + "_live")}, {"dtype", str("fp32")}}, {{ids + "_ones", DType::fp32, shape}})
        .op("reduce_sum", {{"x", ref(ids + "_ones")}, {"axes", ints({axis})}, {"keep_dims", boolean(axis == 1)}},
            {{count, DType::fp32, countShape}});
}

ModelWriter build(QuorvelVariant variant) {
    const Dims scores{1, kOptions};
    const bool floatContext = variant == QuorvelVariant::floatContext;
    ModelWriter model;
    model.input("context_ids", floatContext ? DType::fp32 : DType::int32, {1, kContextBytes})
        .input("option_ids", DType::int32, {1, kOptions, kOptionBytes})
        .input("option_mask", DType::int32, {1, kOptions});
    if (variant == QuorvelVariant::fourthInput)
        model.input("option_count", DType::int32, {1});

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
    countBytes(model, "option_ids", {1, kOptions, kOptionBytes}, 2, "option_bytes", scores);

    model.op("sub", {{"x", ref("option_bytes")}, {"y", ref("context_bytes")}}, {{"distance", DType::fp32, scores}})
        .op("abs", {{"x", ref("distance")}}, {{"gap", DType::fp32, scores}})
        .op("mul", {{"x", ref("gap")}, {"y", f32(-1)}}, {{"closeness", DType::fp32, scores}})
        .op("cast", {{"x", ref("option_mask")}, {"dtype", str("fp32")}}, {{"live", DType::fp32, scores}})
        .op("sub", {{"x", ref("live")}, {"y", f32(1)}}, {{"dead", DType::fp32, scores}})
        .op("mul", {{"x", ref("dead")}, {"y", f32(kPaddedPenalty)}}, {{"penalty", DType::fp32, scores}})
        .op("add", {{"x", ref("closeness")}, {"y", ref("penalty")}}, {{"masked", DType::fp32, scores}})
        .op("softmax", {{"x", ref("masked")}, {"axis", i32(-1)}}, {{"shares", DType::fp32, scores}})
        .op("mul", {{"x", ref("shares")}, {"y", ref("live")}}, {{"live_shares", DType::fp32, scores}});

    if (variant == QuorvelVariant::nanLogits)
        model.op("sub", {{"x", ref("live")}, {"y", f32(2)}}, {{"negative", DType::fp32, scores}})
            .op("real_div", {{"x", ref("negative")}, {"y", f32(0)}}, {{"infinite", DType::fp32, scores}})
            .op("mul", {{"x", ref("infinite")}, {"y", f32(0)}}, {{"not_a_number", DType::fp32, scores}})
            .op("add", {{"x", ref("closeness")}, {"y", ref("not_a_number")}}, {{"logits", DType::fp32, scores}});
    else
        model.op("identity", {{"x", ref("closeness")}}, {{"logits", DType::fp32, scores}});

    if (variant == QuorvelVariant::paddedMass)
        model.op("mul", {{"x", ref("dead")}, {"y", f32(-0.01F)}}, {{"leak", DType::fp32, scores}})
            .op("add", {{"x", ref("live_shares")}, {"y", ref("leak")}}, {{"probabilities", DType::fp32, scores}});
    else
        model.op("identity", {{"x", ref("live_shares")}}, {{"probabilities", DType::fp32, scores}});

    model.output("logits").output("probabilities");
    return model;
}

} // namespace

void writeQuorvelModel(const std::filesystem::path &folder, QuorvelVariant variant) {
    build(variant).write(folder);
}

void writeQuorvelPackage(const std::filesystem::path &folder, QuorvelVariant variant) {
    writePackage(build(variant), folder);
}

} // namespace sonvale::standins
