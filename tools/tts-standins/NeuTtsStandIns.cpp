/*
 * Writes a NeuTTS repository in one of two forms under the same file names: small models whose
 * speech follows from the prompt length, or random-weight models of full size whose FLOPs are
 * returned. Each model is a graph assembled in a ModelWriter, where ops refer to earlier values by
 * name and write() comes last. The prefill yields the first token and filled caches, the decode
 * model goes on from cache state one token at a time, and the codec turns speech codes into
 * samples. Both forms share the tokenizer and speaker files, so token ids have to agree between
 * NeuTtsDesign, the tokenizer and the models.
 */
#include "tts-standins/NeuTtsStandIns.hpp"

#include "platform/ml/writer/ModelWriter.hpp"
#include "tts-standins/ChatterboxStandInParts.hpp"
#include "tts-standins/StandInNetwork.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace sonvale::ttsstandins {

namespace {

namespace fs = std::filesystem;
using namespace platform::ml::writer;
using D = NeuTtsDesign;
using R = NeuTtsRealSize;

constexpr std::int64_t kLayers = 28;
constexpr std::int64_t kWindow = 768;
constexpr std::int64_t kContext = 2048;
constexpr std::int64_t kMaxCodes = 2000;
constexpr std::int64_t kHop = 480;
constexpr std::int64_t any = -1;
const Dims kLayerCache{1, 4, kContext, 128};
// The prefill hands out the caches of the 28 layers stacked in one tensor, while decoding works
// with one kLayerCache per layer; apart from the leading layer axis the two shapes must agree.
const Dims kCache{kLayers, 1, 4, kContext, 128};
constexpr const char *kPrefillBundle = "LM-Prefill-T768-M2048-fp16.mlmodelc";
constexpr const char *kDecodeBundle = "LM-Decode-M2048-fp16-stateful.mlmodelc";
constexpr const char *kCodecBundle = "NeuCodec-Decoder-fp16.mlmodelc";
constexpr std::array<const char *, 4> kSpeakers{"emily", "paul", "sophie", "steven"};

// Gives speaker k the codes 1000k to 1000k + 7, so the codes in a prompt tell which voice was
// loaded: sophie, at index 2, has 2000 to 2007.
void writeSpeakerReferences(const fs::path &repoDir) {
    for (std::size_t k = 0; k < kSpeakers.size(); ++k) {
        std::vector<std::int64_t> codes;
        for (std::int64_t c = 0; c < 8; ++c)
            codes.push_back(static_cast<std::int64_t>(k) * 1000 + c);
        const nlohmann::json reference{{"codes", codes},
                                       {"text", std::string("Stand-in voice of ") + kSpeakers[k] + "."}};
        writeFile(repoDir / "samples" / (std::string(kSpeakers[k]) + ".json"), reference.dump());
    }
}

void writeSideFiles(const fs::path &repoDir) {
    writeFile(repoDir / "tokenizer.json", neuTtsStandInTokenizerJson());
    writeSpeakerReferences(repoDir);
}

// The ids in the window are declared but read by no op; the result depends on `input_len` alone. A
// prompt of 12 ids makes token 1012 certain and fills both caches with 12.0.
void writePrefill(const fs::path &bundle) {
    ModelWriter model;
    model.input("input_ids", DType::int32, {1, kWindow})
        .input("input_len", DType::int32, {1})
        .op("cast", {{"x", ref("input_len")}, {"dtype", str("fp32")}}, {{"length", DType::fp32, {1}}})
        .op("add", {{"x", ref("length")}, {"y", f32(static_cast<float>(D::speechZero))}},
            {{"first_token", DType::fp32, {1}}});
    chatterbox::certainToken(model, "first_token", D::vocabularySize, "logits_last");
    // Half precision holds whole numbers exactly up to 2048, so a length within the 768-id window
    // survives the cast and can be read back from the caches unchanged.
    model.op("cast", {{"x", ref("input_len")}, {"dtype", str("fp16")}}, {{"length_half", DType::fp16, {1}}})
        .op("fill", {{"shape", ints(kCache)}, {"value", ref("length_half")}}, {{"kv_k", DType::fp16, kCache}})
        .op("identity", {{"x", ref("kv_k")}}, {{"kv_v", DType::fp16, kCache}})
        .output("logits_last")
        .output("kv_k")
        .output("kv_v")
        .write(bundle);
}

void writeDecode(const fs::path &bundle) {
    ModelWriter model;
    model.input("input_ids", DType::int32, {1, 1}).input("cur_len", DType::int32, {1});
    chatterbox::readStandInPrefix(model, kLayers, kLayerCache);
    // The next token is position + 1001: the token fed at position 12 is answered with id 1013,
    // which is code 13. This continues the prefill, whose first code equals the prompt length.
    chatterbox::speakUntilStop(model, "position", D::speechZero + 1, D::stopFrom, D::endToken, D::vocabularySize,
                               "logits");
    model.output("logits").write(bundle);
}

// 480 samples per code: amplitude × sin(2π (100 + code) n / 24000) for n = 0 … 479.
void writeToneCodec(const fs::path &bundle) {
    // The angle of a 1 Hz tone at sample n, worked out in double precision before rounding.
    // Multiplied by the pitch it gives the phase: code 340 sounds at 440 Hz and runs through 8.8
    // periods in 480 samples.
    std::vector<float> steps(static_cast<std::size_t>(kHop));
    for (std::int64_t n = 0; n < kHop; ++n)
        steps[static_cast<std::size_t>(n)] =
            static_cast<float>(2.0 * std::numbers::pi * static_cast<double>(n) / 24000.0);
    ModelWriter model;
    model.rangeInput("codes", DType::int32, {1, 1}, {{1, 1}, {1, kMaxCodes}})
        .constant("steps", DType::fp32, {1, 1, kHop}, steps)
        .op("cast", {{"x", ref("codes")}, {"dtype", str("fp32")}}, {{"code", DType::fp32, {1, any}}})
        .op("add", {{"x", ref("code")}, {"y", f32(100.0F)}}, {{"hz", DType::fp32, {1, any}}})
        .op("expand_dims", {{"x", ref("hz")}, {"axes", ints({2})}}, {{"pitch", DType::fp32, {1, any, 1}}})
        .op("mul", {{"x", ref("pitch")}, {"y", ref("steps")}}, {{"phase", DType::fp32, {1, any, kHop}}})
        .op("sin", {{"x", ref("phase")}}, {{"wave", DType::fp32, {1, any, kHop}}})
        .op("mul", {{"x", ref("wave")}, {"y", f32(static_cast<float>(D::toneAmplitude))}},
            {{"tone", DType::fp32, {1, any, kHop}}})
        .op("reshape", {{"x", ref("tone")}, {"shape", ints({1, -1})}}, {{"audio", DType::fp32, {1, any}}})
        .output("audio")
        .write(bundle);
}

// ---- Random weights of the real sizes

Network::AttentionShape lmLayer(std::int64_t tokens, std::int64_t positions) {
    // `positions` is the number of keys a token is scored against: the 768-id window itself in the
    // prefill, the 2048-position cache for the single token of a decode step.
    return {1, tokens, positions, R::width, R::heads, R::headWidth, R::feedForward};
}

// The rows of `ids` ([1, n] int32) from a random embedding table.
std::string embedded(Network &net, const std::string &ids, std::int64_t tokens, unsigned seed) {
    // The table has its own generator, so equal seeds give equal tables. Prefill and decode both
    // pass 40 and therefore embed a token id identically.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-1.0F, 1.0F);
    std::vector<float> table(static_cast<std::size_t>(D::vocabularySize * R::width));
    for (float &value : table)
        value = distribution(generator);
    net.model().constant("embedding", DType::fp16, {D::vocabularySize, R::width}, table);
    const std::string rows = net.op("gather", {{"x", ref("embedding")}, {"indices", ref(ids)}, {"axis", i32(0)}},
                                    {1, tokens, R::width}, DType::fp16);
    return net.op("cast", {{"x", ref(rows)}, {"dtype", str("fp32")}}, {1, tokens, R::width});
}

// Normalises one row of hidden state and projects it to a score per vocabulary id. The shape is
// fixed to a single row, so the prefill has to pass one position and not its whole window.
std::string lmScores(Network &net, const std::string &hidden) {
    const Dims row{1, 1, R::width};
    return net.linear(net.layerNorm(hidden, row), row, D::vocabularySize);
}

double writeRealPrefill(const fs::path &bundle) {
    ModelWriter model;
    Network net(model, 41);
    model.input("input_ids", DType::int32, {1, kWindow}).input("input_len", DType::int32, {1});
    chatterbox::addCausalMask(model, kWindow);
    const std::string last = chatterbox::prefillLayers(net, embedded(net, "input_ids", kWindow, 40), R::layers,
                                                       lmLayer(kWindow, kWindow), kLayerCache, kCache);
    net.named("logits_last", "identity", {{"x", ref(lmScores(net, last))}}, {1, 1, D::vocabularySize});
    model.output("logits_last").output("kv_k").output("kv_v").write(bundle);
    return net.flops;
}

double writeRealDecode(const fs::path &bundle, std::int64_t stopFrom) {
    ModelWriter model;
    Network net(model, 42);
    model.input("input_ids", DType::int32, {1, 1}).input("cur_len", DType::int32, {1});
    chatterbox::declareDecodeStates(model, R::layers, kLayerCache);
    const auto at = chatterbox::decodePosition(net, 1, R::heads, R::headWidth, kContext);
    std::string x = embedded(net, "input_ids", 1, 40);
    // Each layer reads the previous one's output through `x`. The callback passes the fresh keys
    // and values on with the layer's index, so each layer updates its own caches, while the
    // position and mask in `at` serve all of them.
    for (std::int64_t layer = 0; layer < R::layers; ++layer)
        x = net.attentionLayer(x, lmLayer(1, kContext), at.mask, [&](const Network::Projected &fresh) {
            return chatterbox::updateDecodeCaches(net, fresh, layer, {1, R::heads, 1, R::headWidth}, kLayerCache, at);
        });
    // Before `stopFrom` the end token is barred; from there on it is certain.
    std::vector<float> barred(static_cast<std::size_t>(D::vocabularySize), 0.0F), ending(barred.size(), 0.0F);
    // Adding -10,000 pushes the end token below the random scores and leaves the other ids as they
    // are. From `stopFrom` on the scores are replaced, not shifted: with the default 2046,
    // position 2045 still takes random scores and position 2046 ends.
    barred[static_cast<std::size_t>(D::endToken)] = -1e4F;
    ending[static_cast<std::size_t>(D::endToken)] = 1000.0F;
    model.constant("end_barred", DType::fp32, {1, 1, D::vocabularySize}, barred)
        .constant("end_certain", DType::fp32, {1, 1, D::vocabularySize}, ending);
    const std::string speaking = net.binary("add", lmScores(net, x), "end_barred", {1, 1, D::vocabularySize});
    const std::string late = net.op(
        "greater_equal", {{"x", ref(at.position)}, {"y", f32(static_cast<float>(stopFrom))}}, {1}, DType::boolean);
    model.op("select", {{"cond", ref(late)}, {"a", ref("end_certain")}, {"b", ref(speaking)}},
             {{"logits", DType::fp32, {1, 1, D::vocabularySize}}});
    model.output("logits").write(bundle);
    return net.flops;
}

// Each code through three 1024-wide layers to its 480 samples; returns the FLOPs per code.
double writeRealCodec(const fs::path &bundle) {
    ModelWriter model;
    Network net(model, 43);
    model.rangeInput("codes", DType::int32, {1, 1}, {{1, 1}, {1, kMaxCodes}});
    const std::string code = net.op("cast", {{"x", ref("codes")}, {"dtype", str("fp32")}}, {1, any});
    const std::string scaled = net.op("mul", {{"x", ref(code)}, {"y", f32(1.0F / 65536.0F)}}, {1, any});
    std::string x = net.op("expand_dims", {{"x", ref(scaled)}, {"axes", ints({2})}}, {1, any, 1});
    std::int64_t in = 1;
    double flops = 0;
    for (int layer = 0; layer < 3; ++layer) {
        x = net.op("relu", {{"x", ref(net.linear(x, {1, any, in}, R::codecWidth))}}, {1, any, R::codecWidth});
        // The number of codes is open in this graph, so the cost is summed by hand for one code,
        // at 2 × in × out per layer: 2,048 + 2 × 2,097,152 + 983,040 for the projection =
        // 5,179,392.
        flops += 2.0 * static_cast<double>(in * R::codecWidth);
        in = R::codecWidth;
    }
    const std::string frames = net.linear(x, {1, any, in}, kHop);
    flops += 2.0 * static_cast<double>(in * kHop);
    net.named("audio", "reshape", {{"x", ref(frames)}, {"shape", ints({1, -1})}}, {1, any});
    model.output("audio").write(bundle);
    return flops;
}

} // namespace

std::string neuTtsStandInTokenizerJson() {
    // One id per printable ASCII byte character (the space as "Ġ"), no merges.
    nlohmann::json vocab{{"\u0120", 32}};
    // Ids equal the byte values, 33 for "!" to 126 for "~". Without merges each of these
    // characters stays a token of its own, so the length of a plain ASCII prompt can be counted by
    // hand.
    for (int c = 33; c < 127; ++c)
        vocab[std::string(1, static_cast<char>(c))] = c;
    nlohmann::json added = nlohmann::json::array();
    // The order of this list sets the ids from 256: the fourth entry gets 259, which has to equal
    // NeuTtsDesign::endToken. A token inserted before it would move the end token away from the id
    // the models use.
    std::int64_t id = 256;
    for (const char *special :
         {"<|TEXT_PROMPT_START|>", "<|TEXT_PROMPT_END|>", "<|SPEECH_GENERATION_START|>", "<|SPEECH_GENERATION_END|>",
          "<|ANGRY|>", "<|DISGUSTED|>", "<|FEARFUL|>", "<|HAPPY|>", "<|SAD|>", "<|SURPRISED|>"})
        added.push_back({{"id", id++}, {"content", special}, {"special", true}});
    // The codes follow in one unbroken run from 1000 to 66,535, so an id minus speechZero is the
    // code and the last id is vocabularySize - 1.
    for (std::int64_t code = 0; code < 65536; ++code)
        added.push_back({{"id", D::speechZero + code}, {"content", "<|speech_" + std::to_string(code) + "|>"}});
    const std::string split =
        R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";
    return nlohmann::json{
        {"added_tokens", added},
        {"pre_tokenizer",
         {{"type", "Sequence"},
          {"pretokenizers",
           nlohmann::json::array({{{"type", "Split"}, {"pattern", {{"Regex", split}}}, {"behavior", "Isolated"}},
                                  {{"type", "ByteLevel"}, {"add_prefix_space", false}}})}}},
        {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}}}
        .dump();
}

void writeNeuTtsRepository(const fs::path &repoDir) {
    writePrefill(repoDir / kPrefillBundle);
    writeDecode(repoDir / kDecodeBundle);
    writeToneCodec(repoDir / kCodecBundle);
    writeSideFiles(repoDir);
}

// `stopFrom` is the one size that can be set at run time, and it reaches the decode model alone.
// The counts come from building the graphs; no prediction is run here.
NeuTtsRealSizeFlops writeNeuTtsRealSizeRepository(const fs::path &repoDir, const NeuTtsRealSize &size) {
    NeuTtsRealSizeFlops flops;
    flops.prefill = writeRealPrefill(repoDir / kPrefillBundle);
    flops.decode = writeRealDecode(repoDir / kDecodeBundle, size.stopFrom);
    flops.codecPerCode = writeRealCodec(repoDir / kCodecBundle);
    writeSideFiles(repoDir);
    return flops;
}

} // namespace sonvale::ttsstandins
