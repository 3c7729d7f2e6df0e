/*
 * Writes random-weight transformer encoders and decoders as model folders, one pair for English
 * and one multilingual, and estimates the arithmetic they cost. TransformerBuilder adds operations
 * to a ModelWriter as its methods are called and returns the name of each result, so the order of
 * the C++ calls is the order of the program. A model is built by declaring its inputs, chaining
 * builder calls, naming the output and writing the folder. The cost functions repeat the layer
 * structure as formulas and must change together with the layers.
 */
#include "g2p-standins/G2PRealSizeModels.hpp"

#include "platform/ml/writer/ModelWriter.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <random>

namespace sonvale::g2pstandins {

namespace fs = std::filesystem;
using namespace platform::ml::writer;

namespace {

// Upper end of the sequence length ranges; the English position table is sized from it too.
constexpr std::int64_t kMaxLength = 256;

// Builds a transformer in a model, naming every value uniquely.
class TransformerBuilder {
public:
    // The writer is kept by reference and must outlive the builder.
    TransformerBuilder(ModelWriter &model, const TransformerSize &size, std::uint32_t seed)
        : model_(model), size_(size), random_(seed) {}

    // Looks up one row of a random table for each id, which must lie in [0, vocabulary). The [1,
    // n] ids are flattened so that gather yields [n, width], and the batch axis is put back
    // afterwards.
    std::string embed(const std::string &ids, std::int64_t vocabulary) {
        const std::string table = weight({vocabulary, size_.width}, 1.0f);
        const std::string flat = apply("reshape", {{"x", ref(ids)}, {"shape", ints({-1})}}, {-1}, DType::int32);
        const std::string rows =
            apply("gather", {{"x", ref(table)}, {"indices", ref(flat)}, {"axis", i32(0)}}, {-1, size_.width});
        return apply("expand_dims", {{"x", ref(rows)}, {"axes", ints({0})}}, {1, -1, size_.width});
    }

    // Normalization is applied to what enters each sublayer, while the sum carries the raw values
    // on. The last layer's result is therefore not normalized, and both model writers call norm()
    // once more after their loop.
    std::string encoderLayer(const std::string &x) {
        const std::string attended = add(x, attention(norm(x), "", ""));
        return add(attended, feedForward(norm(attended)));
    }

    // The mask limits only the attention of the decoder over itself; the attention over `memory`
    // sees the whole encoder sequence. `memory` is used as it comes, because the encoder already
    // ends in norm().
    std::string decoderLayer(const std::string &x, const std::string &memory, const std::string &mask) {
        const std::string self = add(x, attention(norm(x), "", mask));
        const std::string cross = add(self, attention(norm(self), memory, ""));
        return add(cross, feedForward(norm(cross)));
    }

    std::string norm(const std::string &x) {
        // Ones and zeros leave the normalized values unscaled and unshifted, and they take nothing
        // from the random generator.
        const std::string gamma = constant({size_.width}, 1.0f), beta = constant({size_.width}, 0.0f);
        return apply("layer_norm",
                     {{"x", ref(x)}, {"axes", ints({-1})}, {"gamma", ref(gamma)}, {"beta", ref(beta)},
                      {"epsilon", f32(1e-5f)}},
                     {1, -1, size_.width});
    }

    std::string linear(const std::string &x, std::int64_t in, std::int64_t out, const std::string &name = "") {
        // A deviation of 1 / sqrt(in) keeps the output about as large as the input, however wide
        // the layer: 1024 inputs get 0.03125. With a fixed deviation the values would grow or
        // shrink with the width. The operation expects its weight as {out, in}.
        const std::string w = weight({out, in}, 1.0f / std::sqrt(static_cast<float>(in)));
        const std::string b = constant({out}, 0.0f);
        return apply("linear", {{"x", ref(x)}, {"weight", ref(w)}, {"bias", ref(b)}}, {1, -1, out}, DType::fp32,
                     name);
    }

    // Adds one operation and returns the name of its result for use in later operands. `shape` is
    // the declared result shape, which the caller has to work out; -1 marks an extent known only
    // at run time.
    std::string apply(const std::string &type, const std::vector<std::pair<std::string, Value>> &operands, Dims shape,
                      DType dtype = DType::fp32, const std::string &name = "") {
        const std::string out = name.empty() ? next() : name;
        model_.op(type, operands, {{out, dtype, std::move(shape)}});
        return out;
    }

private:
    std::string next() { return "v" + std::to_string(counter_++); }

    std::string add(const std::string &x, const std::string &y) {
        return apply("add", {{"x", ref(x)}, {"y", ref(y)}}, {1, -1, size_.width});
    }

    std::string heads(const std::string &x) {
        // The width must be a multiple of the head count. With width 256 and 4 heads, [1, n, 256]
        // becomes [1, n, 4, 64] and then [1, 4, n, 64], so that attention runs along the sequence
        // within each head.
        const std::int64_t head = size_.width / size_.heads;
        const std::string split =
            apply("reshape", {{"x", ref(x)}, {"shape", ints({1, -1, size_.heads, head})}}, {1, -1, size_.heads, head});
        return apply("transpose", {{"x", ref(split)}, {"perm", ints({0, 2, 1, 3})}}, {1, size_.heads, -1, head});
    }

    // Multi-head attention of `x` over itself, or over `memory` when named; `mask` is an additive
    // [1, 1, m, m] mask or empty.
    std::string attention(const std::string &x, const std::string &memory, const std::string &mask) {
        // Queries come from `x`, keys and values from the source, so the result has the length of
        // `x` even when `memory` is longer or shorter.
        const std::string source = memory.empty() ? x : memory;
        const std::int64_t head = size_.width / size_.heads;
        const std::string q = heads(linear(x, size_.width, size_.width));
        const std::string k = heads(linear(source, size_.width, size_.width));
        const std::string v = heads(linear(source, size_.width, size_.width));
        std::vector<std::pair<std::string, Value>> operands = {{"query", ref(q)}, {"key", ref(k)}, {"value", ref(v)}};
        // Without a mask the operand is left out altogether, and each position may attend to the
        // full source.
        if (!mask.empty())
            operands.push_back({"attn_mask", ref(mask)});
        const std::string context =
            apply("scaled_dot_product_attention", operands, {1, size_.heads, -1, head});
        // Swapping the same two axes again undoes the transpose in heads(). Without it, the
        // reshape below would join values of different positions into one row.
        const std::string merged =
            apply("transpose", {{"x", ref(context)}, {"perm", ints({0, 2, 1, 3})}}, {1, -1, size_.heads, head});
        const std::string flat =
            apply("reshape", {{"x", ref(merged)}, {"shape", ints({1, -1, size_.width})}}, {1, -1, size_.width});
        return linear(flat, size_.width, size_.width);
    }

    std::string feedForward(const std::string &x) {
        const std::string up = linear(x, size_.width, size_.feedForward);
        const std::string active = apply("gelu", {{"x", ref(up)}}, {1, -1, size_.feedForward});
        return linear(active, size_.feedForward, size_.width);
    }

    // Extents must be concrete here, as their product is the number of values drawn; -1 belongs
    // only in the result shapes given to apply().
    std::string weight(Dims shape, float scale) {
        std::int64_t count = 1;
        for (const auto d : shape)
            count *= d;
        // The standard leaves the algorithm of normal_distribution open, so one seed can give
        // other weights with another standard library.
        std::normal_distribution<float> normal(0.0f, scale);
        std::vector<float> values(static_cast<std::size_t>(count));
        for (auto &value : values)
            value = normal(random_);
        const std::string name = next();
        model_.constant(name, DType::fp32, std::move(shape), values);
        return name;
    }

    std::string constant(Dims shape, float value) {
        std::int64_t count = 1;
        for (const auto d : shape)
            count *= d;
        const std::string name = next();
        model_.constant(name, DType::fp32, std::move(shape), std::vector<float>(static_cast<std::size_t>(count), value));
        return name;
    }

    ModelWriter &model_;
    TransformerSize size_;
    // Shared by all weights of a model and drawn from in call order, so an added or moved layer
    // changes the weights that follow it.
    std::mt19937 random_;
    // Numbers operations and constants alike. Names chosen by hand, such as "end_column" or
    // "logits", must not take the form "v" plus a number.
    int counter_ = 0;
};

void writeEncoder(const fs::path &folder, const TransformerSize &size, const std::string &hiddenName,
                  bool withAttentionMask, std::uint32_t seed) {
    ModelWriter model;
    model.rangeInput("input_ids", DType::int32, {1, 12}, {{1, 1}, {1, kMaxLength}});
    if (withAttentionMask)
        model.rangeInput("attention_mask", DType::int32, {1, 12}, {{1, 1}, {1, kMaxLength}});
    TransformerBuilder net(model, size, seed);
    std::string x = net.embed("input_ids", size.inputVocabulary);
    for (std::int64_t layer = 0; layer < size.encoderLayers; ++layer)
        x = net.encoderLayer(x);
    const std::string normed = net.norm(x);
    // norm() returns a generated name, so an identity operation gives the result the name under
    // which callers read it.
    net.apply("identity", {{"x", ref(normed)}}, {1, -1, size.width}, DType::fp32, hiddenName);
    model.output(hiddenName).write(folder);
}

// The English decoder takes position ids and an additive causal mask; the byte-level one makes its
// causal mask itself and takes the encoder's attention mask.
//
// Like a trained model, it ends the word after `generatedTokens` tokens: from then on the end token's
// score is raised far above the random ones (counting positions from the position ids, or from the
// decoder sequence itself).
void writeDecoder(const fs::path &folder, const TransformerSize &size, bool english, std::int64_t endToken,
                  std::int64_t generatedTokens, std::uint32_t seed) {
    ModelWriter model;
    // The last range of the hidden states pins their width, so the encoder of the pair must be
    // built with the same width.
    model.rangeInput("decoder_input_ids", DType::int32, {1, 1}, {{1, 1}, {1, kMaxLength}})
        .rangeInput("encoder_hidden_states", DType::fp32, {1, 12, size.width},
                    {{1, 1}, {1, kMaxLength}, {size.width, size.width}});
    if (english)
        model.rangeInput("position_ids", DType::int32, {1, 1}, {{1, 1}, {1, kMaxLength}})
            .rangeInput("causal_mask", DType::fp32, {1, 1, 1}, {{1, 1}, {1, kMaxLength}, {1, kMaxLength}});
    else
        model.rangeInput("encoder_attention_mask", DType::int32, {1, 12}, {{1, 1}, {1, kMaxLength}});
    TransformerBuilder net(model, size, seed);
    std::string x = net.embed("decoder_input_ids", size.outputVocabulary);
    std::string mask, rowNumber;
    if (english) {
        // Row i has position i + 2.
        const std::string positionValues = net.apply("cast", {{"x", ref("position_ids")}, {"dtype", str("fp32")}}, {1, -1});
        // Positions 2, 3, 4 become rows 0, 1, 2. The cast comes first because the subtraction is
        // done in fp32.
        rowNumber = net.apply("sub", {{"x", ref(positionValues)}, {"y", f32(2.0f)}}, {1, -1});
        // Positions start at 2, so the 256th token has id 257 and the table needs two extra rows.
        const std::string positions = net.embed("position_ids", kMaxLength + 2);
        x = net.apply("add", {{"x", ref(x)}, {"y", ref(positions)}}, {1, -1, size.width});
        // The added axis lets one [1, m, m] mask broadcast over all heads.
        mask = net.apply("expand_dims", {{"x", ref("causal_mask")}, {"axes", ints({1})}}, {1, 1, -1, -1});
    } else {
        // Ones, keep the lower triangle, then 0 where kept and -10000 elsewhere.
        const std::string row =
            net.apply("cast", {{"x", ref("decoder_input_ids")}, {"dtype", str("fp32")}}, {1, -1});
        // The length is known only at run time, so the row numbers are computed: ones, summed to
        // 1, 2, 3, less one gives 0, 1, 2.
        const std::string rowOnes = net.apply("fill_like", {{"ref_tensor", ref(row)}, {"value", f32(1.0f)}}, {1, -1});
        const std::string counts = net.apply("cumsum", {{"x", ref(rowOnes)}, {"axis", i32(1)}}, {1, -1});
        rowNumber = net.apply("sub", {{"x", ref(counts)}, {"y", f32(1.0f)}}, {1, -1});
        // The product of column and row serves only to obtain an m by m shape; its values are
        // replaced by ones in the next step.
        const std::string column = net.apply("reshape", {{"x", ref(row)}, {"shape", ints({-1, 1})}}, {-1, 1});
        const std::string square = net.apply("matmul", {{"x", ref(column)}, {"y", ref(row)}}, {-1, -1});
        const std::string ones = net.apply("fill_like", {{"ref_tensor", ref(square)}, {"value", f32(1.0f)}}, {-1, -1});
        // A `lower` of -1 keeps everything below the diagonal and an `upper` of 0 nothing above
        // it, so row i keeps columns 0 to i.
        const std::string lower =
            net.apply("band_part", {{"x", ref(ones)}, {"lower", i32(-1)}, {"upper", i32(0)}}, {-1, -1});
        // Kept ones turn into 0 and cleared cells into -1, then -10000. For three tokens, row 1
        // ends as 0, 0, -10000, and the softmax leaves next to nothing of the last column.
        const std::string shifted = net.apply("sub", {{"x", ref(lower)}, {"y", f32(1.0f)}}, {-1, -1});
        const std::string additive = net.apply("mul", {{"x", ref(shifted)}, {"y", f32(10000.0f)}}, {-1, -1});
        mask = net.apply("expand_dims", {{"x", ref(additive)}, {"axes", ints({0, 1})}}, {1, 1, -1, -1});
    }
    for (std::int64_t layer = 0; layer < size.decoderLayers; ++layer)
        x = net.decoderLayer(x, "encoder_hidden_states", mask);
    const std::string scores = net.linear(net.norm(x), size.width, size.outputVocabulary);

    // Row i has generated i tokens: past the word's length its end score is 10000 per extra token.
    std::vector<float> endColumn(static_cast<std::size_t>(size.outputVocabulary), 0.0f);
    // `endToken` indexes the column directly and must be below the output vocabulary.
    endColumn[static_cast<std::size_t>(endToken)] = 10000.0f;
    model.constant("end_column", DType::fp32, {size.outputVocabulary}, endColumn);
    // With five generated tokens, 4 is subtracted: row 4 gives 0, row 5 gives 1 and row 6 gives 2,
    // so the end token gains nothing up to row 4, then 10000 and 20000.
    const std::string past = net.apply(
        "sub", {{"x", ref(rowNumber)}, {"y", f32(static_cast<float>(generatedTokens) - 1.0f)}}, {1, -1});
    // Clips the negative values of earlier rows to zero; otherwise they would push the end token's
    // score down there.
    const std::string over = net.apply("relu", {{"x", ref(past)}}, {1, -1});
    const std::string overColumn = net.apply("expand_dims", {{"x", ref(over)}, {"axes", ints({-1})}}, {1, -1, 1});
    // [1, m, 1] times the column broadcasts to a score for each row and token, which is zero
    // outside the end token's column.
    const std::string endBoost =
        net.apply("mul", {{"x", ref(overColumn)}, {"y", ref("end_column")}}, {1, -1, size.outputVocabulary});
    net.apply("add", {{"x", ref(scores)}, {"y", ref(endBoost)}}, {1, -1, size.outputVocabulary}, DType::fp32,
              "logits");
    model.output("logits").write(folder);
}

// Maps the letters a to z to ids 4 to 29 and gives each output id from 4 up a made-up phoneme such
// as "p4". Ids 0 to 3 get no entry; the English end token, 2, is among them.
void writeEnglishVocabulary(const fs::path &path) {
    nlohmann::json graphemes = nlohmann::json::object(), phonemes = nlohmann::json::object();
    for (int letter = 0; letter < 26; ++letter)
        graphemes[std::string(1, static_cast<char>('a' + letter))] = 4 + letter;
    for (int id = 4; id < englishRealSize().outputVocabulary; ++id)
        phonemes[std::to_string(id)] = "p" + std::to_string(id);
    std::ofstream(path) << nlohmann::json{{"grapheme_to_id", graphemes}, {"id_to_phoneme", phonemes}}.dump();
}

} // namespace

TransformerSize englishRealSize() { return {256, 4, 1024, 3, 3, 64, 128}; }

TransformerSize multilingualRealSize() { return {256, 4, 1024, 12, 4, 384, 384}; }

double encoderFlops(const TransformerSize &size, std::int64_t n) {
    const double d = static_cast<double>(size.width), f = static_cast<double>(size.feedForward);
    // Four width-by-width maps (query, key, value and result) and the two feed-forward maps. With
    // d = 256 and f = 1024 that is 262144 + 524288 = 786432 multiplications per token.
    const double perToken = 4 * d * d + 2 * d * f;
    // The leading 2 counts a multiplication and an addition for each weight. The n * n * d term
    // appears twice, once for the attention scores and once for the weighted sum; embedding,
    // normalization and activation are not counted.
    return 2.0 * static_cast<double>(size.encoderLayers) *
           (static_cast<double>(n) * perToken + 2.0 * static_cast<double>(n * n) * d);
}

// Cost of one call with `m` decoder tokens and `n` encoder positions.
double decoderFlops(const TransformerSize &size, std::int64_t m, std::int64_t n) {
    const double d = static_cast<double>(size.width), f = static_cast<double>(size.feedForward);
    const double md = static_cast<double>(m), nd = static_cast<double>(n);
    // Each decoder token passes four maps of self-attention, the query and result maps of
    // cross-attention, and the feed-forward pair. Each encoder position passes the
    // cross-attention's key and value maps, in every layer. The last two terms are the scores and
    // sums over m * m and m * n pairs.
    const double perLayer = md * (4 * d * d + 2 * d * d + 2 * d * f) + nd * 2 * d * d + 2 * md * md * d + 2 * md * nd * d;
    // The final projection to the vocabulary happens once, outside the layers.
    return 2.0 * (static_cast<double>(size.decoderLayers) * perLayer + md * d * static_cast<double>(size.outputVocabulary));
}

void writeRealSizeModels(const fs::path &folder, std::int64_t englishPhonemes, std::int64_t multilingualBytes) {
    // Has to come first: the vocabulary is written straight into this folder, and opening an
    // output file does not create missing directories.
    fs::create_directories(folder);
    writeEnglishVocabulary(folder / "g2p_vocab.json");
    // Encoder and decoder of a pair take the same TransformerSize, so their widths agree. The
    // fixed seeds 11 to 14 differ, which gives each network weights of its own and repeats them
    // from run to run.
    writeEncoder(folder / "G2PEncoder.mlmodelc", englishRealSize(), "encoder_hidden_states", false, 11);
    writeDecoder(folder / "G2PDecoder.mlmodelc", englishRealSize(), true, 2, englishPhonemes, 12);
    writeEncoder(folder / "MultilingualG2PEncoder.mlmodelc", multilingualRealSize(), "last_hidden_state", true, 13);
    writeDecoder(folder / "MultilingualG2PDecoder.mlmodelc", multilingualRealSize(), false, 1, multilingualBytes,
                 14);
}

} // namespace sonvale::g2pstandins
