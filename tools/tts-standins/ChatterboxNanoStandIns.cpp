#include "tts-standins/ChatterboxNanoStandIns.hpp"

#include "platform/ml/writer/ModelWriter.hpp"
#include "tts-standins/StandInNetwork.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>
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
constexpr std::int64_t kStopToken = 6562;
constexpr std::int64_t kLayers = 12;
constexpr std::int64_t kWindow = 512;
constexpr std::int64_t kContext = 1536;
const Dims kLayerCache{1, 12, kContext, 64};
const Dims kCache{kLayers, 1, 12, kContext, 64};

struct Bundles {
    const char *flow;
    const char *vocoder;
    std::int64_t tokens;
    std::int64_t frames;
};
constexpr Bundles kCapacities[2] = {{"FlowMean-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc", 500, 1000},
                                    {"FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc", 1000, 2000}};
constexpr const char *kPrefillBundle = "T3Nano-Prefill-T512-M1536-fp16.mlmodelc";
constexpr const char *kDecodeBundle = "T3Nano-Decode-M1536-fp16-stateful.mlmodelc";

// Row r of a table: every value (r mod 97) / 97 - 0.5, small and distinct enough to be seen.
std::vector<float> nanoRows(std::int64_t count) {
    std::vector<float> values(static_cast<std::size_t>(count * kWidth));
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = static_cast<float>((k / kWidth) % 97) / 97.0F - 0.5F;
    return values;
}

void writeNanoTables(const fs::path &file) {
    SafetensorsWriter tables;
    tables.addHalves("text_emb", {50276, kWidth}, nanoRows(50276));
    tables.addHalves("speech_emb", {kScores, kWidth}, nanoRows(kScores));
    writeFile(file, tables.bytes());
}

void writeNanoVoice(const fs::path &file, std::int64_t promptTokens) {
    SafetensorsWriter voice;
    voice.addHalves("t3_cond_emb", {1, D::condRows, kWidth}, nanoRows(D::condRows));
    std::string tokens;
    for (std::int64_t k = 0; k < promptTokens; ++k) {
        const auto token = static_cast<std::int32_t>(500 + k);
        tokens.append(reinterpret_cast<const char *>(&token), sizeof token);
    }
    voice.add("prompt_token", "I32", {1, promptTokens}, tokens);
    voice.addHalves("prompt_feat", {1, 2 * promptTokens, 80},
                    std::vector<float>(static_cast<std::size_t>(2 * promptTokens * 80), -4.0F));
    voice.addHalves("embedding", {1, 192}, std::vector<float>(192, 0.1F));
    writeFile(file, voice.bytes());
}

// One id per printable ASCII byte character (the space as "Ġ"), no merges, one added token.
void writeNanoTokenizer(const fs::path &folder) {
    nlohmann::json vocab{{"\u0120", 32}};
    for (int c = 33; c < 127; ++c)
        vocab[std::string(1, static_cast<char>(c))] = c;
    writeFile(folder / "vocab.json", vocab.dump());
    writeFile(folder / "merges.txt", "#version: 0.2\n");
    writeFile(folder / "added_tokens.json", R"({"<|endoftext|>": 50256})");
}

void writeNanoSideFiles(const fs::path &repoDir, std::int64_t promptTokens) {
    writeNanoTables(repoDir / "tables" / "tables.safetensors");
    writeNanoVoice(repoDir / "tables" / "voice-default.safetensors", promptTokens);
    writeNanoTokenizer(repoDir / "tokenizer");
}

// [1, 1, 6563] scores with 1000 at the token held in the one-element float `token`, 0 elsewhere.
void certainToken(ModelWriter &model, const std::string &token) {
    model
        .op("range_1d", {{"start", f32(0.0F)}, {"end", f32(static_cast<float>(kScores))}, {"step", f32(1.0F)}},
            {{"score_ids", DType::fp32, {kScores}}})
        .op("equal", {{"x", ref("score_ids")}, {"y", ref(token)}}, {{"score_hot", DType::boolean, {kScores}}})
        .op("select", {{"cond", ref("score_hot")}, {"a", f32(1000.0F)}, {"b", f32(0.0F)}},
            {{"score_row", DType::fp32, {kScores}}})
        .op("reshape", {{"x", ref("score_row")}, {"shape", ints({1, 1, kScores})}},
            {{"logits", DType::fp32, {1, 1, kScores}}});
}

void writeNanoPrefill(const fs::path &bundle) {
    ModelWriter model;
    model.input("inputs_embeds", DType::fp32, {1, kWindow, kWidth})
        .input("input_len", DType::int32, {1})
        .constant("first_token", DType::fp32, {1}, {static_cast<float>(D::firstToken)});
    certainToken(model, "first_token");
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
    for (std::int64_t layer = 0; layer < kLayers; ++layer)
        model.state("kv_k_" + std::to_string(layer), DType::fp16, kLayerCache)
            .state("kv_v_" + std::to_string(layer), DType::fp16, kLayerCache);
    model.op("read_state", {{"input", ref("kv_k_0")}}, {{"cache0", DType::fp16, kLayerCache}})
        .op("slice_by_index", {{"x", ref("cache0")}, {"begin", ints({0, 0, 0, 0})}, {"end", ints({1, 1, 1, 1})}},
            {{"cell", DType::fp16, {1, 1, 1, 1}}})
        .op("reshape", {{"x", ref("cell")}, {"shape", ints({1})}}, {{"prefix_half", DType::fp16, {1}}})
        .op("cast", {{"x", ref("prefix_half")}, {"dtype", str("fp32")}}, {{"prefix", DType::fp32, {1}}})
        .op("cast", {{"x", ref("cur_len")}, {"dtype", str("fp32")}}, {{"position", DType::fp32, {1}}})
        // The sample after position p is sample p - L + 1.
        .op("sub", {{"x", ref("position")}, {"y", ref("prefix")}}, {{"step", DType::fp32, {1}}})
        .op("add", {{"x", ref("step")}, {"y", f32(static_cast<float>(D::firstToken + 1))}},
            {{"fresh", DType::fp32, {1}}})
        .op("less", {{"x", ref("position")}, {"y", f32(static_cast<float>(D::stopFrom))}},
            {{"early", DType::boolean, {1}}})
        .op("greater", {{"x", ref("prefix")}, {"y", f32(0.5F)}}, {{"seeded", DType::boolean, {1}}})
        .op("logical_and", {{"x", ref("early")}, {"y", ref("seeded")}}, {{"speaking", DType::boolean, {1}}})
        .op("select", {{"cond", ref("speaking")}, {"a", ref("fresh")}, {"b", f32(static_cast<float>(kStopToken))}},
            {{"token", DType::fp32, {1}}});
    certainToken(model, "token");
    model.output("logits").write(bundle);
}

void writeNanoFlow(const fs::path &bundle, const Bundles &size) {
    ModelWriter model;
    model.input("tokens", DType::int32, {1, size.tokens})
        .input("token_len", DType::int32, {1})
        .input("prompt_len", DType::int32, {1})
        .input("prompt_feat", DType::fp32, {1, size.frames, 80})
        .input("embedding", DType::fp32, {1, 192})
        .input("z", DType::fp32, {1, 80, size.frames})
        .op("mul", {{"x", ref("z")}, {"y", f32(0.5F)}}, {{"mel", DType::fp32, {1, 80, size.frames}}})
        .output("mel")
        .write(bundle);
}

void writeNanoVocoder(const fs::path &bundle, const Bundles &size) {
    const std::int64_t samples = 480 * size.frames;
    ModelWriter model;
    model.input("mel", DType::fp32, {1, 80, size.frames})
        .input("phase_vec", DType::fp32, {1, 9, 1})
        .input("noise", DType::fp32, {1, 9, samples})
        .op("range_1d", {{"start", f32(0.0F)}, {"end", f32(static_cast<float>(samples))}, {"step", f32(1.0F)}},
            {{"n", DType::fp32, {samples}}})
        .op("mul", {{"x", ref("n")}, {"y", f32(static_cast<float>(2.0 * std::numbers::pi * D::toneHz / 24000.0))}},
            {{"phase", DType::fp32, {samples}}})
        .op("sin", {{"x", ref("phase")}}, {{"wave", DType::fp32, {samples}}})
        .op("mul", {{"x", ref("wave")}, {"y", f32(static_cast<float>(D::toneAmplitude))}},
            {{"tone", DType::fp32, {samples}}})
        .op("reshape", {{"x", ref("tone")}, {"shape", ints({1, samples})}}, {{"audio", DType::fp32, {1, samples}}})
        .output("audio")
        .write(bundle);
}

// ---- Random weights of the real sizes

Network::AttentionShape nanoLayer(std::int64_t tokens, std::int64_t positions) {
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
    std::vector<float> causal(static_cast<std::size_t>(kWindow * kWindow));
    for (std::int64_t r = 0; r < kWindow; ++r)
        for (std::int64_t c = 0; c < kWindow; ++c)
            causal[static_cast<std::size_t>(r * kWindow + c)] = c <= r ? 0.0F : -1e4F;
    model.constant("causal", DType::fp32, {1, 1, kWindow, kWindow}, causal);
    std::string x = "inputs_embeds";
    std::vector<std::string> keys, values;
    for (std::int64_t layer = 0; layer < R::layers; ++layer)
        x = net.attentionLayer(x, nanoLayer(kWindow, kWindow), "causal", [&](const Network::Projected &fresh) {
            const auto padded = [&](const std::string &rows) {
                return net.op("pad", {{"x", ref(rows)}, {"pad", ints({0, kContext - kWindow, 0, 0})}}, kLayerCache);
            };
            keys.push_back(padded(fresh.keys));
            values.push_back(padded(fresh.values));
            return fresh;
        });
    const auto stacked = [&](const std::vector<std::string> &layers, const std::string &name) {
        const std::string all = net.op("stack", {{"values", tuple(layers)}, {"axis", i32(0)}}, kCache);
        model.op("cast", {{"x", ref(all)}, {"dtype", str("fp16")}}, {{name, DType::fp16, kCache}});
    };
    stacked(keys, "kv_k");
    stacked(values, "kv_v");
    // The scores of the window's last row stand for those of the prefix's last.
    const std::string last = net.op(
        "slice_by_index", {{"x", ref(x)}, {"begin", ints({0, kWindow - 1, 0})}, {"end", ints({1, kWindow, kWidth})}},
        {1, 1, kWidth});
    net.named("logits", "identity", {{"x", ref(nanoScores(net, last))}}, {1, 1, kScores});
    model.output("logits").output("kv_k").output("kv_v").write(bundle);
    return net.flops;
}

double writeRealNanoDecode(const fs::path &bundle, std::int64_t stopFrom) {
    ModelWriter model;
    Network net(model, 32);
    model.input("inputs_embeds", DType::fp32, {1, 1, kWidth}).input("cur_len", DType::int32, {1});
    for (std::int64_t layer = 0; layer < R::layers; ++layer)
        model.state("kv_k_" + std::to_string(layer), DType::fp16, kLayerCache)
            .state("kv_v_" + std::to_string(layer), DType::fp16, kLayerCache);
    // The fed position's row goes to [cur_len, cur_len + 1); keys up to it are visible.
    model.constantInts("zeros_2", DType::int32, {2}, {0, 0}).constantInts("zeros_1", DType::int32, {1}, {0});
    const std::string begin = net.op(
        "concat", {{"values", Value{"(zeros_2, cur_len, zeros_1)"}}, {"axis", i32(0)}, {"interleave", boolean(false)}},
        {4}, DType::int32);
    const std::string end =
        net.op("add", {{"x", ref(begin)}, {"y", ints({1, R::heads, 1, R::headWidth})}}, {4}, DType::int32);
    const std::string keyIndex =
        net.op("range_1d", {{"start", f32(0.0F)}, {"end", f32(static_cast<float>(kContext))}, {"step", f32(1.0F)}},
               {kContext});
    const std::string position = net.op("cast", {{"x", ref("cur_len")}, {"dtype", str("fp32")}}, {1});
    const std::string visible =
        net.op("less_equal", {{"x", ref(keyIndex)}, {"y", ref(position)}}, {kContext}, DType::boolean);
    const std::string maskRow =
        net.op("select", {{"cond", ref(visible)}, {"a", f32(0.0F)}, {"b", f32(-1e4F)}}, {kContext});
    const std::string mask =
        net.op("reshape", {{"x", ref(maskRow)}, {"shape", ints({1, 1, 1, kContext})}}, {1, 1, 1, kContext});
    std::string x = "inputs_embeds";
    for (std::int64_t layer = 0; layer < R::layers; ++layer)
        x = net.attentionLayer(x, nanoLayer(1, kContext), mask, [&](const Network::Projected &fresh) {
            Network::Projected seen;
            for (const auto &[rows, prefix] : {std::pair{fresh.keys, "kv_k_"}, std::pair{fresh.values, "kv_v_"}}) {
                const std::string state = prefix + std::to_string(layer);
                const std::string half = net.op("cast", {{"x", ref(rows)}, {"dtype", str("fp16")}},
                                                {1, R::heads, 1, R::headWidth}, DType::fp16);
                const std::string before = net.op("read_state", {{"input", ref(state)}}, kLayerCache, DType::fp16);
                const std::string updated =
                    net.op("slice_update",
                           {{"x", ref(before)}, {"update", ref(half)}, {"begin", ref(begin)}, {"end", ref(end)}},
                           kLayerCache, DType::fp16);
                model.op("write_state", {{"data", ref(updated)}, {"input", ref(state)}});
                const std::string now = net.op("read_state", {{"input", ref(state)}}, kLayerCache, DType::fp16);
                (prefix == std::string("kv_k_") ? seen.keys : seen.values) =
                    net.op("cast", {{"x", ref(now)}, {"dtype", str("fp32")}}, kLayerCache);
            }
            return seen;
        });
    // Before `stopFrom` the stop token is barred; from there on it is certain.
    std::vector<float> barred(kScores, 0.0F), stopping(kScores, 0.0F);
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

double writeRealNanoFlow(const fs::path &bundle, const Bundles &size) {
    const std::int64_t frames = size.frames;
    ModelWriter model;
    Network net(model, 33);
    model.input("tokens", DType::int32, {1, size.tokens})
        .input("token_len", DType::int32, {1})
        .input("prompt_len", DType::int32, {1})
        .input("prompt_feat", DType::fp32, {1, frames, 80})
        .input("embedding", DType::fp32, {1, 192})
        .input("z", DType::fp32, {1, 80, frames});
    const Dims rows{1, frames, 80}, wide{1, frames, R::flowWidth};
    const std::string speaker = net.linear("embedding", {1, 192}, R::flowWidth);
    std::string x = net.op("transpose", {{"x", ref("z")}, {"perm", ints({0, 2, 1})}}, rows);
    const std::string condition = net.linear("prompt_feat", rows, R::flowWidth);
    for (std::int64_t step = 0; step < R::flowSteps; ++step) {
        std::string h = net.binary("add", net.linear(x, rows, R::flowWidth), condition, wide);
        h = net.binary("add", h, speaker, wide);
        for (int block = 0; block < 2; ++block) {
            const std::string inner =
                net.op("silu", {{"x", ref(net.linear(h, wide, 2 * R::flowWidth))}}, {1, frames, 2 * R::flowWidth});
            h = net.binary("add", h, net.linear(inner, {1, frames, 2 * R::flowWidth}, R::flowWidth), wide);
        }
        const std::string velocity = net.linear(h, wide, 80);
        const std::string stepped = net.op("mul", {{"x", ref(velocity)}, {"y", f32(1.0F / R::flowSteps)}}, rows);
        x = net.binary("add", x, stepped, rows);
    }
    net.named("mel", "transpose", {{"x", ref(x)}, {"perm", ints({0, 2, 1})}}, {1, 80, frames});
    model.output("mel").write(bundle);
    return net.flops;
}

double writeRealNanoVocoder(const fs::path &bundle, const Bundles &size) {
    const std::int64_t frames = size.frames, samples = 480, total = frames * samples;
    ModelWriter model;
    Network net(model, 34);
    model.input("mel", DType::fp32, {1, 80, frames})
        .input("phase_vec", DType::fp32, {1, 9, 1})
        .input("noise", DType::fp32, {1, 9, total});
    const std::string rows = net.op("transpose", {{"x", ref("mel")}, {"perm", ints({0, 2, 1})}}, {1, frames, 80});
    const Dims wide{1, frames, R::vocoderWidth};
    std::string h = net.op("gelu", {{"x", ref(net.linear(rows, {1, frames, 80}, R::vocoderWidth))}}, wide);
    for (int layer = 0; layer < 2; ++layer)
        h = net.op("gelu", {{"x", ref(net.linear(h, wide, R::vocoderWidth))}}, wide);
    const std::string frameSamples = net.op("tanh", {{"x", ref(net.linear(h, wide, samples))}}, {1, frames, samples});
    const std::string wave = net.op("reshape", {{"x", ref(frameSamples)}, {"shape", ints({1, total})}}, {1, total});
    // The first harmonic's noise, faintly.
    const std::string firstNoise =
        net.op("slice_by_index", {{"x", ref("noise")}, {"begin", ints({0, 0, 0})}, {"end", ints({1, 1, total})}},
               {1, 1, total});
    const std::string hiss = net.op("reshape", {{"x", ref(firstNoise)}, {"shape", ints({1, total})}}, {1, total});
    const std::string quiet = net.op("mul", {{"x", ref(hiss)}, {"y", f32(0.003F)}}, {1, total});
    net.named("audio", "add", {{"x", ref(wave)}, {"y", ref(quiet)}}, {1, total});
    model.output("audio").write(bundle);
    return net.flops;
}

} // namespace

void writeChatterboxNanoRepository(const fs::path &repoDir) {
    writeNanoPrefill(repoDir / kPrefillBundle);
    writeNanoDecode(repoDir / kDecodeBundle);
    for (const auto &capacity : kCapacities) {
        writeNanoFlow(repoDir / capacity.flow, capacity);
        writeNanoVocoder(repoDir / capacity.vocoder, capacity);
    }
    writeNanoSideFiles(repoDir, D::promptTokens);
}

ChatterboxNanoRealSizeFlops writeChatterboxNanoRealSizeRepository(const fs::path &repoDir,
                                                                  const ChatterboxNanoRealSize &size) {
    ChatterboxNanoRealSizeFlops flops;
    flops.prefill = writeRealNanoPrefill(repoDir / kPrefillBundle);
    flops.decode = writeRealNanoDecode(repoDir / kDecodeBundle, size.stopFrom);
    for (std::size_t k = 0; k < 2; ++k) {
        flops.flow[k] = writeRealNanoFlow(repoDir / kCapacities[k].flow, kCapacities[k]);
        flops.vocoder[k] = writeRealNanoVocoder(repoDir / kCapacities[k].vocoder, kCapacities[k]);
    }
    writeNanoSideFiles(repoDir, R::promptTokens);
    return flops;
}

} // namespace sonvale::ttsstandins
