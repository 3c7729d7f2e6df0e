#include "tts-standins/PocketTtsStandIns.hpp"

#include "platform/ml/package/ProtoWire.hpp"
#include "platform/ml/writer/ModelWriter.hpp"

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <numbers>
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
const Dims kCache{2, 1, 512, 16, 64};

void writeFile(const fs::path &file, const std::string &bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

std::string rawFloats(const std::vector<float> &values) {
    std::string bytes(values.size() * sizeof(float), '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Pieces "▁" and the printable ASCII characters, one token each, so a text's token count is plain to see.
std::string tokenizerModel() {
    using platform::ml::proto::Writer;
    constexpr int modelPieces = 1, pieceText = 1, pieceScore = 2, pieceType = 3;
    Writer model;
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
std::string voiceSafetensors(std::int64_t positions) {
    nlohmann::json header = nlohmann::json::object();
    std::string data;
    for (std::int64_t layer = 0; layer < kLayers; ++layer) {
        const std::string prefix = "transformer.layers." + std::to_string(layer) + ".self_attn/";
        std::vector<float> cache(static_cast<std::size_t>(2 * positions * 16 * 64), 0.01f * static_cast<float>(layer));
        const std::string cacheBytes = rawFloats(cache);
        header[prefix + "cache"] = {{"dtype", "F32"},
                                    {"shape", {2, 1, positions, 16, 64}},
                                    {"data_offsets", {data.size(), data.size() + cacheBytes.size()}}};
        data += cacheBytes;
        std::string offset(8, '\0');
        for (int k = 0; k < 8; ++k)
            offset[static_cast<std::size_t>(k)] = static_cast<char>((static_cast<std::uint64_t>(positions) >> (8 * k)) & 0xFF);
        header[prefix + "offset"] = {{"dtype", "I64"}, {"shape", {1}}, {"data_offsets", {data.size(), data.size() + 8}}};
        data += offset;
    }
    const std::string text = header.dump();
    std::string bytes(8, '\0');
    for (int k = 0; k < 8; ++k)
        bytes[static_cast<std::size_t>(k)] = static_cast<char>((static_cast<std::uint64_t>(text.size()) >> (8 * k)) & 0xFF);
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
    cacheOutputs(model, "valid_len");
    model.write(bundle);
}

void writeFlowLM(const fs::path &bundle) {
    ModelWriter model;
    model.input("sequence", DType::fp32, {1, 1, kLatent}).input("bos_emb", DType::fp32, {kLatent});
    cacheInputs(model);
    model.constant("one", DType::fp32, {1}, {1.0f});
    cacheOutputs(model, "one");
    // The hidden state carries the position; the logit jumps from -50 to +50 at the end-of-speech position.
    const float threshold = static_cast<float>(D::endOfSpeechPosition) - 0.5f;
    model.op("reshape", {{"x", ref("position0")}, {"shape", ints({1, 1, 1})}}, {{"position_cell", DType::fp32, {1, 1, 1}}})
        .op("tile", {{"x", ref("position_cell")}, {"reps", ints({1, 1, kRow})}}, {{"transformer_out", DType::fp32, {1, 1, kRow}}})
        .op("sub", {{"x", ref("position_cell")}, {"y", f32(threshold)}}, {{"past_end", DType::fp32, {1, 1, 1}}})
        .op("mul", {{"x", ref("past_end")}, {"y", f32(100.0f)}}, {{"eos_logit", DType::fp32, {1, 1, 1}}})
        .output("transformer_out")
        .output("eos_logit")
        .write(bundle);
}

void writeFlowDecoder(const fs::path &bundle) {
    ModelWriter model;
    model.input("transformer_out", DType::fp32, {1, kRow})
        .input("latent_init", DType::fp32, {1, kLatent})
        .op("identity", {{"x", ref("latent_init")}}, {{"latent_final", DType::fp32, {1, kLatent}}})
        .output("latent_final")
        .write(bundle);
}

void writeMimiDecoder(const fs::path &bundle) {
    constexpr double twoPi = 2.0 * std::numbers::pi;
    ModelWriter model;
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
    constexpr std::int64_t frames = 125;
    ModelWriter model;
    model.input("audio", DType::fp32, {1, 1, frames * D::frameSamples})
        .op("reshape", {{"x", ref("audio")}, {"shape", ints({1, frames, D::frameSamples})}},
            {{"framed", DType::fp32, {1, frames, D::frameSamples}}})
        .op("reduce_mean", {{"x", ref("framed")}, {"axes", ints({2})}, {"keep_dims", boolean(true)}},
            {{"means", DType::fp32, {1, frames, 1}}})
        .op("tile", {{"x", ref("means")}, {"reps", ints({1, 1, kRow})}}, {{"conditioning", DType::fp32, {1, frames, kRow}}})
        .output("conditioning")
        .write(bundle);
}

void writeConstants(const fs::path &folder) {
    std::vector<float> bos(kLatent);
    for (std::int64_t k = 0; k < kLatent; ++k)
        bos[static_cast<std::size_t>(k)] = 0.01f * static_cast<float>(k);
    writeFile(folder / "bos_emb.bin", rawFloats(bos));
    std::vector<float> table(static_cast<std::size_t>(kPieces * kRow));
    for (std::size_t k = 0; k < table.size(); ++k)
        table[k] = static_cast<float>(k / kRow) / static_cast<float>(kPieces);
    writeFile(folder / "text_embed_table.bin", rawFloats(table));
    writeFile(folder / "tokenizer.model", tokenizerModel());
    writeFile(folder / "bos_before_voice.bin", rawFloats(std::vector<float>(kRow, 0.5f)));
    writeFile(folder / "alba.safetensors", voiceSafetensors(D::voicePositions));
}

} // namespace

std::string pocketTtsLanguageFolder() {
    return "v2.1/english";
}

void writePocketTtsRepository(const fs::path &root) {
    const fs::path language = root / pocketTtsLanguageFolder();
    writeConditioner(language / "cond_prefill.mlmodelc");
    writeFlowLM(language / "flowlm_step.mlmodelc");
    writeFlowDecoder(language / "flow_decoder_fused.mlmodelc");
    writeMimiDecoder(language / "mimi_decoder.mlmodelc");
    writeConstants(language / "constants_bin");
    writeMimiEncoder(root / "mimi_encoderv2.mlmodelc");
}

} // namespace sonvale::ttsstandins
