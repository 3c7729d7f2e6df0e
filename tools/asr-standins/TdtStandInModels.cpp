/*
 * Builds the decoder and joint models of a transducer that emits a tone word's token when its band
 * is loud. The decoder turns the previous token into a mark on that word's slot and passes it
 * through LSTM layers; the joint weighs the encoder's band levels against this mark, so a word
 * that goes on sounding is not emitted again at once. The real-size forms run random networks
 * beside these and add only a faint part of their output. Values are linked by name within a
 * model, so the helpers must run in order: inputs, scores, then decision.
 */
#include "asr-standins/TdtStandInModels.hpp"

#include "asr-standins/ToneWords.hpp"
#include "diarizer-standins/RealSizeModels.hpp"
#include "platform/ml/writer/ModelWriter.hpp"

#include <string>
#include <vector>

namespace sonvale::standins::asr {
namespace {

using namespace platform::ml::writer;

constexpr std::int64_t kHidden = kPredictionHidden;
constexpr std::int64_t kSlots = kWordSlots;
// Gate pre-activations that saturate: an open gate (sigmoid ≈ 1), a closed one (≈ 0), and a word's
// cell input (tanh ≈ 1).
constexpr float kSaturated = 12.0F;
// Joint scores: a loud band scores kBandGain, the previous token's slot takes kRepeatPenalty × its
// decoder value (tanh(1) ≈ 0.76) away, blank scores kBlankScore and every other token kSilentToken.
constexpr float kBandGain = 10.0F;
constexpr float kRepeatPenalty = -30.0F;
constexpr float kBlankScore = 5.0F;
constexpr float kSilentToken = -30.0F;

// The blank is the last token id, so the count is one more: blankId 1024 gives 1025 tokens.
std::int64_t vocabularyOf(const TdtModelShape &shape) {
    return shape.blankId + 1;
}

// Row token_k of the embedding is the unit vector of slot k; both near-tie tokens share their tone's
// slot (no joint scores them unless built to listen for that tone).
std::vector<float> slotEmbedding(std::int64_t vocabulary, std::int64_t width) {
    // Rows of tokens without a slot stay zero, so after such a token the decoder marks no word and
    // the joint holds none back.
    std::vector<float> table(static_cast<std::size_t>(vocabulary * width), 0.0F);
    const auto &words = toneWords();
    for (std::size_t k = 0; k < words.size(); ++k)
        table[static_cast<std::size_t>(words[k].token * width) + k] = 1.0F;
    // A small vocabulary may not reach these ids, and writing their rows would then run past the
    // table. The words' own tokens get no such check and must fit.
    for (const int token : {kNearTieToken, kNearTieRunnerUpToken})
        if (token < vocabulary)
            table[static_cast<std::size_t>(token * width + kNearTieSlot)] = 1.0F;
    return table;
}

// i, f, o, z gate rows: the cell takes slot k's input (scaled to saturate), forgets the old cell, and
// shows it at the output.
// With a latch slot, the first layer's latch channel takes that slot's input and never forgets it, and
// the second passes the channel on.
void addPassThroughLstmWeights(ModelWriter &model, const std::string &prefix, std::int64_t inputs, float inputScale,
                               std::int64_t layer, int latchSlot) {
    // The four gates are stacked as blocks of kHidden rows, so the cell-input row of slot k is 3 ×
    // kHidden + k. With an input of 1 the cell gets tanh(12) ≈ 1 and the output shows tanh(1) ≈
    // 0.76. Channels without an input weight stay at 0.
    std::vector<float> input(static_cast<std::size_t>(4 * kHidden * inputs), 0.0F);
    for (std::int64_t k = 0; k < kSlots; ++k)
        input[static_cast<std::size_t>((3 * kHidden + k) * inputs + k)] = inputScale;
    std::vector<float> bias(static_cast<std::size_t>(4 * kHidden), 0.0F);
    // The gates are set by bias alone, as their input and recurrent weights are zero. The closed
    // forget gate keeps about 0.000006 of the old cell, so a word's mark is gone one step after
    // another token arrives.
    for (std::int64_t k = 0; k < kHidden; ++k) {
        bias[static_cast<std::size_t>(k)] = kSaturated;               // input gate open
        bias[static_cast<std::size_t>(kHidden + k)] = -kSaturated;    // forget gate closed
        bias[static_cast<std::size_t>(2 * kHidden + k)] = kSaturated; // output gate open
    }
    // A negative latchSlot leaves the latch out. The first layer reads the word's slot, while
    // layers above find the mark already on kLatchChannel. That channel must not be a word's slot,
    // or the two signals would mix in one row.
    if (latchSlot >= 0) {
        const std::int64_t from = layer == 0 ? latchSlot : kLatchChannel;
        input[static_cast<std::size_t>((3 * kHidden + kLatchChannel) * inputs + from)] = inputScale;
        // With the forget gate open the cell adds up: one occurrence gives 1, a second gives 2,
        // and the output goes from 0.76 to 0.96. It stays raised for as long as the caller carries
        // the state on. Upper layers need no memory, because the first one shows the mark at each
        // step.
        if (layer == 0)
            bias[static_cast<std::size_t>(kHidden + kLatchChannel)] = kSaturated; // remembered
    }
    model.constant(prefix + "_ih", DType::fp32, {4 * kHidden, inputs}, input)
        .constant(prefix + "_hh", DType::fp32, {4 * kHidden, kHidden},
                  std::vector<float>(static_cast<std::size_t>(4 * kHidden * kHidden), 0.0F))
        .constant(prefix + "_b", DType::fp32, {4 * kHidden}, bias);
}

// One LSTM step of layer `layer` from `x` [1, 1, inputs] with that layer's rows of h_in and c_in;
// names its outputs <prefix>_y [1, 1, 640], <prefix>_h and <prefix>_c [1, 640].
void addLstmLayer(ModelWriter &model, const std::string &prefix, const std::string &x, const std::string &weights,
                  std::int64_t layer) {
    // Takes this layer's row out of the stacked state. The slice keeps three axes, and the reshape
    // drops it to the [1, 640] that the LSTM expects as initial state.
    for (const std::string state : {"h", "c"}) {
        model
            .op("slice_by_size",
                {{"x", ref(state + "_in")}, {"begin", ints({layer, 0, 0})}, {"size", ints({1, 1, kHidden})}},
                {{prefix + "_" + state + "0_3d", DType::fp32, {1, 1, kHidden}}})
            .op("reshape", {{"x", ref(prefix + "_" + state + "0_3d")}, {"shape", ints({1, kHidden})}},
                {{prefix + "_" + state + "0", DType::fp32, {1, kHidden}}});
    }
    // There is a single time step, so the last output <prefix>_y carries the same values as
    // <prefix>_h with one more axis.
    model.op("lstm",
             {{"x", ref(x)},
              {"initial_h", ref(prefix + "_h0")},
              {"initial_c", ref(prefix + "_c0")},
              {"weight_ih", ref(weights + "_ih")},
              {"weight_hh", ref(weights + "_hh")},
              {"bias", ref(weights + "_b")},
              {"direction", str("forward")},
              {"output_sequence", boolean(false)},
              {"recurrent_activation", str("sigmoid")},
              {"cell_activation", str("tanh")},
              {"activation", str("tanh")}},
             {{prefix + "_y", DType::fp32, {1, 1, kHidden}},
              {prefix + "_h", DType::fp32, {1, kHidden}},
              {prefix + "_c", DType::fp32, {1, kHidden}}});
}

// The state inputs have the shape of "h_out" and "c_out", so a caller can feed one step's outputs
// straight into the next.
void addDecoderInputs(ModelWriter &model, const TdtModelShape &shape) {
    const std::int64_t layers = shape.decoderLayers;
    model.input("targets", DType::int32, {1, 1})
        .input("target_length", DType::int32, {1})
        .input("h_in", DType::fp32, {layers, 1, kHidden})
        .input("c_in", DType::fp32, {layers, 1, kHidden});
}

// Stacks the layers' last states into "h_out" and "c_out" [layers, 1, 640].
void addStateOutputs(ModelWriter &model, const std::vector<std::string> &hs, const std::vector<std::string> &cs) {
    const auto layers = static_cast<std::int64_t>(hs.size());
    // Row i must belong to layer i, because addLstmLayer slices its state at that index on the
    // next step. Both lists therefore have to be filled in layer order and be equally long.
    for (const auto &[name, parts] : {std::pair{std::string("h"), hs}, std::pair{std::string("c"), cs}}) {
        model
            .op("concat", {{"values", tuple(parts)}, {"axis", i32(0)}, {"interleave", boolean(false)}},
                {{name + "_stacked", DType::fp32, {layers, kHidden}}})
            .op("reshape", {{"x", ref(name + "_stacked")}, {"shape", ints({layers, 1, kHidden})}},
                {{name + "_out", DType::fp32, {layers, 1, kHidden}}});
    }
}

// The stand-in decoder's layers from the token's slot embedding; returns the last layer's output
// [1, 1, 640] and fills the layers' state names.
std::string addStandInDecoder(ModelWriter &model, const TdtModelShape &shape, std::vector<std::string> &hs,
                              std::vector<std::string> &cs, const std::string &prefix) {
    model
        .constant(prefix + "_embedding", DType::fp32, {vocabularyOf(shape), kSlots},
                  slotEmbedding(vocabularyOf(shape), kSlots))
        .op("gather", {{"x", ref(prefix + "_embedding")}, {"indices", ref("targets")}, {"axis", i32(0)}},
            {{prefix + "_embedded", DType::fp32, {1, 1, kSlots}}});
    // The embedding is only kSlots wide, so the first layer has kSlots inputs and the others
    // kHidden. Upper layers scale by 12 ÷ 0.76 ≈ 15.8, which brings an incoming 0.76 back to 12,
    // so the mark does not fade with depth.
    std::string x = prefix + "_embedded";
    for (std::int64_t layer = 0; layer < shape.decoderLayers; ++layer) {
        const std::string name = prefix + "_layer" + std::to_string(layer);
        // A word's slot arrives as 1 from the embedding and as tanh(1) ≈ 0.76 from a layer below.
        addPassThroughLstmWeights(model, name + "_w", layer == 0 ? kSlots : kHidden,
                                  layer == 0 ? kSaturated : kSaturated / 0.76F, layer, shape.latchSlot);
        addLstmLayer(model, name, x, name + "_w", layer);
        hs.push_back(name + "_h");
        cs.push_back(name + "_c");
        x = name + "_y";
    }
    return x;
}

// The stand-in joint's scores [1, vocabulary + 5] from "encoder_step" and "decoder_step".
void addStandInJointScores(ModelWriter &model, const TdtModelShape &shape, const std::string &scores) {
    // Computes relu(10 × level - 30 × mark) for each slot and copies it to the word's token. At
    // level 1 a new word scores 10 and beats the blank's 5. Once it is the previous token its mark
    // is 0.76, the sum is 10 - 22.8 = -12.8, relu makes it 0 and the blank wins. Also defines
    // "enc" and "dec", which the real-size joint reads.
    const std::int64_t H = shape.encoderHidden, vocabulary = vocabularyOf(shape), outputs = vocabulary + kDurationBins;
    std::vector<float> fromEncoder(static_cast<std::size_t>(kSlots * H), 0.0F);
    std::vector<float> fromDecoder(static_cast<std::size_t>(kSlots * kHidden), 0.0F);
    // Slot k is read from channel k on both sides, so the encoder needs at least kSlots channels.
    for (std::int64_t k = 0; k < kSlots; ++k) {
        fromEncoder[static_cast<std::size_t>(k * H + k)] = kBandGain;
        fromDecoder[static_cast<std::size_t>(k * kHidden + k)] = kRepeatPenalty;
    }
    std::vector<float> toScores(static_cast<std::size_t>(outputs * kSlots), 0.0F);
    std::vector<float> bias(static_cast<std::size_t>(outputs), kSilentToken);
    const auto &words = toneWords();
    // Words get bias 0 in place of kSilentToken. Other tokens have no weights and stay at -30,
    // whatever is heard.
    for (std::size_t k = 0; k < words.size(); ++k) {
        toScores[static_cast<std::size_t>(words[k].token * kSlots) + k] = 1.0F;
        bias[static_cast<std::size_t>(words[k].token)] = 0.0F;
    }
    bias[static_cast<std::size_t>(shape.blankId)] = kBlankScore;
    // The duration rows have no weights either, so bin 1 wins at each step with 1 against 0.
    for (std::int64_t d = 0; d < kDurationBins; ++d)
        bias[static_cast<std::size_t>(vocabulary + d)] = d == 1 ? 1.0F : 0.0F;

    model.op("reshape", {{"x", ref("encoder_step")}, {"shape", ints({1, H})}}, {{"enc", DType::fp32, {1, H}}})
        .op("reshape", {{"x", ref("decoder_step")}, {"shape", ints({1, kHidden})}},
            {{"dec", DType::fp32, {1, kHidden}}})
        .constant("standin_enc_w", DType::fp32, {kSlots, H}, fromEncoder)
        .constant("standin_dec_w", DType::fp32, {kSlots, kHidden}, fromDecoder)
        .op("linear", {{"x", ref("enc")}, {"weight", ref("standin_enc_w")}},
            {{"standin_bands", DType::fp32, {1, kSlots}}})
        .op("linear", {{"x", ref("dec")}, {"weight", ref("standin_dec_w")}},
            {{"standin_repeat", DType::fp32, {1, kSlots}}})
        .op("add", {{"x", ref("standin_bands")}, {"y", ref("standin_repeat")}},
            {{"standin_sum", DType::fp32, {1, kSlots}}})
        .op("relu", {{"x", ref("standin_sum")}}, {{"standin_hidden", DType::fp32, {1, kSlots}}})
        .constant("standin_out_w", DType::fp32, {outputs, kSlots}, toScores)
        .constant("standin_out_b", DType::fp32, {outputs}, bias)
        .op("linear", {{"x", ref("standin_hidden")}, {"weight", ref("standin_out_w")}, {"bias", ref("standin_out_b")}},
            {{scores, DType::fp32, {1, outputs}}});
}

// The decision outputs over joint scores [1, vocabulary + 5].
void addJointDecision(ModelWriter &model, const TdtModelShape &shape, const std::string &scores) {
    // The scores hold the tokens first, with the blank last among them, then the duration bins:
    // blankId 1024 puts tokens at 0 … 1024 and durations from 1025. Splitting them first keeps the
    // durations out of the token softmax, so "token_prob" is the probability of "token_id" among
    // tokens alone. The top-k values are raw scores, not probabilities, and need a vocabulary of
    // at least kTopK. The outputs are declared here too, so a caller only has to write the model.
    const std::int64_t vocabulary = vocabularyOf(shape);
    model
        .op("slice_by_size", {{"x", ref(scores)}, {"begin", ints({0, 0})}, {"size", ints({1, vocabulary})}},
            {{"token_logits", DType::fp32, {1, vocabulary}}})
        .op("slice_by_size", {{"x", ref(scores)}, {"begin", ints({0, vocabulary})}, {"size", ints({1, kDurationBins})}},
            {{"duration_logits", DType::fp32, {1, kDurationBins}}})
        .op("reduce_argmax", {{"x", ref("token_logits")}, {"axis", i32(-1)}, {"keep_dims", boolean(true)}},
            {{"token_id", DType::int32, {1, 1}}})
        .op("softmax", {{"x", ref("token_logits")}, {"axis", i32(-1)}}, {{"token_probs", DType::fp32, {1, vocabulary}}})
        .op("reduce_max", {{"x", ref("token_probs")}, {"axes", ints({-1})}, {"keep_dims", boolean(true)}},
            {{"token_prob", DType::fp32, {1, 1}}})
        .op("reduce_argmax", {{"x", ref("duration_logits")}, {"axis", i32(-1)}, {"keep_dims", boolean(true)}},
            {{"duration", DType::int32, {1, 1}}})
        .op("topk", {{"x", ref("token_logits")}, {"k", i32(kTopK)}, {"axis", i32(-1)}},
            {{"top_k_logits", DType::fp32, {1, kTopK}}, {"top_k_ids", DType::int32, {1, kTopK}}})
        .output("token_id")
        .output("token_prob")
        .output("duration")
        .output("top_k_ids")
        .output("top_k_logits");
}

// Both steps arrive with channels on the middle axis, the layout in which the decoder models give
// "decoder".
void addJointInputs(ModelWriter &model, const TdtModelShape &shape) {
    model.input("encoder_step", DType::fp32, {1, shape.encoderHidden, 1})
        .input("decoder_step", DType::fp32, {1, kHidden, 1});
}

} // namespace

// Adds the small decoder to a model that the caller has already given "targets", "h_in" and
// "c_in". It creates "h_out" and "c_out" but does not declare them as outputs; that is left to the
// caller, as is reshaping the returned [1, 1, 640] value.
std::string addTdtStandInPredictionNetwork(ModelWriter &model, const TdtModelShape &shape) {
    std::vector<std::string> hs, cs;
    const std::string y = addStandInDecoder(model, shape, hs, cs, "standin");
    addStateOutputs(model, hs, cs);
    return y;
}

void writeTdtDecoderModel(const std::filesystem::path &bundle, const TdtModelShape &shape) {
    ModelWriter model;
    addDecoderInputs(model, shape);
    std::vector<std::string> hs, cs;
    const std::string y = addStandInDecoder(model, shape, hs, cs, "standin");
    // Moves the channels to the middle axis, so the result fits the joint's "decoder_step"
    // unchanged.
    model.op("reshape", {{"x", ref(y)}, {"shape", ints({1, kHidden, 1})}}, {{"decoder", DType::fp32, {1, kHidden, 1}}});
    addStateOutputs(model, hs, cs);
    model.output("decoder").output("h_out").output("c_out").write(bundle);
}

// The name "scores" is the link between the two helpers: the first defines it and the second reads
// it.
void writeTdtJointModel(const std::filesystem::path &bundle, const TdtModelShape &shape) {
    ModelWriter model;
    addJointInputs(model, shape);
    addStandInJointScores(model, shape, "scores");
    addJointDecision(model, shape, "scores");
    model.write(bundle);
}

// Runs the small decoder and a full-width random one from the same token and state inputs. The
// caller must have declared those inputs and must declare the outputs afterwards.
void addRealSizeTdtPredictionNetwork(ModelWriter &model, const TdtModelShape &shape, std::uint32_t seed,
                                     const std::string &output) {
    RandomWeights random(seed);
    // These names are collected but not stacked, so on the next step the small decoder receives
    // the random layers' state. Its word slots are unaffected: their recurrent weights are zero
    // and their forget gates closed.
    std::vector<std::string> standInH, standInC;
    const std::string standIn = addStandInDecoder(model, shape, standInH, standInC, "standin");

    const std::int64_t vocabulary = vocabularyOf(shape);
    model.constant("embedding", DType::fp32, {vocabulary, kHidden}, random.uniform(vocabulary * kHidden, kHidden))
        .op("gather", {{"x", ref("embedding")}, {"indices", ref("targets")}, {"axis", i32(0)}},
            {{"embedded", DType::fp32, {1, 1, kHidden}}});
    std::vector<std::string> hs, cs;
    std::string x = "embedded";
    // These layers are named "layer0", "layer1" and so on, while the small decoder's names start
    // with "standin", so both can live in one model. Each layer gets its own weights, and all
    // inputs are kHidden wide because this embedding is full width.
    for (std::int64_t layer = 0; layer < shape.decoderLayers; ++layer) {
        const std::string name = "layer" + std::to_string(layer);
        model
            .constant(name + "_w_ih", DType::fp32, {4 * kHidden, kHidden},
                      random.uniform(4 * kHidden * kHidden, kHidden))
            .constant(name + "_w_hh", DType::fp32, {4 * kHidden, kHidden},
                      random.uniform(4 * kHidden * kHidden, kHidden))
            .constant(name + "_w_b", DType::fp32, {4 * kHidden}, random.uniform(4 * kHidden, kHidden));
        addLstmLayer(model, name, x, name + "_w", layer);
        hs.push_back(name + "_h");
        cs.push_back(name + "_c");
        x = name + "_y";
    }
    // The output follows the stand-in's; the random layers' state is what the caller carries.
    model.op("tanh", {{"x", ref(x)}}, {{"squashed", DType::fp32, {1, 1, kHidden}}})
        .op("mul", {{"x", ref("squashed")}, {"y", f32(1e-2F)}}, {{"faint", DType::fp32, {1, 1, kHidden}}})
        .op("add", {{"x", ref(standIn)}, {"y", ref("faint")}}, {{"followed", DType::fp32, {1, 1, kHidden}}})
        .op("reshape", {{"x", ref("followed")}, {"shape", ints({1, kHidden, 1})}},
            {{output, DType::fp32, {1, kHidden, 1}}});
    // The values added to the small decoder's output were at most ±0.01, so a word's mark of 0.76
    // still stands out clearly for the joint.
    addStateOutputs(model, hs, cs);
}

void writeRealSizeTdtDecoderModel(const std::filesystem::path &bundle, const TdtModelShape &shape, std::uint32_t seed) {
    ModelWriter model;
    addDecoderInputs(model, shape);
    // The name passed here has to match the first output declared below.
    addRealSizeTdtPredictionNetwork(model, shape, seed, "decoder");
    model.output("decoder").output("h_out").output("c_out").write(bundle);
}

void writeRealSizeTdtJointModel(const std::filesystem::path &bundle, const TdtModelShape &shape, std::uint32_t seed) {
    RandomWeights random(seed);
    const std::int64_t H = shape.encoderHidden, outputs = vocabularyOf(shape) + kDurationBins;
    ModelWriter model;
    addJointInputs(model, shape);
    // This has to come before the random layers, which read the "enc" and "dec" it defines. Its
    // result gets another name because "scores" is kept for the sum.
    addStandInJointScores(model, shape, "standin_scores");
    // The random joint projects both inputs to kHidden, adds them and maps the sum to all token
    // and duration scores. After tanh and the factor 0.01 a score moves by at most 0.01, so the
    // best token can change only where two scores lie within 0.02 of each other. Duration bin 1
    // leads by 1 and keeps winning.
    model.constant("enc_w", DType::fp32, {kHidden, H}, random.uniform(kHidden * H, H))
        .constant("enc_b", DType::fp32, {kHidden}, random.uniform(kHidden, H))
        .constant("dec_w", DType::fp32, {kHidden, kHidden}, random.uniform(kHidden * kHidden, kHidden))
        .constant("out_w", DType::fp32, {outputs, kHidden}, random.uniform(outputs * kHidden, kHidden))
        .constant("out_b", DType::fp32, {outputs}, random.uniform(outputs, kHidden))
        .op("linear", {{"x", ref("enc")}, {"weight", ref("enc_w")}, {"bias", ref("enc_b")}},
            {{"enc_proj", DType::fp32, {1, kHidden}}})
        .op("linear", {{"x", ref("dec")}, {"weight", ref("dec_w")}}, {{"dec_proj", DType::fp32, {1, kHidden}}})
        .op("add", {{"x", ref("enc_proj")}, {"y", ref("dec_proj")}}, {{"joint_sum", DType::fp32, {1, kHidden}}})
        .op("relu", {{"x", ref("joint_sum")}}, {{"joint_hidden", DType::fp32, {1, kHidden}}})
        .op("linear", {{"x", ref("joint_hidden")}, {"weight", ref("out_w")}, {"bias", ref("out_b")}},
            {{"random_scores", DType::fp32, {1, outputs}}})
        .op("tanh", {{"x", ref("random_scores")}}, {{"squashed", DType::fp32, {1, outputs}}})
        .op("mul", {{"x", ref("squashed")}, {"y", f32(1e-2F)}}, {{"faint", DType::fp32, {1, outputs}}})
        .op("add", {{"x", ref("standin_scores")}, {"y", ref("faint")}}, {{"scores", DType::fp32, {1, outputs}}});
    // The decision reads the sum, so the random layers contribute to the outputs.
    addJointDecision(model, shape, "scores");
    model.write(bundle);
}

} // namespace sonvale::standins::asr
