/*
 * Writes a folder of small Core ML networks that act as a speech recognizer for tone words, and
 * counts the operations they cost. Speech frames enter the encoder, which lays the words' levels
 * and then their rises on its first channels; the alphas model reads the rises, and the decoder
 * reads the levels from the slot embeddings. The three share no table of channels: they agree
 * through the order and size of toneWords(), so a change of layout in one must reach the others.
 * The real-size option adds deep random networks whose output is scaled down so that the tone
 * words still decide the result.
 */
#include "asr-standins/ParaformerStandInModels.hpp"

#include "asr-standins/RealSizeLayers.hpp"
#include "asr-standins/ToneFeatureFrames.hpp"
#include "asr-standins/ToneWords.hpp"
#include "platform/ml/writer/ModelWriter.hpp"

#include <nlohmann/json.hpp>

#include <fstream>

namespace sonvale::standins::asr {
namespace {

using namespace platform::ml::writer;

constexpr std::int64_t kFeatureDim = 560;
constexpr std::int64_t kEncoderDim = 512;
// Equals the longest encoder bucket, so rows of the 128, 256 and 512 frame buckets fit the
// decoder's fixed "enc" input.
constexpr std::int64_t kDecoderFrames = 512;
constexpr std::int64_t kTokenSlots = 128;
constexpr std::int64_t kStandInVocabulary = 1024;
constexpr std::int64_t kRealSizeVocabulary = 8404;
// The production sizes: a 50-layer encoder and a 16-layer decoder of width 512 (4 heads of 128,
// feed-forward 2048).
constexpr std::int64_t kHeads = 4;
constexpr std::int64_t kFeedForward = 2048;
constexpr std::int64_t kEncoderLayers = 50;
constexpr std::int64_t kDecoderLayers = 16;
// The three scores work as a set. A slot with level 1 scores its word 10 × 1 + 0 = 10 against 5
// for the blank and -10 for ids without a word; an empty slot leaves the words at 0, so the blank
// wins. The two swap at level 0.5, so moving either score moves that threshold.
constexpr float kWordScore = 10.0F;
constexpr float kBlankScore = 5.0F;
constexpr float kOffScore = -10.0F;

// Sets the channel layout: levels take channels 0 to count - 1, rises the next count channels, so
// twice the count must fit in the encoder's 512.
std::int64_t wordCount() {
    return static_cast<std::int64_t>(toneWords().size());
}

void writeEncoder(const std::filesystem::path &bundle, bool realSize) {
    const std::int64_t words = wordCount();
    std::vector<float> place(static_cast<std::size_t>(kEncoderDim * 2 * words), 0.0F);
    // An identity block in the top rows of a 512-row matrix: state k is copied to channel k, and
    // the rows below stay zero. The row stride is the column count, 2 * words.
    for (std::int64_t k = 0; k < 2 * words; ++k)
        place[static_cast<std::size_t>(k * 2 * words + k)] = 1.0F;
    ModelWriter model;
    model
        .enumeratedInput("speech", DType::fp32, {1, 128, kFeatureDim},
                         {{1, 128, kFeatureDim}, {1, 256, kFeatureDim}, {1, 512, kFeatureDim}})
        .input("speech_lengths", DType::int32, {1});
    addSoundingWords(model, "speech", "sounding", "rises");
    // Without interleaving, the levels stay together ahead of the rises. Alternating them would
    // put levels on channels that the alphas model sums as rises.
    model
        .op("concat", {{"values", tuple({"sounding", "rises"})}, {"axis", i32(2)}, {"interleave", boolean(false)}},
            {{"word_states", DType::fp32, {1, -1, 2 * words}}})
        .constant("place", DType::fp32, {kEncoderDim, 2 * words}, place)
        .op("linear", {{"x", ref("word_states")}, {"weight", ref("place")}},
            {{realSize ? "standin_out" : "enc_out", DType::fp32, {1, -1, kEncoderDim}}});
    // Passing 2 * words as the spared count keeps the random share at zero on the word channels,
    // so levels and rises come through the addition unchanged.
    if (realSize) {
        const std::string random = addRealSizeSpeechEncoder(model, "speech", 2 * words);
        model.op("add", {{"x", ref("standin_out")}, {"y", ref(random)}},
                 {{"enc_out", DType::fp32, {1, -1, kEncoderDim}}});
    }
    model.output("enc_out").write(bundle);
}

// A single linear row turns each frame into one weight, and the clip bounds it to 0 … 1. Two words
// that start in the same frame would sum to about 2 and still come out as 1. The row is zero
// outside the rise channels, which also keeps the real-size encoder's random share out of the
// alphas.
void writeCifAlphas(const std::filesystem::path &bundle) {
    const std::int64_t words = wordCount();
    std::vector<float> sum(static_cast<std::size_t>(kEncoderDim), 0.0F);
    // A rise of 0.99995 gives 0.99995 × 1.0001 ≈ 1.00005, which the clip brings to exactly 1.
    for (std::int64_t k = words; k < 2 * words; ++k)
        sum[static_cast<std::size_t>(k)] = 1.0001F; // a whole rise reaches 1 despite the levels' last bit
    ModelWriter model;
    model
        .enumeratedInput("enc_out", DType::fp32, {1, 128, kEncoderDim},
                         {{1, 128, kEncoderDim}, {1, 256, kEncoderDim}, {1, 512, kEncoderDim}})
        .constant("rise_sum", DType::fp32, {1, kEncoderDim}, sum)
        .op("linear", {{"x", ref("enc_out")}, {"weight", ref("rise_sum")}}, {{"weights", DType::fp32, {1, -1, 1}}})
        .op("clip", {{"x", ref("weights")}, {"alpha", f32(0.0F)}, {"beta", f32(1.0F)}},
            {{"clipped", DType::fp32, {1, -1, 1}}})
        .op("squeeze", {{"x", ref("clipped")}, {"axes", ints({2})}}, {{"alphas", DType::fp32, {1, -1}}})
        .output("alphas")
        .write(bundle);
}

// The decoder stack over the token slots with cross-attention over the encoder rows; returns its random
// share of the logits.
std::string addRealSizeDecoder(ModelWriter &model, std::int64_t vocabulary) {
    RealSizeLayers net(model, 32);
    const std::int64_t head = kEncoderDim / kHeads;
    const Dims slots{1, kTokenSlots, kEncoderDim};
    const Dims frames{1, kDecoderFrames, kEncoderDim};
    // One set of projections is made before the loop and reused by the 16 layers, so the layers
    // share weights while the work done is still that of 16 layers.
    const std::string wq = net.weight(kEncoderDim, kEncoderDim), wk = net.weight(kEncoderDim, kEncoderDim),
                      wv = net.weight(kEncoderDim, kEncoderDim), wo = net.weight(kEncoderDim, kEncoderDim);
    const std::string cq = net.weight(kEncoderDim, kEncoderDim), ck = net.weight(kEncoderDim, kEncoderDim),
                      cv = net.weight(kEncoderDim, kEncoderDim), co = net.weight(kEncoderDim, kEncoderDim);
    const std::string up = net.weight(kFeedForward, kEncoderDim), down = net.weight(kEncoderDim, kFeedForward);
    std::string x = "ac";
    for (std::int64_t layer = 0; layer < kDecoderLayers; ++layer) {
        // Normalise, attend, add: the residual x itself is not normalised, and the same pattern
        // holds for the three parts of a layer.
        const std::string h = net.norm(x, kEncoderDim, slots);
        const std::string q = net.split(net.linear(h, wq, slots), kTokenSlots, kHeads, head);
        const std::string k = net.split(net.linear(h, wk, slots), kTokenSlots, kHeads, head);
        const std::string v = net.split(net.linear(h, wv, slots), kTokenSlots, kHeads, head);
        x = net.add(
            x,
            net.linear(net.merge(net.attend(q, k, v, "", {1, kHeads, kTokenSlots, head}), kTokenSlots, kHeads, head),
                       wo, slots),
            slots);
        const std::string hc = net.norm(x, kEncoderDim, slots);
        const std::string qc = net.split(net.linear(hc, cq, slots), kTokenSlots, kHeads, head);
        // Queries come from the 128 slots, keys and values from the 512 encoder rows. These two
        // projections run again in each layer, and paraformerFlops counts them per layer; moving
        // them out of the loop would make that count too high.
        const std::string kc = net.split(net.linear("enc", ck, frames), kDecoderFrames, kHeads, head);
        const std::string vc = net.split(net.linear("enc", cv, frames), kDecoderFrames, kHeads, head);
        x = net.add(
            x,
            net.linear(net.merge(net.attend(qc, kc, vc, "", {1, kHeads, kTokenSlots, head}), kTokenSlots, kHeads, head),
                       co, slots),
            slots);
        x = net.add(x,
                    net.feedForward(net.norm(x, kEncoderDim, slots), up, down, kTokenSlots, kEncoderDim, kFeedForward),
                    slots);
    }
    const std::string scores = net.linear(x, net.weight(vocabulary, kEncoderDim), {1, kTokenSlots, vocabulary});
    // No channel is spared here, because the share stays within 0.01 while a fully sounding word
    // leads the blank by 5.
    return net.smallShare(scores, 0, vocabulary, {1, kTokenSlots, vocabulary});
}

void writeDecoder(const std::filesystem::path &bundle, bool realSize) {
    const std::int64_t kVocabulary = realSize ? kRealSizeVocabulary : kStandInVocabulary;
    const auto &words = toneWords();
    // A [vocabulary, 512] matrix stored by rows: the row is the token id, the column the word's
    // level channel. Token ids must lie below the vocabulary size, since the index is not checked.
    std::vector<float> weight(static_cast<std::size_t>(kVocabulary * kEncoderDim), 0.0F);
    std::vector<float> bias(static_cast<std::size_t>(kVocabulary), kOffScore);
    for (std::size_t k = 0; k < words.size(); ++k) {
        weight[static_cast<std::size_t>(words[k].token * kEncoderDim) + k] = kWordScore;
        bias[static_cast<std::size_t>(words[k].token)] = 0.0F;
    }
    // Set after the loop so that id 0 keeps the blank's score whatever the word table holds.
    bias[0] = kBlankScore;
    ModelWriter model;
    model.input("enc", DType::fp32, {1, kDecoderFrames, kEncoderDim})
        .input("elen", DType::int32, {1})
        .input("ac", DType::fp32, {1, kTokenSlots, kEncoderDim})
        .input("tn", DType::int32, {1})
        .constant("weight", DType::fp32, {kVocabulary, kEncoderDim}, weight)
        .constant("bias", DType::fp32, {kVocabulary}, bias)
        .op("linear", {{"x", ref("ac")}, {"weight", ref("weight")}, {"bias", ref("bias")}},
            {{realSize ? "standin_logits" : "logits", DType::fp32, {1, kTokenSlots, kVocabulary}}});
    if (realSize) {
        const std::string random = addRealSizeDecoder(model, kVocabulary);
        model.op("add", {{"x", ref("standin_logits")}, {"y", ref(random)}},
                 {{"logits", DType::fp32, {1, kTokenSlots, kVocabulary}}});
    }
    model.output("logits").write(bundle);
}

} // namespace

// The encoder stack over the speech frames; returns its random share with the stand-in's channels free.
std::string addRealSizeSpeechEncoder(ModelWriter &model, const std::string &speech, std::int64_t spared) {
    // The -1 in the shapes is the frame count, left open because "speech" comes in several
    // lengths. As in the decoder, one set of weights serves the whole stack.
    RealSizeLayers net(model, 31);
    const Dims wide{1, -1, kEncoderDim};
    const std::int64_t head = kEncoderDim / kHeads;
    const std::string in = net.weight(kEncoderDim, kFeatureDim);
    const std::string wq = net.weight(kEncoderDim, kEncoderDim), wk = net.weight(kEncoderDim, kEncoderDim),
                      wv = net.weight(kEncoderDim, kEncoderDim), wo = net.weight(kEncoderDim, kEncoderDim);
    const std::string up = net.weight(kFeedForward, kEncoderDim), down = net.weight(kEncoderDim, kFeedForward);
    std::string x = net.linear(speech, in, wide);
    for (std::int64_t layer = 0; layer < kEncoderLayers; ++layer) {
        const std::string h = net.norm(x, kEncoderDim, wide);
        const std::string q = net.split(net.linear(h, wq, wide), -1, kHeads, head);
        const std::string k = net.split(net.linear(h, wk, wide), -1, kHeads, head);
        const std::string v = net.split(net.linear(h, wv, wide), -1, kHeads, head);
        const std::string context = net.attend(q, k, v, "", {1, kHeads, -1, head});
        x = net.add(x, net.linear(net.merge(context, -1, kHeads, head), wo, wide), wide);
        x = net.add(x, net.feedForward(net.norm(x, kEncoderDim, wide), up, down, -1, kEncoderDim, kFeedForward), wide);
    }
    return net.smallShare(x, spared, kEncoderDim, wide);
}

// The search compares whole names, and a word outside the table gives an empty string rather than
// an error; paraformerStandInText therefore drops such words without a trace. For "si" and "ut" it
// returns "语@@音", with the marker left in.
std::string paraformerPiece(const std::string &word) {
    static const std::vector<std::pair<std::string, std::string>> pieces{{"do", "你"},   {"re", "好"},  {"mi", "世"},
                                                                         {"fa", "界"},   {"sol", "中"}, {"la", "文"},
                                                                         {"si", "语@@"}, {"ut", "音"}};
    for (const auto &[tone, piece] : pieces)
        if (tone == word)
            return piece;
    return "";
}

std::string paraformerStandInText(const std::vector<std::string> &words) {
    std::string text;
    for (const auto &word : words)
        text += paraformerPiece(word);
    return text;
}

void writeParaformerRepository(const std::filesystem::path &folder, bool realSize) {
    const std::int64_t kVocabulary = realSize ? kRealSizeVocabulary : kStandInVocabulary;
    std::filesystem::create_directories(folder);
    writeToneFeaturePreprocessor(folder / "ParaformerPreprocessor.mlmodelc");
    writeCifAlphas(folder / "ParaformerCifAlphas.mlmodelc");
    for (const char *suffix : {"", "_int8"}) {
        writeEncoder(folder / ("ParaformerEncoder" + std::string(suffix) + ".mlmodelc"), realSize);
        writeDecoder(folder / ("ParaformerDecoder" + std::string(suffix) + ".mlmodelc"), realSize);
    }
    // The array position is the token id. Placeholders go in first so that the words' pieces can
    // then replace them at their own ids.
    nlohmann::json vocabulary = nlohmann::json::array();
    for (int id = 0; id < kVocabulary; ++id)
        vocabulary.push_back(id == 0 ? "<blank>" : id == 1 ? "<s>" : id == 2 ? "</s>" : "<unk>");
    for (const auto &word : toneWords())
        vocabulary[static_cast<std::size_t>(word.token)] = paraformerPiece(word.word);
    std::ofstream(folder / "vocab.json") << vocabulary.dump();
}

// Counts the matrix products of the encoder and decoder; norms, activations, tone detection and
// the alphas model are left out. For bucket 128 and 8 words the small encoder costs 2 × 128 × 16 ×
// 512 = 2,097,152.
ParaformerFlops paraformerFlops(std::int64_t bucket, bool realSize) {
    const double words = static_cast<double>(wordCount());
    const double vocabulary = static_cast<double>(realSize ? kRealSizeVocabulary : kStandInVocabulary);
    ParaformerFlops flops{};
    flops.encoder = 2.0 * bucket * 2.0 * words * kEncoderDim;
    flops.decoder = 2.0 * kTokenSlots * kEncoderDim * vocabulary;
    if (!realSize)
        return flops;
    const double w = kEncoderDim, t = static_cast<double>(bucket), l = kTokenSlots, s = kDecoderFrames;
    const double feedForward = 2.0 * 2.0 * w * kFeedForward;
    // The input projection, then per layer four projections and the feed-forward pair for each
    // frame. The 4·t·t·w term is attention: 2·t·t·w for the scores and as much again for the
    // weighted sum.
    flops.encoder +=
        2.0 * t * kFeatureDim * w + kEncoderLayers * (t * (2.0 * 4.0 * w * w + feedForward) + 4.0 * t * t * w);
    flops.decoder += kDecoderLayers * (l * (2.0 * 6.0 * w * w + feedForward) + 4.0 * l * l * w + s * 2.0 * 2.0 * w * w +
                                       4.0 * l * s * w) +
                     2.0 * l * w * vocabulary;
    return flops;
}

} // namespace sonvale::standins::asr
