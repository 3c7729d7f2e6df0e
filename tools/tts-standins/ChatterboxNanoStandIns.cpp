/*
 * Writes a complete Chatterbox Nano repository in one of two forms under the same file names:
 * small networks with a predictable result, or random-weight networks at real size with their
 * operation counts. In both, a prefill model takes the prompt and outputs logits and caches, a
 * decode model takes one position at a time, and flow and vocoder models come in two capacities.
 * The embedding tables, voice file and tokenizer are written by shared helpers.
 */
#include "tts-standins/ChatterboxNanoStandIns.hpp"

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
using D = ChatterboxNanoDesign;
using R = ChatterboxNanoRealSize;

constexpr std::int64_t kWidth = 768;
constexpr std::int64_t kScores = 6563;
// The last of the 6563 scores, so it is a valid index into the logits and has a row in the speech
// embedding table.
constexpr std::int64_t kStopToken = 6562;
constexpr std::int64_t kLayers = 12;
// The window and context lengths also appear as T512 and M1536 in the bundle names below, so they
// have to change together.
constexpr std::int64_t kWindow = 512;
constexpr std::int64_t kContext = 1536;
// One layer's keys or values: 12 heads of 64 values, which make up the width of 768, for 1536
// positions. kCache puts the layer axis in front.
const Dims kLayerCache{1, 12, kContext, 64};
const Dims kCache{kLayers, 1, 12, kContext, 64};

// Pairs a flow model with the vocoder that takes its frame count. The sizes are repeated in the
// file names and must match them.
struct Bundles {
    const char *flow;
    const char *vocoder;
    std::int64_t tokens;
    std::int64_t frames;
};
// Both capacities allow two frames per token. The real-size writer loops over exactly two entries,
// so a third would need that loop and its result arrays extended.
constexpr Bundles kCapacities[2] = {{"FlowMean-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc", 500, 1000},
                                    {"FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc", 1000, 2000}};
constexpr const char *kPrefillBundle = "T3Nano-Prefill-T512-M1536-fp16.mlmodelc";
constexpr const char *kDecodeBundle = "T3Nano-Decode-M1536-fp16-stateful.mlmodelc";

// The text table has rows 0 to 50275, which covers the added token 50256. The speech table has one
// row per score, the stop token included.
void writeNanoTables(const fs::path &file) {
    SafetensorsWriter tables;
    tables.addHalves("text_emb", {50276, kWidth}, chatterbox::tableRows(50276, kWidth));
    tables.addHalves("speech_emb", {kScores, kWidth}, chatterbox::tableRows(kScores, kWidth));
    writeFile(file, tables.bytes());
}

// One id per printable ASCII byte character (the space as "Ġ"), no merges, one added token.
void writeNanoTokenizer(const fs::path &folder) {
    // Identifiers equal the ASCII codes, 95 entries in all. With no merges each character stays a
    // token of its own, so "Hi" becomes 72 and 105.
    nlohmann::json vocab{{"\u0120", 32}};
    for (int c = 33; c < 127; ++c)
        vocab[std::string(1, static_cast<char>(c))] = c;
    writeFile(folder / "vocab.json", vocab.dump());
    writeFile(folder / "merges.txt", "#version: 0.2\n");
    writeFile(folder / "added_tokens.json", R"({"<|endoftext|>": 50256})");
}

// The prompt length is a parameter because the two repositories use different ones; the tables and
// tokenizer are the same in both.
void writeNanoSideFiles(const fs::path &repoDir, std::int64_t promptTokens) {
    writeNanoTables(repoDir / "tables" / "tables.safetensors");
    chatterbox::writeVoice(repoDir / "tables" / "voice-default.safetensors", kWidth, D::condRows, promptTokens);
    writeNanoTokenizer(repoDir / "tokenizer");
}

// The logits depend on a constant token and not on the embeddings. Every cache cell holds the
// prompt length, so whoever receives the caches can read it back from any cell. Half precision
// holds whole numbers up to 2048 exactly, which covers the 512-position window.
void writeNanoPrefill(const fs::path &bundle) {
    ModelWriter model;
    model.input("inputs_embeds", DType::fp32, {1, kWindow, kWidth})
        .input("input_len", DType::int32, {1})
        .constant("first_token", DType::fp32, {1}, {static_cast<float>(D::firstToken)});
    chatterbox::certainToken(model, "first_token", kScores, "logits");
    model.op("cast", {{"x", ref("input_len")}, {"dtype", str("fp16")}}, {{"length", DType::fp16, {1}}})
        .op("fill", {{"shape", ints(kCache)}, {"value", ref("length")}}, {{"kv_k", DType::fp16, kCache}})
        .op("identity", {{"x", ref("kv_k")}}, {{"kv_v", DType::fp16, kCache}})
        .output("logits")
        .output("kv_k")
        .output("kv_v")
        .write(bundle);
}

void writeNanoDecode(const fs::path &bundle) {
    ModelWriter model;
    model.input("inputs_embeds", DType::fp32, {1, 1, kWidth}).input("cur_len", DType::int32, {1});
    // With a prompt of L = 10, position 10 yields sample 10 - 10 + 1 = 1. Sample 0 is the
    // prefill's token, which is why the decode model starts from firstToken + 1.
    chatterbox::readStandInPrefix(model, kLayers, kLayerCache);
    // The sample after position p is sample p - L + 1.
    chatterbox::speakUntilStop(model, "step", D::firstToken + 1, D::stopFrom, kStopToken, kScores, "logits");
    model.output("logits").write(bundle);
}

// ---- Random weights of the real sizes

Network::AttentionShape nanoLayer(std::int64_t tokens, std::int64_t positions) {
    // `tokens` is the number of rows computed and `positions` the number they can attend to: 512
    // and 512 in prefill, 1 and 1536 in decode.
    return {1, tokens, positions, R::width, R::heads, R::headWidth, R::feedForward};
}

// The scores of the rows [1, 1, width] as [1, 1, 6563].
std::string nanoScores(Network &net, const std::string &hidden) {
    const Dims row{1, 1, R::width};
    return net.linear(net.layerNorm(hidden, row), row, kScores);
}

double writeRealNanoPrefill(const fs::path &bundle) {
    ModelWriter model;
    Network net(model, 31);
    model.input("inputs_embeds", DType::fp32, {1, kWindow, kWidth}).input("input_len", DType::int32, {1});
    chatterbox::addCausalMask(model, kWindow);
    // The layers give back the hidden row that is scored for the first token. The two cache
    // outputs are not defined in this function, so the helper has to produce them under the names
    // "kv_k" and "kv_v".
    const std::string last = chatterbox::prefillLayers(net, "inputs_embeds", R::layers, nanoLayer(kWindow, kWindow),
                                                       kLayerCache, kCache);
    net.named("logits", "identity", {{"x", ref(nanoScores(net, last))}}, {1, 1, kScores});
    model.output("logits").output("kv_k").output("kv_v").write(bundle);
    return net.flops;
}

double writeRealNanoDecode(const fs::path &bundle, std::int64_t stopFrom) {
    ModelWriter model;
    Network net(model, 32);
    model.input("inputs_embeds", DType::fp32, {1, 1, kWidth}).input("cur_len", DType::int32, {1});
    chatterbox::declareDecodeStates(model, R::layers, kLayerCache);
    // The fed position's row goes to [cur_len, cur_len + 1); keys up to it are visible.
    const auto at = chatterbox::decodePosition(net, 1, R::heads, R::headWidth, kContext);
    const std::string &position = at.position;
    std::string x = "inputs_embeds";
    // Each layer reads the previous layer's result. The callback gets the fresh key and value of
    // the one fed position, updates this layer's caches and returns what the attention then uses,
    // so the layer index must match the state it updates.
    for (std::int64_t layer = 0; layer < R::layers; ++layer)
        x = net.attentionLayer(x, nanoLayer(1, kContext), at.mask, [&](const Network::Projected &fresh) {
            return chatterbox::updateDecodeCaches(net, fresh, layer, {1, R::heads, 1, R::headWidth}, kLayerCache, at);
        });
    // Before `stopFrom` the stop token is barred; from there on it is certain.
    std::vector<float> barred(kScores, 0.0F), stopping(kScores, 0.0F);
    // The penalty is added to the network's scores, while the stopping row replaces them: 1000 for
    // the stop token against 0 elsewhere. With stopFrom = 700, position 699 still speaks and
    // position 700 stops.
    barred[kStopToken] = -1e4F;
    stopping[kStopToken] = 1000.0F;
    model.constant("stop_barred", DType::fp32, {1, 1, kScores}, barred)
        .constant("stop_certain", DType::fp32, {1, 1, kScores}, stopping);
    const std::string speaking = net.binary("add", nanoScores(net, x), "stop_barred", {1, 1, kScores});
    const std::string late =
        net.op("greater_equal", {{"x", ref(position)}, {"y", f32(static_cast<float>(stopFrom))}}, {1}, DType::boolean);
    model.op("select", {{"cond", ref(late)}, {"a", ref("stop_certain")}, {"b", ref(speaking)}},
             {{"logits", DType::fp32, {1, 1, kScores}}});
    model.output("logits").write(bundle);
    return net.flops;
}

} // namespace

// Each capacity gets a flow and a vocoder built for the same number of frames, so the output of
// one fits the input of the other.
void writeChatterboxNanoRepository(const fs::path &repoDir) {
    writeNanoPrefill(repoDir / kPrefillBundle);
    writeNanoDecode(repoDir / kDecodeBundle);
    for (const auto &capacity : kCapacities) {
        chatterbox::writeHalfNoiseFlow(repoDir / capacity.flow, capacity.tokens, capacity.frames);
        chatterbox::writeToneVocoder(repoDir / capacity.vocoder, capacity.frames, D::toneHz, D::toneAmplitude);
    }
    writeNanoSideFiles(repoDir, D::promptTokens);
}

// Of `size`, just stopFrom is read here; the widths, layer counts and prompt length come from the
// type's constants.
ChatterboxNanoRealSizeFlops writeChatterboxNanoRealSizeRepository(const fs::path &repoDir,
                                                                  const ChatterboxNanoRealSize &size) {
    ChatterboxNanoRealSizeFlops flops;
    flops.prefill = writeRealNanoPrefill(repoDir / kPrefillBundle);
    flops.decode = writeRealNanoDecode(repoDir / kDecodeBundle, size.stopFrom);
    // The index is shared with kCapacities, so entry 0 of both result arrays belongs to the
    // 500-token, 1000-frame pair and entry 1 to the 1000-token, 2000-frame pair.
    for (std::size_t k = 0; k < 2; ++k) {
        const Bundles &capacity = kCapacities[k];
        flops.flow[k] = chatterbox::writeRealFlow(repoDir / capacity.flow,
                                                  {capacity.tokens, capacity.frames, R::flowWidth, R::flowSteps}, 33);
        flops.vocoder[k] =
            chatterbox::writeRealVocoder(repoDir / capacity.vocoder, capacity.frames, R::vocoderWidth, 34);
    }
    writeNanoSideFiles(repoDir, R::promptTokens);
    return flops;
}

} // namespace sonvale::ttsstandins
