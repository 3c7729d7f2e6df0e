/*
 * Composes model programs from named tensor ops, in two kinds: small ones whose output can be
 * worked out by hand, and random-weight ones that carry the load of a real network. A small
 * decoder begins with `readStandInPrefix`, whose "prefix", "position" and "step" `speakUntilStop`
 * can turn into scores through `certainToken`. A real-size decoder takes its write slot and mask
 * from `decodePosition` and passes them to `updateDecodeCaches` layer by layer. Ops find their
 * inputs by name within one ModelWriter, so an op must come after the ones it refers to.
 */
#include "tts-standins/ChatterboxStandInParts.hpp"

#include "platform/ml/writer/ModelWriter.hpp"

#include <numbers>

namespace sonvale::ttsstandins::chatterbox {

namespace fs = std::filesystem;
using namespace platform::ml::writer;

std::vector<float> tableRows(std::int64_t count, std::int64_t width) {
    std::vector<float> values(static_cast<std::size_t>(count * width));
    // The integer division turns the flat index into the row number, so a row holds one value
    // throughout. Row 1 holds 1/97 - 0.5, about -0.49, and row 97 is the same as row 0 again. With
    // a width of 0 the vector is empty and the division is never reached.
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = static_cast<float>((k / static_cast<std::size_t>(width)) % 97) / 97.0F - 0.5F;
    return values;
}

// The prompt's mel frames are tied to its tokens at two frames per token, so 150 tokens give 300
// rows of 80 values, all -4. The token ids stay 32-bit integers, while the float tensors go
// through `addHalves`.
void writeVoice(const fs::path &file, std::int64_t width, std::int64_t condRows, std::int64_t promptTokens) {
    SafetensorsWriter voice;
    voice.addHalves("t3_cond_emb", {1, condRows, width}, tableRows(condRows, width));
    std::string tokens;
    for (std::int64_t k = 0; k < promptTokens; ++k) {
        // The id's four bytes are copied in the host's byte order, which has to be little-endian
        // because safetensors data is.
        const auto token = static_cast<std::int32_t>(500 + k);
        tokens.append(reinterpret_cast<const char *>(&token), sizeof token);
    }
    // The shape must agree with the bytes gathered above: `promptTokens` values of four bytes
    // under "I32".
    voice.add("prompt_token", "I32", {1, promptTokens}, tokens);
    voice.addHalves("prompt_feat", {1, 2 * promptTokens, 80},
                    std::vector<float>(static_cast<std::size_t>(2 * promptTokens * 80), -4.0F));
    voice.addHalves("embedding", {1, 192}, std::vector<float>(192, 0.1F));
    writeFile(file, voice.bytes());
}

// The mel depends on "z" alone. The other inputs are declared so that a caller can feed the same
// set of features as to `writeRealFlow`, and "z" already has the mel's [1, 80, frames] layout, so
// no transpose is needed.
void writeHalfNoiseFlow(const fs::path &bundle, std::int64_t tokens, std::int64_t frames) {
    ModelWriter model;
    model.input("tokens", DType::int32, {1, tokens})
        .input("token_len", DType::int32, {1})
        .input("prompt_len", DType::int32, {1})
        .input("prompt_feat", DType::fp32, {1, frames, 80})
        .input("embedding", DType::fp32, {1, 192})
        .input("z", DType::fp32, {1, 80, frames})
        .op("mul", {{"x", ref("z")}, {"y", f32(0.5F)}}, {{"mel", DType::fp32, {1, 80, frames}}})
        .output("mel")
        .write(bundle);
}

// The wave is sin(n * 2 pi * toneHz / 24000) over the sample index n, at 24000 samples a second.
// For 330 Hz the phase grows by about 0.0864 a sample, a period of roughly 72.7 samples. The three
// inputs are declared but do not affect the sound, so silence in the mel still plays the tone.
void writeToneVocoder(const fs::path &bundle, std::int64_t frames, double toneHz, double amplitude) {
    const std::int64_t samples = 480 * frames;
    ModelWriter model;
    model.input("mel", DType::fp32, {1, 80, frames})
        .input("phase_vec", DType::fp32, {1, 9, 1})
        .input("noise", DType::fp32, {1, 9, samples})
        .op("range_1d", {{"start", f32(0.0F)}, {"end", f32(static_cast<float>(samples))}, {"step", f32(1.0F)}},
            {{"n", DType::fp32, {samples}}})
        .op("mul", {{"x", ref("n")}, {"y", f32(static_cast<float>(2.0 * std::numbers::pi * toneHz / 24000.0))}},
            {{"phase", DType::fp32, {samples}}})
        .op("sin", {{"x", ref("phase")}}, {{"wave", DType::fp32, {samples}}})
        .op("mul", {{"x", ref("wave")}, {"y", f32(static_cast<float>(amplitude))}}, {{"tone", DType::fp32, {samples}}})
        .op("reshape", {{"x", ref("tone")}, {"shape", ints({1, samples})}}, {{"audio", DType::fp32, {1, samples}}})
        .output("audio")
        .write(bundle);
}

// Ids and token are compared as floats, which is exact for whole numbers of this size; a token
// that is fractional or outside [0, scores) matches no id and leaves a row of zeros. The
// intermediate names are fixed, so a second call on the same model would define them twice.
void certainToken(ModelWriter &model, const std::string &token, std::int64_t scores, const std::string &name) {
    model
        .op("range_1d", {{"start", f32(0.0F)}, {"end", f32(static_cast<float>(scores))}, {"step", f32(1.0F)}},
            {{"score_ids", DType::fp32, {scores}}})
        .op("equal", {{"x", ref("score_ids")}, {"y", ref(token)}}, {{"score_hot", DType::boolean, {scores}}})
        .op("select", {{"cond", ref("score_hot")}, {"a", f32(1000.0F)}, {"b", f32(0.0F)}},
            {{"score_row", DType::fp32, {scores}}})
        .op("reshape", {{"x", ref("score_row")}, {"shape", ints({1, 1, scores})}},
            {{name, DType::fp32, {1, 1, scores}}});
}

void declareDecodeStates(ModelWriter &model, std::int64_t layers, const Dims &layerCache) {
    for (std::int64_t layer = 0; layer < layers; ++layer)
        model.state("kv_k_" + std::to_string(layer), DType::fp16, layerCache)
            .state("kv_v_" + std::to_string(layer), DType::fp16, layerCache);
}

void readStandInPrefix(ModelWriter &model, std::int64_t layers, const Dims &layerCache) {
    declareDecodeStates(model, layers, layerCache);
    model.op("read_state", {{"input", ref("kv_k_0")}}, {{"cache0", DType::fp16, layerCache}})
        .op("slice_by_index", {{"x", ref("cache0")}, {"begin", ints({0, 0, 0, 0})}, {"end", ints({1, 1, 1, 1})}},
            {{"cell", DType::fp16, {1, 1, 1, 1}}})
        .op("reshape", {{"x", ref("cell")}, {"shape", ints({1})}}, {{"prefix_half", DType::fp16, {1}}})
        .op("cast", {{"x", ref("prefix_half")}, {"dtype", str("fp32")}}, {{"prefix", DType::fp32, {1}}})
        .op("cast", {{"x", ref("cur_len")}, {"dtype", str("fp32")}}, {{"position", DType::fp32, {1}}})
        .op("sub", {{"x", ref("position")}, {"y", ref("prefix")}}, {{"step", DType::fp32, {1}}});
}

// With counter "step", `first` 1001, `stopFrom` 120 and prefix 40, position 42 gives token 1003,
// and position 120 gives `stopToken`. An unseeded state reads as 0, which fails the test against
// 0.5, so the stop token comes at once instead of a plausible run of speech. "position" and
// "prefix" must already exist in the model.
void speakUntilStop(ModelWriter &model, const std::string &counter, std::int64_t first, std::int64_t stopFrom,
                    std::int64_t stopToken, std::int64_t scores, const std::string &name) {
    model.op("add", {{"x", ref(counter)}, {"y", f32(static_cast<float>(first))}}, {{"fresh", DType::fp32, {1}}})
        .op("less", {{"x", ref("position")}, {"y", f32(static_cast<float>(stopFrom))}},
            {{"early", DType::boolean, {1}}})
        .op("greater", {{"x", ref("prefix")}, {"y", f32(0.5F)}}, {{"seeded", DType::boolean, {1}}})
        .op("logical_and", {{"x", ref("early")}, {"y", ref("seeded")}}, {{"speaking", DType::boolean, {1}}})
        .op("select", {{"cond", ref("speaking")}, {"a", ref("fresh")}, {"b", f32(static_cast<float>(stopToken))}},
            {{"token", DType::fp32, {1}}});
    certainToken(model, "token", scores, name);
}

// Row r is the querying position and column c the key, so a position sees itself and what precedes
// it. The value -1e4 stays finite even in half precision, whose largest value is 65504.
void addCausalMask(ModelWriter &model, std::int64_t window) {
    std::vector<float> causal(static_cast<std::size_t>(window * window));
    for (std::int64_t r = 0; r < window; ++r)
        for (std::int64_t c = 0; c < window; ++c)
            causal[static_cast<std::size_t>(r * window + c)] = c <= r ? 0.0F : -1e4F;
    model.constant("causal", DType::fp32, {1, 1, window, window}, causal);
}

// The pad list holds before and after amounts for the last two axes: nothing before the positions,
// the missing ones after, and the head width untouched. A window of 256 in a cache of 1024 gets
// 768 empty positions at the end, so row p of the window stays at cache position p.
std::string padToCache(Network &net, const std::string &rows, std::int64_t window, const Dims &layerCache) {
    return net.op("pad", {{"x", ref(rows)}, {"pad", ints({0, layerCache[2] - window, 0, 0})}}, layerCache);
}

// Stacking adds a leading layer axis, so `cache` must be the number of layers followed by the
// shape of one layer's cache. The cast is emitted on the model directly because its result has to
// carry the caller's output name.
void stackCaches(Network &net, const std::vector<std::string> &layers, const std::string &name, const Dims &cache) {
    const std::string all = net.op("stack", {{"values", tuple(layers)}, {"axis", i32(0)}}, cache);
    net.model().op("cast", {{"x", ref(all)}, {"dtype", str("fp16")}}, {{name, DType::fp16, cache}});
}

// The constant "causal" must have been added for the same window first.
std::string prefillLayers(Network &net, std::string x, std::int64_t layers, const Network::AttentionShape &shape,
                          const Dims &layerCache, const Dims &cache) {
    const std::int64_t window = shape.tokens;
    std::vector<std::string> keys, values;
    // The callback records padded copies for the outputs but returns `fresh` unchanged, so
    // attention runs over the window's own keys and not over the empty cache positions. Layers are
    // visited in order, which makes the index on the stacked axis the layer number.
    for (std::int64_t layer = 0; layer < layers; ++layer)
        x = net.attentionLayer(x, shape, "causal", [&](const Network::Projected &fresh) {
            keys.push_back(padToCache(net, fresh.keys, window, layerCache));
            values.push_back(padToCache(net, fresh.values, window, layerCache));
            return fresh;
        });
    stackCaches(net, keys, "kv_k", cache);
    stackCaches(net, values, "kv_v", cache);
    return net.op("slice_by_index",
                  {{"x", ref(x)},
                   {"begin", ints({0, window - 1, 0})},
                   {"end", ints({shape.batch, window, shape.width})}},
                  {shape.batch, 1, shape.width});
}

// For cur_len 40, batch 2, 16 heads of 64, the slot runs from [0, 0, 40, 0] to [2, 16, 41, 64],
// and keys 0 to 40 are visible. cur_len has to stay below `context`, or the slot falls outside the
// cache. The constants have fixed names, so call this once per model and share the result among
// the layers.
DecodePosition decodePosition(Network &net, std::int64_t batch, std::int64_t heads, std::int64_t headWidth,
                              std::int64_t context) {
    DecodePosition at;
    net.model().constantInts("zeros_2", DType::int32, {2}, {0, 0}).constantInts("zeros_1", DType::int32, {1}, {0});
    // The tuple is written out as text, so its names must match the two constants above and the
    // caller's input "cur_len".
    at.begin = net.op(
        "concat", {{"values", Value{"(zeros_2, cur_len, zeros_1)"}}, {"axis", i32(0)}, {"interleave", boolean(false)}},
        {4}, DType::int32);
    at.end = net.op("add", {{"x", ref(at.begin)}, {"y", ints({batch, heads, 1, headWidth})}}, {4}, DType::int32);
    const std::string keyIndex = net.op(
        "range_1d", {{"start", f32(0.0F)}, {"end", f32(static_cast<float>(context))}, {"step", f32(1.0F)}}, {context});
    at.position = net.op("cast", {{"x", ref("cur_len")}, {"dtype", str("fp32")}}, {1});
    // The comparison includes the position itself, whose key and value are written before
    // attention reads the cache.
    const std::string visible =
        net.op("less_equal", {{"x", ref(keyIndex)}, {"y", ref(at.position)}}, {context}, DType::boolean);
    const std::string maskRow =
        net.op("select", {{"cond", ref(visible)}, {"a", f32(0.0F)}, {"b", f32(-1e4F)}}, {context});
    at.mask = net.op("reshape", {{"x", ref(maskRow)}, {"shape", ints({1, 1, 1, context})}}, {1, 1, 1, context});
    return at;
}

// The states are in half precision and the network computes in 32-bit floats, hence a cast on the
// way in and another on the way out.
Network::Projected updateDecodeCaches(Network &net, const Network::Projected &fresh, std::int64_t layer,
                                      const Dims &freshRows, const Dims &layerCache, const DecodePosition &at) {
    Network::Projected seen;
    // Here `prefix` is the start of a state's name, not the prefix length. It also decides at the
    // end of the loop whether the result is stored as keys or values.
    for (const auto &[rows, prefix] : {std::pair{fresh.keys, "kv_k_"}, std::pair{fresh.values, "kv_v_"}}) {
        const std::string state = prefix + std::to_string(layer);
        const std::string half = net.op("cast", {{"x", ref(rows)}, {"dtype", str("fp16")}}, freshRows, DType::fp16);
        const std::string before = net.op("read_state", {{"input", ref(state)}}, layerCache, DType::fp16);
        const std::string updated = net.op(
            "slice_update", {{"x", ref(before)}, {"update", ref(half)}, {"begin", ref(at.begin)}, {"end", ref(at.end)}},
            layerCache, DType::fp16);
        // The write must come before the second read, which returns the cache with the fed
        // position's row in it; attention over `before` would miss that row.
        net.model().op("write_state", {{"data", ref(updated)}, {"input", ref(state)}});
        const std::string now = net.op("read_state", {{"input", ref(state)}}, layerCache, DType::fp16);
        (prefix == std::string("kv_k_") ? seen.keys : seen.values) =
            net.op("cast", {{"x", ref(now)}, {"dtype", str("fp32")}}, layerCache);
    }
    return seen;
}

// The Euler steps are unrolled into the graph, so its size grows with `size.steps`. The token
// inputs and both lengths are declared without being used.
double writeRealFlow(const fs::path &bundle, const FlowSize &size, unsigned seed) {
    const std::int64_t frames = size.frames;
    ModelWriter model;
    Network net(model, seed);
    model.input("tokens", DType::int32, {1, size.tokens})
        .input("token_len", DType::int32, {1})
        .input("prompt_len", DType::int32, {1})
        .input("prompt_feat", DType::fp32, {1, frames, 80})
        .input("embedding", DType::fp32, {1, 192})
        .input("z", DType::fp32, {1, 80, frames});
    // Rows are laid out frame first, because the linear layers work on the last axis; the mel is
    // transposed back at the end.
    const Dims rows{1, frames, 80}, wide{1, frames, size.width}, inner{1, frames, 2 * size.width};
    const std::string speaker = net.linear("embedding", {1, 192}, size.width);
    std::string x = net.op("transpose", {{"x", ref("z")}, {"perm", ints({0, 2, 1})}}, rows);
    const std::string condition = net.linear("prompt_feat", rows, size.width);
    for (std::int64_t step = 0; step < size.steps; ++step) {
        // The condition and speaker projections are computed once and reused at every step. The
        // speaker's [1, width] row broadcasts over all frames.
        std::string h = net.binary("add", net.linear(x, rows, size.width), condition, wide);
        h = net.binary("add", h, speaker, wide);
        // Each block widens to twice the width, applies silu, narrows again and adds the result to
        // its input, so `h` keeps the shape `wide`.
        for (int block = 0; block < 2; ++block) {
            const std::string widened = net.op("silu", {{"x", ref(net.linear(h, wide, 2 * size.width))}}, inner);
            h = net.binary("add", h, net.linear(widened, inner, size.width), wide);
        }
        const std::string velocity = net.linear(h, wide, 80);
        // A step moves x by velocity / steps, so 10 steps of 0.1 cover one unit of time.
        const std::string stepped =
            net.op("mul", {{"x", ref(velocity)}, {"y", f32(1.0F / static_cast<float>(size.steps))}}, rows);
        x = net.binary("add", x, stepped, rows);
    }
    net.named("mel", "transpose", {{"x", ref(x)}, {"perm", ints({0, 2, 1})}}, {1, 80, frames});
    model.output("mel").write(bundle);
    return net.flops;
}

// Frames are computed independently: one layer from 80 to `width`, two more at `width`, then 480
// samples a frame. "phase_vec" is declared but not read.
double writeRealVocoder(const fs::path &bundle, std::int64_t frames, std::int64_t width, unsigned seed) {
    constexpr std::int64_t samples = 480;
    const std::int64_t total = frames * samples;
    ModelWriter model;
    Network net(model, seed);
    model.input("mel", DType::fp32, {1, 80, frames})
        .input("phase_vec", DType::fp32, {1, 9, 1})
        .input("noise", DType::fp32, {1, 9, total});
    const std::string rows = net.op("transpose", {{"x", ref("mel")}, {"perm", ints({0, 2, 1})}}, {1, frames, 80});
    const Dims wide{1, frames, width};
    std::string h = net.op("gelu", {{"x", ref(net.linear(rows, {1, frames, 80}, width))}}, wide);
    for (int layer = 0; layer < 2; ++layer)
        h = net.op("gelu", {{"x", ref(net.linear(h, wide, width))}}, wide);
    const std::string frameSamples = net.op("tanh", {{"x", ref(net.linear(h, wide, samples))}}, {1, frames, samples});
    // The samples are the last axis, so the reshape lays the frames end to end in time; 1000
    // frames become 480000 samples.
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

} // namespace sonvale::ttsstandins::chatterbox
