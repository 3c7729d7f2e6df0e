/*
 * Writes two kinds of Chatterbox repository under the same file names: one whose speech can be
 * predicted from the prefix length, and one with random weights at real sizes. In the first, the
 * prefill leaves the prefix length in its caches, and the decoder reads it back from its state to
 * choose the next token. In the second, the decoder maintains real key and value caches and is
 * forced onto a repeated token from a given position. Both use the same tables, voice and
 * tokenizer, and both decoders take a batch of two rows and return it as the second axis of the
 * logits.
 */
#include "tts-standins/ChatterboxStandIns.hpp"

#include "platform/ml/writer/ModelWriter.hpp"
#include "tts-standins/ChatterboxStandInParts.hpp"
#include "tts-standins/StandInNetwork.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace sonvale::ttsstandins {

namespace {

namespace fs = std::filesystem;
using namespace platform::ml::writer;
using D = ChatterboxDesign;

// The real-size models take inputs of this width but run layers of `R::width`, so the two must be
// equal.
constexpr std::int64_t kWidth = 1024;
// Both the number of scores per row and the number of rows in "speech_emb", so each id that can be
// chosen has an embedding.
constexpr std::int64_t kVocab = 8194;
constexpr std::int64_t kLayers = 30;
// Batch, heads, positions and head width of one layer's cache. The real-size decoder declares its
// states with this shape but builds its rows from `R::heads` and `R::headWidth`, so these have to
// agree.
const Dims kLayerCache{2, 16, 1024, 64};

// The values repeat every 97 rows: speech row 1000 equals row 30, about -0.19, so equal rows do
// not imply equal ids.
void writeTables(const fs::path &file) {
    SafetensorsWriter tables;
    tables.addHalves("text_emb", {2454, kWidth}, chatterbox::tableRows(2454, kWidth));
    tables.addHalves("speech_emb", {kVocab, kWidth}, chatterbox::tableRows(kVocab, kWidth));
    tables.addHalves("text_pos_emb", {256, kWidth}, chatterbox::tableRows(256, kWidth));
    tables.addHalves("speech_pos_emb", {1024, kWidth}, chatterbox::tableRows(1024, kWidth));
    writeFile(file, tables.bytes());
}

// One id per lower-case letter, space and the marks the text normaliser leaves.
void writeTokenizer(const fs::path &file) {
    // Letters run from 10 for 'a' to 35 for 'z', so "cab" becomes 12, 10, 11.
    nlohmann::json vocab{{"[UNK]", 1}, {"[SPACE]", 2}, {"[en]", 3}, {".", 4}, {",", 5}, {"?", 6}, {"!", 7}, {"'", 8}};
    for (char c = 'a'; c <= 'z'; ++c)
        vocab[std::string(1, c)] = 10 + (c - 'a');
    // The empty merge list keeps characters from being joined, which gives one id per character.
    // The added tokens repeat ids from the vocabulary and must be changed together with it.
    const nlohmann::json document{
        {"model", {{"vocab", vocab}, {"merges", nlohmann::json::array()}}},
        {"added_tokens", {{{"content", "[SPACE]"}, {"id", 2}}, {{"content", "[en]"}, {"id", 3}}}}};
    writeFile(file, document.dump());
}

// [1, 2, 8194] logits with `weight` at the token held in the one-element float `token`, 0 elsewhere.
void oneHotLogits(ModelWriter &model, const std::string &token, const std::string &name) {
    // The intermediate names derive from `name`, so two calls with different names can share a
    // model. The tile gives both batch rows the same scores, so a mix such as a + w * (a - b) of
    // the rows still picks the same token.
    model
        .op("range_1d", {{"start", f32(0.0F)}, {"end", f32(static_cast<float>(kVocab))}, {"step", f32(1.0F)}},
            {{name + "_ids", DType::fp32, {kVocab}}})
        .op("equal", {{"x", ref(name + "_ids")}, {"y", ref(token)}}, {{name + "_hot", DType::boolean, {kVocab}}})
        .op("select", {{"cond", ref(name + "_hot")}, {"a", f32(1000.0F)}, {"b", f32(0.0F)}},
            {{name + "_row", DType::fp32, {kVocab}}})
        .op("reshape", {{"x", ref(name + "_row")}, {"shape", ints({1, 1, kVocab})}},
            {{name + "_one", DType::fp32, {1, 1, kVocab}}})
        .op("tile", {{"x", ref(name + "_one")}, {"reps", ints({1, 2, 1})}}, {{name, DType::fp32, {1, 2, kVocab}}});
}

// The embeddings are not read: the logits depend on a constant and the caches on "input_len"
// alone.
void writePrefill(const fs::path &bundle) {
    ModelWriter model;
    model.input("inputs_embeds", DType::fp32, {2, 256, kWidth})
        .input("input_len", DType::int32, {1})
        .constant("first_token", DType::fp32, {1}, {static_cast<float>(D::firstToken)});
    oneHotLogits(model, "first_token", "logits");
    const Dims cache{kLayers, 2, 16, 1024, 64};
    // Every cell of both caches receives the prefix length, which the decoder finds again in
    // "kv_k_0" once the caches are copied into its states. The length is cast to half precision
    // first to match the caches; it is at most 256 here, so the cast is exact.
    model
        .op("fill", {{"shape", ints({1, 3, 2, 1024})}, {"value", f32(0.0F)}},
            {{"align_attn", DType::fp32, {1, 3, 2, 1024}}})
        .op("cast", {{"x", ref("input_len")}, {"dtype", str("fp16")}}, {{"length", DType::fp16, {1}}})
        .op("fill", {{"shape", ints(cache)}, {"value", ref("length")}}, {{"kv_k", DType::fp16, cache}})
        .op("identity", {{"x", ref("kv_k")}}, {{"kv_v", DType::fp16, cache}})
        .output("logits")
        .output("align_attn")
        .output("kv_k")
        .output("kv_v")
        .write(bundle);
}

// A prefix of P rows yields floor(P / 4) distinct tokens, counting the prefill's as sample 0. For
// P = 40 that is 10: positions 40 to 48 give `firstToken` + 1 to + 9, and from position 49 on
// `repeatedToken` is certain. With an unseeded state P is 0, so the repeated token comes at once.
// Tying the count to P makes a wrong prefix length audible as a different duration.
void writeDecode(const fs::path &bundle) {
    ModelWriter model;
    model.input("inputs_embeds", DType::fp32, {2, 1, kWidth}).input("cur_len", DType::int32, {1});
    chatterbox::readStandInPrefix(model, kLayers, kLayerCache);
    // The sample after position p is sample p - P + 1.
    model.op("add", {{"x", ref("step")}, {"y", f32(1.0F)}}, {{"sample", DType::fp32, {1}}})
        .op("real_div", {{"x", ref("prefix")}, {"y", f32(4.0F)}}, {{"quarter", DType::fp32, {1}}})
        .op("floor", {{"x", ref("quarter")}}, {{"distinct", DType::fp32, {1}}})
        .op("less", {{"x", ref("sample")}, {"y", ref("distinct")}}, {{"speaking", DType::boolean, {1}}})
        .op("add", {{"x", ref("sample")}, {"y", f32(static_cast<float>(D::firstToken))}}, {{"fresh", DType::fp32, {1}}})
        .op("select",
            {{"cond", ref("speaking")}, {"a", ref("fresh")}, {"b", f32(static_cast<float>(D::repeatedToken))}},
            {{"token", DType::fp32, {1}}});
    oneHotLogits(model, "token", "logits");
    // The alignment attention is all zeros and covers one row here, against two in the prefill.
    model
        .op("fill", {{"shape", ints({1, 3, 1, 1024})}, {"value", f32(0.0F)}},
            {{"align_attn", DType::fp32, {1, 3, 1, 1024}}})
        .output("logits")
        .output("align_attn")
        .write(bundle);
}

// ---- Random weights of the real sizes

using R = ChatterboxRealSize;

// One transformer layer of the real sizes over [batch, tokens, width] rows attending to `positions` keys.
std::string attentionLayer(Network &net, const std::string &x, std::int64_t batch, std::int64_t tokens,
                           std::int64_t positions, const std::string &mask, const Network::Project &project) {
    // The shape is filled by position, so the order of these values has to follow the fields of
    // `Network::AttentionShape`.
    return net.attentionLayer(x, {batch, tokens, positions, R::width, R::heads, R::headWidth, R::feedForward}, mask,
                              project);
}

// Logits of the rows [2, 1, width] as [1, 2, 8194].
void logitsOf(Network &net, const std::string &hidden) {
    // The projection gives [2, 1, 8194]; the reshape keeps the element order, so batch row 0
    // remains the first row of the logits.
    const std::string logits = net.linear(net.layerNorm(hidden, {2, 1, R::width}), {2, 1, R::width}, kVocab);
    net.named("logits", "reshape", {{"x", ref(logits)}, {"shape", ints({1, 2, kVocab})}}, {1, 2, kVocab});
}

// "input_len" is declared but not read. The logits come from the window's last position, 255, for
// every prefix length, so the cost of a prediction does not depend on it.
double writeRealPrefill(const fs::path &bundle) {
    constexpr std::int64_t window = 256;
    ModelWriter model;
    Network net(model, 21);
    model.input("inputs_embeds", DType::fp32, {2, window, kWidth}).input("input_len", DType::int32, {1});
    chatterbox::addCausalMask(model, window);
    // Needs the causal mask added above. The keys and values of 256 positions are padded to the
    // decoder's 1024, so that a layer's slice has the shape of `kLayerCache`.
    const std::string last = chatterbox::prefillLayers(
        net, "inputs_embeds", R::layers, {2, window, window, R::width, R::heads, R::headWidth, R::feedForward},
        {2, R::heads, 1024, R::headWidth}, {R::layers, 2, R::heads, 1024, R::headWidth});
    logitsOf(net, last);
    model
        .op("fill", {{"shape", ints({1, 3, 2, 1024})}, {"value", f32(0.0F)}},
            {{"align_attn", DType::fp32, {1, 3, 2, 1024}}})
        .output("logits")
        .output("align_attn")
        .output("kv_k")
        .output("kv_v")
        .write(bundle);
    return net.flops;
}

double writeRealDecode(const fs::path &bundle, std::int64_t repeatFrom) {
    ModelWriter model;
    Network net(model, 22);
    model.input("inputs_embeds", DType::fp32, {2, 1, kWidth}).input("cur_len", DType::int32, {1});
    chatterbox::declareDecodeStates(model, R::layers, kLayerCache);
    // The fed position's rows go to [cur_len, cur_len + 1); keys up to it are visible.
    const auto at = chatterbox::decodePosition(net, 2, R::heads, R::headWidth, 1024);
    const std::string &position = at.position;
    std::string x = "inputs_embeds";
    // All layers share one slot and one mask, since they process the same position. The callback
    // stores the fresh row and returns the whole cache, so the single query attends to 1024 keys,
    // of which the mask hides the later ones.
    for (std::int64_t layer = 0; layer < R::layers; ++layer)
        x = attentionLayer(net, x, 2, 1, 1024, at.mask, [&](const Network::Projected &fresh) {
            return chatterbox::updateDecodeCaches(net, fresh, layer, {2, R::heads, 1, R::headWidth}, kLayerCache, at);
        });
    // These scores keep a generated name, because the output name "logits" belongs to the select
    // below.
    const std::string logits = [&] {
        const std::string hidden = net.layerNorm(x, {2, 1, R::width});
        return net.op("reshape",
                      {{"x", ref(net.linear(hidden, {2, 1, R::width}, kVocab))}, {"shape", ints({1, 2, kVocab})}},
                      {1, 2, kVocab});
    }();
    // From `repeatFrom` on one token is certain, so the speech ends two tokens later.
    const std::string late = net.op("greater_equal", {{"x", ref(position)}, {"y", f32(static_cast<float>(repeatFrom))}},
                                    {1}, DType::boolean);
    // The array is laid out as two rows of `kVocab`, so the second row's entry sits `kVocab`
    // places after the first. Both rows are set to make the token certain in each.
    std::vector<float> oneHot(static_cast<std::size_t>(2 * kVocab), 0.0F);
    oneHot[static_cast<std::size_t>(D::repeatedToken)] = oneHot[static_cast<std::size_t>(kVocab + D::repeatedToken)] =
        1000.0F;
    model.constant("repeated", DType::fp32, {1, 2, kVocab}, oneHot);
    // The one-element condition broadcasts over both rows. With `repeatFrom` 900, position 899
    // still returns the random scores and position 900 the fixed ones.
    model
        .op("select", {{"cond", ref(late)}, {"a", ref("repeated")}, {"b", ref(logits)}},
            {{"logits", DType::fp32, {1, 2, kVocab}}})
        .op("fill", {{"shape", ints({1, 3, 1, 1024})}, {"value", f32(0.0F)}},
            {{"align_attn", DType::fp32, {1, 3, 1, 1024}}})
        .output("logits")
        .output("align_attn")
        .write(bundle);
    return net.flops;
}

} // namespace

// The buckets have to fit each other: 500 tokens make 1000 mel frames, two per token, and the
// vocoder takes exactly those 1000 frames, which are 480000 samples or 20 seconds.
void writeChatterboxRepository(const fs::path &repoDir) {
    writePrefill(repoDir / "T3-Prefill-T256-M1024-fp16.mlmodelc");
    writeDecode(repoDir / "T3-Decode-M1024-fp16-stateful.mlmodelc");
    chatterbox::writeHalfNoiseFlow(repoDir / "Flow-N500-fp16.mlmodelc", 500, 1000);
    chatterbox::writeToneVocoder(repoDir / "HiFT-T1000-fp16.mlmodelc", 1000, D::toneHz, D::toneAmplitude);
    writeTables(repoDir / "tables" / "tables.safetensors");
    chatterbox::writeVoice(repoDir / "tables" / "voice-default.safetensors", kWidth, D::condRows, D::promptTokens);
    writeTokenizer(repoDir / "tokenizer" / "grapheme_mtl_merged_expanded_v1.json");
}

} // namespace sonvale::ttsstandins

namespace sonvale::ttsstandins {

ChatterboxRealSizeFlops writeChatterboxRealSizeRepository(const fs::path &repoDir, const ChatterboxRealSize &size) {
    ChatterboxRealSizeFlops flops;
    flops.prefill = writeRealPrefill(repoDir / "T3-Prefill-T256-M1024-fp16.mlmodelc");
    flops.decode = writeRealDecode(repoDir / "T3-Decode-M1024-fp16-stateful.mlmodelc", size.repeatFrom);
    flops.flow =
        chatterbox::writeRealFlow(repoDir / "Flow-N500-fp16.mlmodelc", {500, 1000, R::flowWidth, R::flowSteps}, 23);
    flops.vocoder = chatterbox::writeRealVocoder(repoDir / "HiFT-T1000-fp16.mlmodelc", 1000, R::vocoderWidth, 24);
    writeTables(repoDir / "tables" / "tables.safetensors");
    chatterbox::writeVoice(repoDir / "tables" / "voice-default.safetensors", kWidth, D::condRows, D::promptTokens);
    writeTokenizer(repoDir / "tokenizer" / "grapheme_mtl_merged_expanded_v1.json");
    return flops;
}

} // namespace sonvale::ttsstandins
