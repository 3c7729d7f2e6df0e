/*
 * Builds the binary files of a speech model's tokenizer, voices and constants in memory, with
 * values simple enough for a test to predict. The two file classes are builders: each call appends
 * to the object's state and returns the object for chaining, so the order of calls is the order in
 * the file. The free functions below them use the safetensors builder and the float helpers to
 * make whole voices and a folder of constants.
 */
#include "support/PocketTtsFixtures.hpp"

#include "support/FileContents.hpp"

#include "platform/ml/package/ProtoWire.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <stdexcept>

namespace sonvale::testing {
namespace {

using platform::ml::proto::Writer;

// Field numbers of the model file.
constexpr int modelPieces = 1, modelTrainerSpec = 2, modelNormalizerSpec = 3;
constexpr int pieceText = 1, pieceScore = 2, pieceType = 3;
constexpr int trainerModelType = 3, trainerByteFallback = 35;
constexpr int normalizerName = 1, normalizerAddDummyPrefix = 3, normalizerRemoveExtraWhitespaces = 4,
              normalizerEscapeWhitespaces = 5;
constexpr std::uint64_t unigramModel = 1;

std::string littleEndian(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return out;
}

// Escapes only quotes and backslashes; every other byte goes into the JSON as it is.
std::string jsonString(const std::string &text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string shapeJson(const std::vector<std::int64_t> &shape) {
    std::string json = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        json += (i ? "," : "") + std::to_string(shape[i]);
    return json + "]";
}

} // namespace

// Each call appends one complete entry of the repeated pieces field. A reader numbers pieces by
// their place in the file, so the order of calls decides the token ids.
SentencePieceModelFile &SentencePieceModelFile::piece(std::string_view text, float score, PieceType type) {
    Writer piece;
    piece.bytes(pieceText, text).float32(pieceScore, score).varint(pieceType, static_cast<std::uint64_t>(type));
    bytes_ += Writer().message(modelPieces, piece).data();
    return *this;
}

SentencePieceModelFile &SentencePieceModelFile::bytePieces(float score, const std::vector<std::uint8_t> &missing) {
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
    for (int byte = 0; byte < 256; ++byte) {
        if (std::find(missing.begin(), missing.end(), byte) != missing.end())
            continue;
        // A name such as "<0xFF>" takes six characters and the closing zero, so eight bytes are
        // enough.
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", byte);
        piece(name, score, PieceType::byte);
    }
    return *this;
}

// Protobuf fields may come in any order, so this can be called before or after the pieces.
SentencePieceModelFile &SentencePieceModelFile::identityUnigramSettings() {
    Writer trainer;
    trainer.varint(trainerModelType, unigramModel).varint(trainerByteFallback, 1);
    Writer normalizer;
    normalizer.bytes(normalizerName, "identity")
        .varint(normalizerAddDummyPrefix, 1)
        .varint(normalizerRemoveExtraWhitespaces, 0)
        .varint(normalizerEscapeWhitespaces, 1);
    bytes_ += Writer().message(modelTrainerSpec, trainer).message(modelNormalizerSpec, normalizer).data();
    return *this;
}

SentencePieceModelFile &SentencePieceModelFile::raw(std::string_view bytes) {
    bytes_.append(bytes);
    return *this;
}

// Goes through the bit pattern, so the bytes are the same on every machine: 1.0f is 0x3F800000 and
// is written as 00 00 80 3F.
std::string rawFloats(std::span<const float> values) {
    std::string bytes;
    bytes.reserve(values.size() * 4);
    for (const float value : values)
        bytes += littleEndian(std::bit_cast<std::uint32_t>(value), 4);
    return bytes;
}

std::string rampFloats(std::size_t count, float start, float step) {
    std::vector<float> values(count);
    // Multiplies anew for each element instead of adding up, so rounding errors do not pile up
    // along the ramp.
    for (std::size_t i = 0; i < count; ++i)
        values[i] = start + step * static_cast<float>(i);
    return rawFloats(values);
}

SafetensorsFile &SafetensorsFile::tensor(const std::string &name, const std::string &dtype,
                                         const std::vector<std::int64_t> &shape, const std::string &data) {
    // The offsets count from the start of the data section, not of the file, and the end is
    // exclusive: after a tensor of 8 bytes at [0,8], one of 4 bytes gets [8,12]. Shape and type
    // are not compared with the size of `data`, so a test can write an entry whose parts disagree.
    const auto begin = data_.size();
    data_ += data;
    members_.emplace_back(name, "{\"dtype\":" + jsonString(dtype) + ",\"shape\":" + shapeJson(shape) +
                                    ",\"data_offsets\":[" + std::to_string(begin) + "," + std::to_string(data_.size()) +
                                    "]}");
    return *this;
}

SafetensorsFile &SafetensorsFile::member(const std::string &name, const std::string &json) {
    members_.emplace_back(name, json);
    return *this;
}

// Later tensors start behind the padding, so a call between two tensors leaves a gap instead of a
// tail.
SafetensorsFile &SafetensorsFile::padding(std::size_t count) {
    data_.append(count, '\0');
    return *this;
}

// The members stay in the order they were added, and a name added twice appears twice, because
// they are kept in a list and joined as text.
std::string SafetensorsFile::bytes() const {
    std::string header = "{";
    for (std::size_t i = 0; i < members_.size(); ++i)
        header += (i ? "," : "") + jsonString(members_[i].first) + ":" + members_[i].second;
    return assemble(header + "}", data_);
}

// The length counts the header's bytes alone, without the eight bytes that hold it.
std::string SafetensorsFile::assemble(std::string_view header, std::string_view data) {
    return littleEndian(header.size(), 8) + std::string(header) + std::string(data);
}

std::string voiceSafetensors(std::int64_t seqLen, const std::vector<std::int64_t> &offsets) {
    SafetensorsFile file;
    // The number of elements in the cache shape: 2048 for a `seqLen` of 1. The step of 1/1024 is a
    // power of two, so float holds these small values exactly.
    const auto count = static_cast<std::size_t>(2 * seqLen * 16 * 64);
    for (std::size_t layer = 0; layer < offsets.size(); ++layer) {
        const std::string prefix = "transformer.layers." + std::to_string(layer) + ".self_attn/";
        file.tensor(prefix + "cache", "F32", {2, 1, seqLen, 16, 64},
                    rampFloats(count, static_cast<float>(layer), 1.0f / 1024.0f));
        // The cast keeps the bits, so a negative offset is written in two's complement: -1 becomes
        // eight bytes of FF.
        file.tensor(prefix + "offset", "I64", {1}, littleEndian(static_cast<std::uint64_t>(offsets[layer]), 8));
    }
    return file.bytes();
}

void writeConstantsFolder(const std::filesystem::path &root, const std::string &tokenizerModel,
                          std::int64_t embeddingRows, bool withBosBeforeVoice) {
    const auto folder = root / "constants_bin";
    writeFile(folder / "bos_emb.bin", rampFloats(32));
    std::string table;
    // Each row is 1024 equal floats, 4096 bytes, so the value a test reads back tells which row
    // was looked up. The 0.5 of "bos_before_voice.bin" is no whole number and matches no row.
    for (std::int64_t row = 0; row < embeddingRows; ++row)
        table += rampFloats(1024, static_cast<float>(row), 0.0f);
    writeFile(folder / "text_embed_table.bin", table);
    writeFile(folder / "tokenizer.model", tokenizerModel);
    if (withBosBeforeVoice)
        writeFile(folder / "bos_before_voice.bin", rampFloats(1024, 0.5f, 0.0f));
}

} // namespace sonvale::testing
