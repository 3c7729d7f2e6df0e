#include "tts-standins/ChatterboxStandIns.hpp"

#include "platform/ml/Float16.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "tts-standins/StandInNetwork.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace sonvale::ttsstandins {

namespace {

namespace fs = std::filesystem;
using namespace platform::ml::writer;
using D = ChatterboxDesign;

constexpr std::int64_t kWidth = 1024;
constexpr std::int64_t kVocab = 8194;
constexpr std::int64_t kLayers = 30;
const Dims kLayerCache{2, 16, 1024, 64};

// Row r of a table: every value (r mod 97) / 97 - 0.5, small and distinct enough to be seen.
std::vector<float> rows(std::int64_t count) {
    std::vector<float> values(static_cast<std::size_t>(count * kWidth));
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = static_cast<float>((k / kWidth) % 97) / 97.0F - 0.5F;
    return values;
}

void writeTables(const fs::path &file) {
    SafetensorsWriter tables;
    tables.addHalves("text_emb", {2454, kWidth}, rows(2454));
    tables.addHalves("speech_emb", {kVocab, kWidth}, rows(kVocab));
    tables.addHalves("text_pos_emb", {256, kWidth}, rows(256));
    tables.addHalves("speech_pos_emb", {1024, kWidth}, rows(1024));
    writeFile(file, tables.bytes());
}

void writeVoice(const fs::path &file) {
    SafetensorsWriter voice;
    voice.addHalves("t3_cond_emb", {1, D::condRows, kWidth}, rows(D::condRows));
    std::string tokens;
    for (std::int32_t k = 0; k < D::promptTokens; ++k) {
        const std::int32_t token = 500 + k;
        tokens.append(reinterpret_cast<const char *>(&token), sizeof token);
    }
    voice.add("prompt_token", "I32", {1, D::promptTokens}, tokens);
    voice.addHalves("prompt_feat", {1, 2 * D::promptTokens, 80},
                    std::vector<float>(static_cast<std::size_t>(2 * D::promptTokens * 80), -4.0F));
    voice.addHalves("embedding", {1, 192}, std::vector<float>(192, 0.1F));
    writeFile(file, voice.bytes());
}

// One id per lower-case letter, space and the marks the text normaliser leaves.
void writeTokenizer(const fs::path &file) {
    nlohmann::json vocab{{"[UNK]", 1}, {"[SPACE]", 2}, {"[en]", 3}, {".", 4}, {",", 5}, {"?", 6}, {"!", 7}, {"'", 8}};
    for (char c = 'a'; c <= 'z'; ++c)
        vocab[std::string(1, c)] = 10 + (c - 'a');
    const nlohmann::json document{
        {"model", {{"vocab", vocab}, {"merges", nlohmann::json::array()}}},
        {"added_tokens", {{{"content", "[SPACE]"}, {"id", 2}}, {{"content", "[en]"}, {"id", 3}}}}};
    writeFile(file, document.dump());
}

// [1, 2, 8194] logits with `weight` at the token held in the one-element float `token`, 0 elsewhere.
void oneHotLogits(ModelWriter &model, const std::string &token, const std::string &name) {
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

void writePrefill(const fs::path &bundle) {
    ModelWriter model;
    model.input("inputs_embeds", DType::fp32, {2, 256, kWidth})
        .input("input_len", DType::int32, {1})
        .constant("first_token", DType::fp32, {1}, {static_cast<float>(D::firstToken)});
    oneHotLogits(model, "first_token", "logits");
    const Dims cache{kLayers, 2, 16, 1024, 64};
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

void writeDecode(const fs::path &bundle) {
    ModelWriter model;
    model.input("inputs_embeds", DType::fp32, {2, 1, kWidth}).input("cur_len", DType::int32, {1});
    for (std::int64_t layer = 0; layer < kLayers; ++layer)
        model.state("kv_k_" + std::to_string(layer), DType::fp16, kLayerCache)
            .state("kv_v_" + std::to_string(layer), DType::fp16, kLayerCache);
    model.op("read_state", {{"input", ref("kv_k_0")}}, {{"cache0", DType::fp16, kLayerCache}})
        .op("slice_by_index", {{"x", ref("cache0")}, {"begin", ints({0, 0, 0, 0})}, {"end", ints({1, 1, 1, 1})}},
            {{"cell", DType::fp16, {1, 1, 1, 1}}})
        .op("reshape", {{"x", ref("cell")}, {"shape", ints({1})}}, {{"prefix_half", DType::fp16, {1}}})
        .op("cast", {{"x", ref("prefix_half")}, {"dtype", str("fp32")}}, {{"prefix", DType::fp32, {1}}})
        .op("cast", {{"x", ref("cur_len")}, {"dtype", str("fp32")}}, {{"position", DType::fp32, {1}}})
        // The sample after position p is sample p - P + 1.
        .op("sub", {{"x", ref("position")}, {"y", ref("prefix")}}, {{"step", DType::fp32, {1}}})
        .op("add", {{"x", ref("step")}, {"y", f32(1.0F)}}, {{"sample", DType::fp32, {1}}})
        .op("real_div", {{"x", ref("prefix")}, {"y", f32(4.0F)}}, {{"quarter", DType::fp32, {1}}})
        .op("floor", {{"x", ref("quarter")}}, {{"distinct", DType::fp32, {1}}})
        .op("less", {{"x", ref("sample")}, {"y", ref("distinct")}}, {{"speaking", DType::boolean, {1}}})
        .op("add", {{"x", ref("sample")}, {"y", f32(static_cast<float>(D::firstToken))}}, {{"fresh", DType::fp32, {1}}})
        .op("select",
            {{"cond", ref("speaking")}, {"a", ref("fresh")}, {"b", f32(static_cast<float>(D::repeatedToken))}},
            {{"token", DType::fp32, {1}}});
    oneHotLogits(model, "token", "logits");
    model
        .op("fill", {{"shape", ints({1, 3, 1, 1024})}, {"value", f32(0.0F)}},
            {{"align_attn", DType::fp32, {1, 3, 1, 1024}}})
        .output("logits")
        .output("align_attn")
        .write(bundle);
}

void writeFlow(const fs::path &bundle) {
    ModelWriter model;
    model.input("tokens", DType::int32, {1, 500})
        .input("token_len", DType::int32, {1})
        .input("prompt_len", DType::int32, {1})
        .input("prompt_feat", DType::fp32, {1, 1000, 80})
        .input("embedding", DType::fp32, {1, 192})
        .input("z", DType::fp32, {1, 80, 1000})
        .op("mul", {{"x", ref("z")}, {"y", f32(0.5F)}}, {{"mel", DType::fp32, {1, 80, 1000}}})
        .output("mel")
        .write(bundle);
}

void writeVocoder(const fs::path &bundle) {
    constexpr std::int64_t samples = 480'000;
    ModelWriter model;
    model.input("mel", DType::fp32, {1, 80, 1000})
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

using R = ChatterboxRealSize;

// One transformer layer of the real sizes over [batch, tokens, width] rows attending to `positions` keys.
std::string attentionLayer(Network &net, const std::string &x, std::int64_t batch, std::int64_t tokens,
                           std::int64_t positions, const std::string &mask, const Network::Project &project) {
    return net.attentionLayer(x, {batch, tokens, positions, R::width, R::heads, R::headWidth, R::feedForward}, mask,
                              project);
}

// Logits of the rows [2, 1, width] as [1, 2, 8194].
void logitsOf(Network &net, const std::string &hidden) {
    const std::string logits = net.linear(net.layerNorm(hidden, {2, 1, R::width}), {2, 1, R::width}, kVocab);
    net.named("logits", "reshape", {{"x", ref(logits)}, {"shape", ints({1, 2, kVocab})}}, {1, 2, kVocab});
}

double writeRealPrefill(const fs::path &bundle) {
    constexpr std::int64_t window = 256;
    ModelWriter model;
    Network net(model, 21);
    model.input("inputs_embeds", DType::fp32, {2, window, kWidth}).input("input_len", DType::int32, {1});
    std::vector<float> causal(window * window);
    for (std::int64_t r = 0; r < window; ++r)
        for (std::int64_t c = 0; c < window; ++c)
            causal[static_cast<std::size_t>(r * window + c)] = c <= r ? 0.0F : -1e4F;
    model.constant("causal", DType::fp32, {1, 1, window, window}, causal);
    std::string x = "inputs_embeds";
    std::vector<std::string> keys, values;
    const Dims layerCache{2, R::heads, 1024, R::headWidth};
    for (std::int64_t layer = 0; layer < R::layers; ++layer)
        x = attentionLayer(net, x, 2, window, window, "causal", [&](const Network::Projected &fresh) {
            const auto padded = [&](const std::string &rows) {
                return net.op("pad", {{"x", ref(rows)}, {"pad", ints({0, 1024 - window, 0, 0})}}, layerCache);
            };
            keys.push_back(padded(fresh.keys));
            values.push_back(padded(fresh.values));
            return fresh;
        });
    const Dims cache{R::layers, 2, R::heads, 1024, R::headWidth};
    const auto stacked = [&](const std::vector<std::string> &layers, const std::string &name) {
        const std::string all = net.op("stack", {{"values", tuple(layers)}, {"axis", i32(0)}}, cache);
        model.op("cast", {{"x", ref(all)}, {"dtype", str("fp16")}}, {{name, DType::fp16, cache}});
    };
    stacked(keys, "kv_k");
    stacked(values, "kv_v");
    // The logits of the last position of the window stand for those of the prefix's last.
    const std::string last = net.op(
        "slice_by_index", {{"x", ref(x)}, {"begin", ints({0, window - 1, 0})}, {"end", ints({2, window, kWidth})}},
        {2, 1, kWidth});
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
    for (std::int64_t layer = 0; layer < R::layers; ++layer)
        model.state("kv_k_" + std::to_string(layer), DType::fp16, kLayerCache)
            .state("kv_v_" + std::to_string(layer), DType::fp16, kLayerCache);
    // The fed position's rows go to [cur_len, cur_len + 1); keys up to it are visible.
    model.constantInts("zeros_2", DType::int32, {2}, {0, 0}).constantInts("zeros_1", DType::int32, {1}, {0});
    const std::string begin = net.op(
        "concat", {{"values", Value{"(zeros_2, cur_len, zeros_1)"}}, {"axis", i32(0)}, {"interleave", boolean(false)}},
        {4}, DType::int32);
    const std::string end =
        net.op("add", {{"x", ref(begin)}, {"y", ints({2, R::heads, 1, R::headWidth})}}, {4}, DType::int32);
    const std::string keyIndex =
        net.op("range_1d", {{"start", f32(0.0F)}, {"end", f32(1024.0F)}, {"step", f32(1.0F)}}, {1024});
    const std::string position = net.op("cast", {{"x", ref("cur_len")}, {"dtype", str("fp32")}}, {1});
    const std::string visible =
        net.op("less_equal", {{"x", ref(keyIndex)}, {"y", ref(position)}}, {1024}, DType::boolean);
    const std::string maskRow = net.op("select", {{"cond", ref(visible)}, {"a", f32(0.0F)}, {"b", f32(-1e4F)}}, {1024});
    const std::string mask =
        net.op("reshape", {{"x", ref(maskRow)}, {"shape", ints({1, 1, 1, 1024})}}, {1, 1, 1, 1024});
    std::string x = "inputs_embeds";
    for (std::int64_t layer = 0; layer < R::layers; ++layer)
        x = attentionLayer(net, x, 2, 1, 1024, mask, [&](const Network::Projected &fresh) {
            Network::Projected seen;
            for (const auto &[rows, prefix] : {std::pair{fresh.keys, "kv_k_"}, std::pair{fresh.values, "kv_v_"}}) {
                const std::string state = prefix + std::to_string(layer);
                const std::string half = net.op("cast", {{"x", ref(rows)}, {"dtype", str("fp16")}},
                                                {2, R::heads, 1, R::headWidth}, DType::fp16);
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
    const std::string logits = [&] {
        const std::string hidden = net.layerNorm(x, {2, 1, R::width});
        return net.op("reshape",
                      {{"x", ref(net.linear(hidden, {2, 1, R::width}, kVocab))}, {"shape", ints({1, 2, kVocab})}},
                      {1, 2, kVocab});
    }();
    // From `repeatFrom` on one token is certain, so the speech ends two tokens later.
    const std::string late = net.op("greater_equal", {{"x", ref(position)}, {"y", f32(static_cast<float>(repeatFrom))}},
                                    {1}, DType::boolean);
    std::vector<float> oneHot(static_cast<std::size_t>(2 * kVocab), 0.0F);
    oneHot[static_cast<std::size_t>(D::repeatedToken)] = oneHot[static_cast<std::size_t>(kVocab + D::repeatedToken)] =
        1000.0F;
    model.constant("repeated", DType::fp32, {1, 2, kVocab}, oneHot);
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

double writeRealFlow(const fs::path &bundle) {
    constexpr std::int64_t frames = 1000;
    ModelWriter model;
    Network net(model, 23);
    model.input("tokens", DType::int32, {1, 500})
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

double writeRealVocoder(const fs::path &bundle) {
    constexpr std::int64_t frames = 1000, samples = 480;
    ModelWriter model;
    Network net(model, 24);
    model.input("mel", DType::fp32, {1, 80, frames})
        .input("phase_vec", DType::fp32, {1, 9, 1})
        .input("noise", DType::fp32, {1, 9, frames * samples});
    const std::string rows = net.op("transpose", {{"x", ref("mel")}, {"perm", ints({0, 2, 1})}}, {1, frames, 80});
    const Dims wide{1, frames, R::vocoderWidth};
    std::string h = net.op("gelu", {{"x", ref(net.linear(rows, {1, frames, 80}, R::vocoderWidth))}}, wide);
    for (int layer = 0; layer < 2; ++layer)
        h = net.op("gelu", {{"x", ref(net.linear(h, wide, R::vocoderWidth))}}, wide);
    const std::string frameSamples = net.op("tanh", {{"x", ref(net.linear(h, wide, samples))}}, {1, frames, samples});
    const std::string wave =
        net.op("reshape", {{"x", ref(frameSamples)}, {"shape", ints({1, frames * samples})}}, {1, frames * samples});
    // The first harmonic's noise, faintly.
    const std::string firstNoise = net.op(
        "slice_by_index", {{"x", ref("noise")}, {"begin", ints({0, 0, 0})}, {"end", ints({1, 1, frames * samples})}},
        {1, 1, frames * samples});
    const std::string hiss =
        net.op("reshape", {{"x", ref(firstNoise)}, {"shape", ints({1, frames * samples})}}, {1, frames * samples});
    const std::string quiet = net.op("mul", {{"x", ref(hiss)}, {"y", f32(0.003F)}}, {1, frames * samples});
    net.named("audio", "add", {{"x", ref(wave)}, {"y", ref(quiet)}}, {1, frames * samples});
    model.output("audio").write(bundle);
    return net.flops;
}

} // namespace

void writeChatterboxRepository(const fs::path &repoDir) {
    writePrefill(repoDir / "T3-Prefill-T256-M1024-fp16.mlmodelc");
    writeDecode(repoDir / "T3-Decode-M1024-fp16-stateful.mlmodelc");
    writeFlow(repoDir / "Flow-N500-fp16.mlmodelc");
    writeVocoder(repoDir / "HiFT-T1000-fp16.mlmodelc");
    writeTables(repoDir / "tables" / "tables.safetensors");
    writeVoice(repoDir / "tables" / "voice-default.safetensors");
    writeTokenizer(repoDir / "tokenizer" / "grapheme_mtl_merged_expanded_v1.json");
}

} // namespace sonvale::ttsstandins

namespace sonvale::ttsstandins {

ChatterboxRealSizeFlops writeChatterboxRealSizeRepository(const fs::path &repoDir, const ChatterboxRealSize &size) {
    ChatterboxRealSizeFlops flops;
    flops.prefill = writeRealPrefill(repoDir / "T3-Prefill-T256-M1024-fp16.mlmodelc");
    flops.decode = writeRealDecode(repoDir / "T3-Decode-M1024-fp16-stateful.mlmodelc", size.repeatFrom);
    flops.flow = writeRealFlow(repoDir / "Flow-N500-fp16.mlmodelc");
    flops.vocoder = writeRealVocoder(repoDir / "HiFT-T1000-fp16.mlmodelc");
    writeTables(repoDir / "tables" / "tables.safetensors");
    writeVoice(repoDir / "tables" / "voice-default.safetensors");
    writeTokenizer(repoDir / "tokenizer" / "grapheme_mtl_merged_expanded_v1.json");
    return flops;
}

} // namespace sonvale::ttsstandins
