/*
 * Builds the models and side files of a Pocket TTS repository, either as small models with
 * predictable results or as random-weight models whose FLOPs are returned. In the small form the
 * conditioner moves the cache positions on, the flow language model turns the position into a
 * hidden state and an end-of-speech logit, the flow decoder passes its noise through as the
 * latent, and the Mimi decoder makes a tone from latent and frame counter. Outside the stateful
 * model, caches and counters are plain inputs and outputs that the caller has to feed back at each
 * step. Graph values are addressed by name, so they must be defined before an op refers to them.
 */
#include "tts-standins/PocketTtsStandIns.hpp"

#include "platform/ml/package/ProtoWire.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "tts-standins/StandInNetwork.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>
#include <vector>

namespace sonvale::ttsstandins {

namespace {

namespace fs = std::filesystem;
using namespace platform::ml::writer;
using D = PocketTtsDesign;

constexpr std::int64_t kLayers = 6;
constexpr std::int64_t kWindow = 256;
constexpr std::int64_t kRow = 1024;
constexpr std::int64_t kLatent = 32;
// The first axis holds the keys at 0 and the values at 1; after it come the batch, 512 positions
// and 16 heads of 64. The 16 × 64 values of one position make up the 1024 of kRow.
const Dims kCache{2, 1, 512, 16, 64};

std::string rawFloats(const std::vector<float> &values) {
    // The floats are copied as they lie in memory, with no count or shape in front, so a reader
    // has to know the element count from elsewhere and use the same byte order.
    std::string bytes(values.size() * sizeof(float), '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Pieces "▁" and the printable ASCII characters, one token each, so a text's token count is plain to see.
std::string tokenizerModel() {
    using platform::ml::proto::Writer;
    constexpr int modelPieces = 1, pieceText = 1, pieceScore = 2, pieceType = 3;
    Writer model;
    // Ids follow the order of the calls: the word marker gets 0, "!" gets 1 and "~" gets 94. A new
    // piece anywhere but at the end would shift the ids after it, and kPieces, which sizes the
    // embedding table, has to grow along.
    const auto add = [&](const std::string &text) {
        Writer piece;
        piece.bytes(pieceText, text).float32(pieceScore, -1.0f).varint(pieceType, 1);
        model.message(modelPieces, piece);
    };
    add("\u2581");
    for (char c = '!'; c <= '~'; ++c)
        add(std::string(1, c));
    return model.data();
}
constexpr std::int64_t kPieces = 1 + ('~' - '!' + 1);

// A stock voice of `positions` cache positions, in the published safetensors layout.
std::string voiceSafetensors(std::int64_t positions, std::int64_t layers) {
    // The result is an 8-byte little-endian header length, the JSON header and then the tensor
    // bytes. Offsets count from the start of the tensor bytes, so they do not depend on how long
    // the header becomes.
    nlohmann::json header = nlohmann::json::object();
    std::string data;
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        const std::string prefix = "transformer.layers." + std::to_string(layer) + ".self_attn/";
        // Each layer's cache is filled with a value of its own, 0.01 × layer, so layer 3 holds
        // 0.03 throughout and swapped layers can be told apart.
        std::vector<float> cache(static_cast<std::size_t>(2 * positions * 16 * 64), 0.01f * static_cast<float>(layer));
        const std::string cacheBytes = rawFloats(cache);
        // The range is read from the size of `data` before the bytes are appended, so the entry
        // must come first. One position takes 2 × 16 × 64 floats, or 8192 bytes: with 100
        // positions, layer 0 has its cache at 0 to 819,200 and its offset at 819,200 to 819,208,
        // where layer 1 begins.
        header[prefix + "cache"] = {{"dtype", "F32"},
                                    {"shape", {2, 1, positions, 16, 64}},
                                    {"data_offsets", {data.size(), data.size() + cacheBytes.size()}}};
        data += cacheBytes;
        // The number of filled positions as a 64-bit integer, lowest byte first whatever the
        // host's byte order: 300 is 0x12C and gives 0x2C, 0x01 and six zero bytes.
        std::string offset(8, '\0');
        for (int k = 0; k < 8; ++k)
            offset[static_cast<std::size_t>(k)] =
                static_cast<char>((static_cast<std::uint64_t>(positions) >> (8 * k)) & 0xFF);
        header[prefix + "offset"] = {
            {"dtype", "I64"}, {"shape", {1}}, {"data_offsets", {data.size(), data.size() + 8}}};
        data += offset;
    }
    const std::string text = header.dump();
    std::string bytes(8, '\0');
    for (int k = 0; k < 8; ++k)
        bytes[static_cast<std::size_t>(k)] =
            static_cast<char>((static_cast<std::uint64_t>(text.size()) >> (8 * k)) & 0xFF);
    return bytes + text + data;
}

void cacheInputs(ModelWriter &model) {
    for (std::int64_t i = 0; i < kLayers; ++i) {
        const std::string index = std::to_string(i);
        model.input("cache" + index, DType::fp32, kCache).input("position" + index, DType::fp32, {1});
    }
}

// Caches handed back unchanged under "new_cache_<2i+1>", counters moved on by `advance`.
void cacheOutputs(ModelWriter &model, const std::string &advance) {
    // Cache outputs carry odd numbers while counters keep the layer index: layer 5 gives
    // "new_cache_11" and "new_position_5". `advance` names a value of shape [1] that the model
    // must already hold.
    for (std::int64_t i = 0; i < kLayers; ++i) {
        const std::string index = std::to_string(i);
        const std::string cache = "new_cache_" + std::to_string(2 * i + 1);
        model.op("identity", {{"x", ref("cache" + index)}}, {{cache, DType::fp32, kCache}})
            .op("add", {{"x", ref("position" + index)}, {"y", ref(advance)}},
                {{"new_position_" + index, DType::fp32, {1}}})
            .output(cache)
            .output("new_position_" + index);
    }
}

void writeConditioner(const fs::path &bundle) {
    ModelWriter model;
    model.input("conditioning", DType::fp32, {1, kWindow, kRow}).input("valid_len", DType::fp32, {1});
    cacheInputs(model);
    // The counters move on by the valid rows and not by the whole window, so 40 valid rows out of
    // 256 take position 100 to 140. The conditioning itself is read by no op.
    cacheOutputs(model, "valid_len");
    model.write(bundle);
}

void writeFlowLM(const fs::path &bundle) {
    ModelWriter model;
    model.input("sequence", DType::fp32, {1, 1, kLatent}).input("bos_emb", DType::fp32, {kLatent});
    cacheInputs(model);
    // cacheOutputs refers to this constant by name, so it has to be declared first. A step handles
    // one frame and moves each counter on by one.
    model.constant("one", DType::fp32, {1}, {1.0f});
    cacheOutputs(model, "one");
    // The hidden state carries the position; the logit jumps from -50 to +50 at the end-of-speech position.
    const float threshold = static_cast<float>(D::endOfSpeechPosition) - 0.5f;
    // `position0` is the counter before this step moves it on. With the end-of-speech position E
    // the logit is 100 × (position - E + 0.5): -50 at E - 1, 50 at E and 150 at E + 1. The half
    // keeps it from being exactly 0 at a whole position, where the sign would not decide.
    model
        .op("reshape", {{"x", ref("position0")}, {"shape", ints({1, 1, 1})}},
            {{"position_cell", DType::fp32, {1, 1, 1}}})
        .op("tile", {{"x", ref("position_cell")}, {"reps", ints({1, 1, kRow})}},
            {{"transformer_out", DType::fp32, {1, 1, kRow}}})
        .op("sub", {{"x", ref("position_cell")}, {"y", f32(threshold)}}, {{"past_end", DType::fp32, {1, 1, 1}}})
        .op("mul", {{"x", ref("past_end")}, {"y", f32(100.0f)}}, {{"eos_logit", DType::fp32, {1, 1, 1}}})
        .output("transformer_out")
        .output("eos_logit")
        .write(bundle);
}

// The same design for the stateful placement: one model of two functions whose caches are the runtime's
// state ("k_cache<i>" and "v_cache<i>", fp16 [512, 1024] for each layer). "prefill" moves the position on by
// its tokens; "generate" returns its noise as the latent and raises its end-of-speech logit from the
// end-of-speech position on, as the flow language model and the flow decoder do together.
void writeStateModel(const fs::path &bundle) {
    // Core ML offers model state from iOS 18 on, hence the explicit target. The second argument
    // names the first function; function("generate") opens the second, and the calls after it
    // build that one.
    ModelWriter model("ios18", "prefill");
    // Called once in each function, so that both declare the same twelve states with identical
    // names, types and shapes. No op in either function reads or writes them.
    const auto caches = [&model] {
        for (std::int64_t i = 0; i < kLayers; ++i)
            model.state("k_cache" + std::to_string(i), DType::fp16, {512, kRow})
                .state("v_cache" + std::to_string(i), DType::fp16, {512, kRow});
    };
    caches();
    model.input("conditioning", DType::fp32, {1, kWindow, kRow})
        .input("valid_len", DType::fp32, {1})
        .input("position", DType::fp32, {1})
        .op("add", {{"x", ref("position")}, {"y", ref("valid_len")}}, {{"new_position", DType::fp32, {1}}})
        .output("new_position");
    model.function("generate");
    caches();
    const float threshold = static_cast<float>(D::endOfSpeechPosition) - 0.5f;
    // Unlike "prefill", this function returns no new position: the caller has to count the
    // generated steps itself and pass the position in each time.
    model.input("sequence", DType::fp32, {1, 1, kLatent})
        .input("latent_init", DType::fp32, {1, kLatent})
        .input("position", DType::fp32, {1})
        .op("identity", {{"x", ref("latent_init")}}, {{"latent_final", DType::fp32, {1, kLatent}}})
        .op("sub", {{"x", ref("position")}, {"y", f32(threshold)}}, {{"past_end", DType::fp32, {1}}})
        .op("mul", {{"x", ref("past_end")}, {"y", f32(100.0f)}}, {{"is_eos", DType::fp32, {1}}})
        .output("latent_final")
        .output("is_eos")
        .write(bundle);
}

void writeFlowDecoder(const fs::path &bundle) {
    ModelWriter model;
    // The noise comes out untouched as the latent, so its first value can be found again in the
    // audio as the Mimi decoder's offset. The hidden state is accepted but read by no op.
    model.input("transformer_out", DType::fp32, {1, kRow})
        .input("latent_init", DType::fp32, {1, kLatent})
        .op("identity", {{"x", ref("latent_init")}}, {{"latent_final", DType::fp32, {1, kLatent}}})
        .output("latent_final")
        .write(bundle);
}

void writeMimiDecoder(const fs::path &bundle) {
    constexpr double twoPi = 2.0 * std::numbers::pi;
    ModelWriter model;
    // The frame counter sets the pitch and the first latent value a constant shift, so the samples
    // show both: frame 13 has step 1 and sounds at 225 Hz, shifted by latentGain times that value.
    // The other 31 latent values are not used, and the phase starts at 0 in each frame.
    // `next_offset` has to come back as `attn0_offset`, or the pitch stays the same from frame to
    // frame.
    model.input("latent", DType::fp32, {1, kLatent})
        .input("attn0_offset", DType::fp32, {1})
        // Pitch of this frame: 200 + 25 × (frame mod 12) Hz.
        .op("mod", {{"x", ref("attn0_offset")}, {"y", f32(12.0f)}}, {{"step", DType::fp32, {1}}})
        .op("mul", {{"x", ref("step")}, {"y", f32(25.0f)}}, {{"rise", DType::fp32, {1}}})
        .op("add", {{"x", ref("rise")}, {"y", f32(200.0f)}}, {{"pitch", DType::fp32, {1}}})
        .op("range_1d", {{"start", f32(0.0f)}, {"end", f32(static_cast<float>(D::frameSamples))}, {"step", f32(1.0f)}},
            {{"sample", DType::fp32, {D::frameSamples}}})
        .op("mul", {{"x", ref("sample")}, {"y", f32(static_cast<float>(twoPi / D::sampleRate))}},
            {{"sample_phase", DType::fp32, {D::frameSamples}}})
        .op("mul", {{"x", ref("sample_phase")}, {"y", ref("pitch")}}, {{"phase", DType::fp32, {D::frameSamples}}})
        .op("sin", {{"x", ref("phase")}}, {{"wave", DType::fp32, {D::frameSamples}}})
        .op("mul", {{"x", ref("wave")}, {"y", f32(static_cast<float>(D::toneAmplitude))}},
            {{"tone", DType::fp32, {D::frameSamples}}})
        .op("slice_by_index", {{"x", ref("latent")}, {"begin", ints({0, 0})}, {"end", ints({1, 1})}},
            {{"first_latent", DType::fp32, {1, 1}}})
        .op("reshape", {{"x", ref("first_latent")}, {"shape", ints({1})}}, {{"first_value", DType::fp32, {1}}})
        .op("mul", {{"x", ref("first_value")}, {"y", f32(static_cast<float>(D::latentGain))}},
            {{"offset", DType::fp32, {1}}})
        .op("add", {{"x", ref("tone")}, {"y", ref("offset")}}, {{"samples", DType::fp32, {D::frameSamples}}})
        .op("reshape", {{"x", ref("samples")}, {"shape", ints({1, 1, D::frameSamples})}},
            {{"audio", DType::fp32, {1, 1, D::frameSamples}}})
        .op("add", {{"x", ref("attn0_offset")}, {"y", f32(1.0f)}}, {{"next_offset", DType::fp32, {1}}})
        .output("audio")
        .output("next_offset")
        .write(bundle);
}

void writeMimiEncoder(const fs::path &bundle) {
    // The input has a fixed length of 125 frames. Each frame is reduced to the mean of its
    // samples, repeated over the 1024 values of its row, so a frame held at 0.25 gives a row of
    // 0.25 and shows which samples reached which row.
    constexpr std::int64_t frames = 125;
    ModelWriter model;
    model.input("audio", DType::fp32, {1, 1, frames * D::frameSamples})
        .op("reshape", {{"x", ref("audio")}, {"shape", ints({1, frames, D::frameSamples})}},
            {{"framed", DType::fp32, {1, frames, D::frameSamples}}})
        .op("reduce_mean", {{"x", ref("framed")}, {"axes", ints({2})}, {"keep_dims", boolean(true)}},
            {{"means", DType::fp32, {1, frames, 1}}})
        .op("tile", {{"x", ref("means")}, {"reps", ints({1, 1, kRow})}},
            {{"conditioning", DType::fp32, {1, frames, kRow}}})
        .output("conditioning")
        .write(bundle);
}

void writeConstants(const fs::path &folder, std::int64_t layers, std::int64_t voicePositions) {
    std::vector<float> bos(kLatent);
    for (std::int64_t k = 0; k < kLatent; ++k)
        bos[static_cast<std::size_t>(k)] = 0.01f * static_cast<float>(k);
    writeFile(folder / "bos_emb.bin", rawFloats(bos));
    std::vector<float> table(static_cast<std::size_t>(kPieces * kRow));
    // The integer division comes first and yields the row, so the 1024 values of a token are all
    // id / 95: token 19 has 0.2 throughout.
    for (std::size_t k = 0; k < table.size(); ++k)
        table[k] = static_cast<float>(k / kRow) / static_cast<float>(kPieces);
    writeFile(folder / "text_embed_table.bin", rawFloats(table));
    writeFile(folder / "tokenizer.model", tokenizerModel());
    writeFile(folder / "bos_before_voice.bin", rawFloats(std::vector<float>(kRow, 0.5f)));
    // The voice holds one cache per layer, so `layers` must be the layer count of the models in
    // the same folder.
    writeFile(folder / "alba.safetensors", voiceSafetensors(voicePositions, layers));
}

// Transformer layers over `tokens` rows written into per-layer caches at the counters' position: each
// layer writes its keys and values into its cache, attends causally over the cache, and runs a
// feed-forward block. Returns the last hidden state; the caches and counters become outputs.
std::string cachedTransformer(Network &net, ModelWriter &model, std::string x, std::int64_t layers, std::int64_t tokens,
                              const std::string &advance) {
    using R = PocketTtsRealSize;
    const Dims rows{1, tokens, R::width}, split{1, tokens, R::heads, R::headWidth},
        perHead{1, R::heads, tokens, R::headWidth}, cacheHeads{1, R::heads, 512, R::headWidth};
    // Where this window starts, as slice bounds, and which cache rows each row may see.
    const std::string start = net.op("cast", {{"x", ref("position0")}, {"dtype", str("int32")}}, {1}, DType::int32);
    // Five bounds, one per cache axis. At position 100 with 256 tokens, begin is (0, 0, 100, 0, 0)
    // and end is (2, 1, 356, 16, 64); position plus tokens must not exceed 512. The zero constants
    // are named in raw text, so positionConstants has to run before this function.
    const std::string begin = net.op("concat",
                                     {{"values", Value{"(" + std::string("zeros_2, ") + start + ", zeros_2b)"}},
                                      {"axis", i32(0)},
                                      {"interleave", boolean(false)}},
                                     {5}, DType::int32);
    const std::string end =
        net.op("add", {{"x", ref(begin)}, {"y", ints({2, 1, tokens, R::heads, R::headWidth})}}, {5}, DType::int32);
    const std::string keyIndex =
        net.op("range_1d", {{"start", f32(0.0f)}, {"end", f32(512.0f)}, {"step", f32(1.0f)}}, {512});
    const std::string rowIndex = net.op(
        "range_1d", {{"start", f32(0.0f)}, {"end", f32(static_cast<float>(tokens))}, {"step", f32(1.0f)}}, {tokens});
    const std::string rowPosition = net.binary("add", rowIndex, "position0", {tokens});
    const std::string rowColumn =
        net.op("reshape", {{"x", ref(rowPosition)}, {"shape", ints({tokens, 1})}}, {tokens, 1});
    // Comparing [512] with [tokens, 1] gives a row of flags per token: at position 100, row 2 sees
    // cache rows 0 to 102. Padding rows of a window lie at or beyond the advanced counter, so the
    // next window starts on top of them and they stay hidden until overwritten.
    const std::string visible =
        net.op("less_equal", {{"x", ref(keyIndex)}, {"y", ref(rowColumn)}}, {tokens, 512}, DType::boolean);
    // The mask is added to the attention scores: 0 leaves a visible cache row as it is, and
    // -10,000 leaves a hidden one practically no weight after the softmax.
    const std::string maskRows =
        net.op("select", {{"cond", ref(visible)}, {"a", f32(0.0f)}, {"b", f32(-1e4f)}}, {tokens, 512});
    const std::string mask =
        net.op("reshape", {{"x", ref(maskRows)}, {"shape", ints({1, 1, tokens, 512})}}, {1, 1, tokens, 512});

    for (std::int64_t i = 0; i < layers; ++i) {
        const std::string index = std::to_string(i);
        const std::string normed = net.layerNorm(x, rows);
        const auto heads = [&](const std::string &projected) {
            const std::string reshaped = net.op("reshape", {{"x", ref(projected)}, {"shape", ints(split)}}, split);
            return net.op("expand_dims", {{"x", ref(reshaped)}, {"axes", ints({0})}},
                          {1, 1, tokens, R::heads, R::headWidth});
        };
        const std::string q = net.linear(normed, rows, R::width);
        const std::string k = heads(net.linear(normed, rows, R::width));
        const std::string v = heads(net.linear(normed, rows, R::width));
        const std::string kv = net.op(
            "concat", {{"values", Value{"(" + k + ", " + v + ")"}}, {"axis", i32(0)}, {"interleave", boolean(false)}},
            {2, 1, tokens, R::heads, R::headWidth});
        // The updated cache is both an output and the source of the keys and values below, so that
        // a token can attend to itself and to earlier rows of its own window. The input cache does
        // not hold those rows yet.
        const std::string cache = net.named(
            "new_cache_" + std::to_string(2 * i + 1), "slice_update",
            {{"x", ref("cache" + index)}, {"update", ref(kv)}, {"begin", ref(begin)}, {"end", ref(end)}}, kCache);
        // Takes the keys (0) or the values (1) out of the updated cache, drops the leading axis
        // and moves the heads before the positions, giving the [1, 16, 512, 64] that matches the
        // layout of the query.
        const auto cached = [&](int half) {
            const std::string part = net.op("slice_by_index",
                                            {{"x", ref(cache)},
                                             {"begin", ints({half, 0, 0, 0, 0})},
                                             {"end", ints({half + 1, 1, 512, R::heads, R::headWidth})}},
                                            {1, 1, 512, R::heads, R::headWidth});
            const std::string flat =
                net.op("reshape", {{"x", ref(part)}, {"shape", ints({1, 512, R::heads, R::headWidth})}},
                       {1, 512, R::heads, R::headWidth});
            return net.op("transpose", {{"x", ref(flat)}, {"perm", ints({0, 2, 1, 3})}}, cacheHeads);
        };
        const std::string qHeads =
            net.op("transpose",
                   {{"x", ref(net.op("reshape", {{"x", ref(q)}, {"shape", ints(split)}}, split))},
                    {"perm", ints({0, 2, 1, 3})}},
                   perHead);
        // Two matrix products, query by key and weights by values, at two operations per
        // multiply-add. All 512 cache rows count, masked ones too: one token costs 4 × 16 × 512 ×
        // 64 = 2,097,152 per layer.
        net.flops += 2.0 * 2.0 * static_cast<double>(R::heads * tokens * 512 * R::headWidth);
        const std::string attended = net.op(
            "scaled_dot_product_attention",
            {{"query", ref(qHeads)}, {"key", ref(cached(0))}, {"value", ref(cached(1))}, {"attn_mask", ref(mask)}},
            perHead);
        const std::string merged = net.op("transpose", {{"x", ref(attended)}, {"perm", ints({0, 2, 1, 3})}}, split);
        const std::string flat = net.op("reshape", {{"x", ref(merged)}, {"shape", ints(rows)}}, rows);
        // Attention and feed-forward each normalise their input and add their result to the
        // unnormalised one. The second block reads the `x` the first has just replaced, so their
        // order matters.
        x = net.binary("add", x, net.linear(flat, rows, R::width), rows);
        const std::string wide = net.op("gelu", {{"x", ref(net.linear(net.layerNorm(x, rows), rows, R::feedForward))}},
                                        {1, tokens, R::feedForward});
        x = net.binary("add", x, net.linear(wide, {1, tokens, R::feedForward}, R::width), rows);
        net.named("new_position_" + index, "add", {{"x", ref("position" + index)}, {"y", ref(advance)}}, {1});
        model.output(cache).output("new_position_" + index);
    }
    return x;
}

void positionConstants(ModelWriter &model) {
    model.constantInts("zeros_2", DType::int32, {2}, {0, 0}).constantInts("zeros_2b", DType::int32, {2}, {0, 0});
}

void realCacheInputs(ModelWriter &model, std::int64_t layers) {
    for (std::int64_t i = 0; i < layers; ++i) {
        const std::string index = std::to_string(i);
        model.input("cache" + index, DType::fp32, kCache).input("position" + index, DType::fp32, {1});
    }
}

double writeRealConditioner(const fs::path &bundle, std::int64_t layers) {
    ModelWriter model;
    Network net(model, 11);
    model.input("conditioning", DType::fp32, {1, kWindow, kRow}).input("valid_len", DType::fp32, {1});
    realCacheInputs(model, layers);
    positionConstants(model);
    // The returned hidden state is dropped: the conditioner's results are the caches and counters,
    // which cachedTransformer has already declared as outputs.
    cachedTransformer(net, model, "conditioning", layers, kWindow, "valid_len");
    model.write(bundle);
    return net.flops;
}

double writeRealFlowLM(const fs::path &bundle, std::int64_t layers) {
    using R = PocketTtsRealSize;
    ModelWriter model;
    Network net(model, 12);
    model.input("sequence", DType::fp32, {1, 1, kLatent}).input("bos_emb", DType::fp32, {kLatent});
    realCacheInputs(model, layers);
    positionConstants(model);
    model.constant("one", DType::fp32, {1}, {1.0f});
    // The first step's sequence is NaN: the begin-of-speech embedding stands in for it.
    const std::string known =
        net.op("equal", {{"x", ref("sequence")}, {"y", ref("sequence")}}, {1, 1, kLatent}, DType::boolean);
    const std::string bos =
        net.op("reshape", {{"x", ref("bos_emb")}, {"shape", ints({1, 1, kLatent})}}, {1, 1, kLatent});
    // NaN is not equal to itself, so `known` is false exactly where the sequence is NaN. The
    // choice is made value by value, so a partly filled sequence would be mixed with the
    // embedding.
    const std::string input =
        net.op("select", {{"cond", ref(known)}, {"a", ref("sequence")}, {"b", ref(bos)}}, {1, 1, kLatent});
    const std::string x = cachedTransformer(net, model, net.linear(input, {1, 1, kLatent}, R::width), layers, 1, "one");
    const std::string hidden = net.layerNorm(x, {1, 1, R::width});
    net.named("transformer_out", "identity", {{"x", ref(hidden)}}, {1, 1, R::width});
    // Random weights say nothing about the end of speech: the logit stays far below the threshold.
    const std::string logit = net.linear(hidden, {1, 1, R::width}, 1);
    // Scaling before the shift keeps the random part small: a raw logit of 50 ends at 0.05 - 100 =
    // -99.95. The output still depends on the projection, which therefore remains part of the
    // model's work.
    const std::string quiet = net.op("mul", {{"x", ref(logit)}, {"y", f32(0.001f)}}, {1, 1, 1});
    net.named("eos_logit", "add", {{"x", ref(quiet)}, {"y", f32(-100.0f)}}, {1, 1, 1});
    model.output("transformer_out").output("eos_logit").write(bundle);
    return net.flops;
}

double writeRealFlowDecoder(const fs::path &bundle) {
    using R = PocketTtsRealSize;
    ModelWriter model;
    Network net(model, 13);
    model.input("transformer_out", DType::fp32, {1, kRow}).input("latent_init", DType::fp32, {1, kLatent});
    std::string latent = "latent_init";
    // Each round adds velocity / flowSteps, so the rounds together cover one whole unit of flow.
    // `latent` then names the new value, which the next round joins with the same hidden state
    // into a row of 32 + 1024 values.
    for (std::int64_t step = 0; step < R::flowSteps; ++step) {
        const std::string joined = net.op(
            "concat",
            {{"values", Value{"(" + latent + ", transformer_out)"}}, {"axis", i32(1)}, {"interleave", boolean(false)}},
            {1, kLatent + kRow});
        const std::string hidden =
            net.op("silu", {{"x", ref(net.linear(joined, {1, kLatent + kRow}, R::flowWidth))}}, {1, R::flowWidth});
        const std::string velocity = net.linear(
            net.op("silu", {{"x", ref(net.linear(hidden, {1, R::flowWidth}, R::flowWidth))}}, {1, R::flowWidth}),
            {1, R::flowWidth}, kLatent);
        const std::string stepped =
            net.op("mul", {{"x", ref(velocity)}, {"y", f32(1.0f / static_cast<float>(R::flowSteps))}}, {1, kLatent});
        latent = net.binary("add", latent, stepped, {1, kLatent});
    }
    net.named("latent_final", "identity", {{"x", ref(latent)}}, {1, kLatent});
    model.output("latent_final").write(bundle);
    return net.flops;
}

double writeRealMimiDecoder(const fs::path &bundle) {
    using R = PocketTtsRealSize;
    ModelWriter model;
    Network net(model, 14);
    model.input("latent", DType::fp32, {1, kLatent}).input("attn0_offset", DType::fp32, {1});
    std::string x = net.op("gelu", {{"x", ref(net.linear("latent", {1, kLatent}, R::mimiWidth))}}, {1, R::mimiWidth});
    for (int layer = 0; layer < 2; ++layer)
        x = net.op("gelu", {{"x", ref(net.linear(x, {1, R::mimiWidth}, R::mimiWidth))}}, {1, R::mimiWidth});
    const std::string samples =
        net.op("tanh", {{"x", ref(net.linear(x, {1, R::mimiWidth}, D::frameSamples))}}, {1, D::frameSamples});
    net.named("audio", "reshape", {{"x", ref(samples)}, {"shape", ints({1, 1, D::frameSamples})}},
              {1, 1, D::frameSamples});
    // The counter moves on as in the small decoder so that callers can treat both alike, but here
    // the audio does not depend on it.
    net.named("next_offset", "add", {{"x", ref("attn0_offset")}, {"y", f32(1.0f)}}, {1});
    model.output("audio").output("next_offset").write(bundle);
    return net.flops;
}
} // namespace

std::string pocketTtsLanguageFolder(std::int64_t layers) {
    // Only 24 layers select the German folder. Other counts, the default 6 of the small models
    // included, share the English one, so two such repositories under one root would use the same
    // paths.
    return layers == 24 ? "v2.1/german_24l" : "v2.1/english";
}

void writePocketTtsRepository(const fs::path &root) {
    const fs::path language = root / pocketTtsLanguageFolder();
    writeConditioner(language / "cond_prefill.mlmodelc");
    writeFlowLM(language / "flowlm_step.mlmodelc");
    writeFlowDecoder(language / "flow_decoder_fused.mlmodelc");
    writeMimiDecoder(language / "mimi_decoder.mlmodelc");
    writeStateModel(language / "pocket_state.mlmodelc");
    writeConstants(language / "constants_bin", kLayers, D::voicePositions);
    writeMimiEncoder(root / "mimi_encoderv2.mlmodelc");
}

} // namespace sonvale::ttsstandins

namespace sonvale::ttsstandins {

// Uses the bundle names of the small repository but writes neither the stateful model nor the Mimi
// encoder. The same layer count goes to the folder choice, the conditioner, the flow language
// model and the voice, because these exchange one cache per layer.
PocketTtsRealSizeFlops writePocketTtsRealSizeRepository(const fs::path &root, PocketTtsRealSize size) {
    const fs::path language = root / pocketTtsLanguageFolder(size.layers);
    PocketTtsRealSizeFlops flops;
    flops.conditioner = writeRealConditioner(language / "cond_prefill.mlmodelc", size.layers);
    flops.flowLM = writeRealFlowLM(language / "flowlm_step.mlmodelc", size.layers);
    flops.flowDecoder = writeRealFlowDecoder(language / "flow_decoder_fused.mlmodelc");
    flops.mimiDecoder = writeRealMimiDecoder(language / "mimi_decoder.mlmodelc");
    writeConstants(language / "constants_bin", size.layers, size.voicePositions);
    // The cloning side files, so a cached pack asks the hub for nothing.
    const std::vector<float> projection(1024 * 32, 0.0f);
    writeFile(language / "constants_bin" / "speaker_proj_weight.bin", rawFloats(projection));
    writeFile(root / "encoder_recover_pinv.bin", rawFloats(projection));
    return flops;
}

} // namespace sonvale::ttsstandins
