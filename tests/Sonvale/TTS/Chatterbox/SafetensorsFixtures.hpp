#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sonvale::testing {

// One tensor of a generated safetensors file.
struct TensorSpec {
    std::string name;
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::string bytes;
};

std::string f32Bytes(const std::vector<float> &values);
std::string f16Bytes(const std::vector<std::uint16_t> &halves);
std::string i32Bytes(const std::vector<std::int32_t> &values);

// A file of these tensors packed one after the other.
std::string safetensors(const std::vector<TensorSpec> &tensors);
// The header length, the header text as given and the data area.
std::string rawSafetensors(const std::string &header, const std::string &data);

void writeBytes(const std::filesystem::path &file, const std::string &bytes);

// Chatterbox tables of these row counts and width, every value zero, stored as F16.
std::string chatterboxTables(std::int64_t textRows, std::int64_t width = 1024, std::int64_t speechRows = 8194);
// The two Chatterbox Nano tables ("text_emb", "speech_emb") of these row counts and width, zero, as F16.
std::string chatterboxNanoTables(std::int64_t textRows, std::int64_t speechRows, std::int64_t width = 768);
// Writes the file chatterboxNanoTables gives, byte for byte, as a sparse file: its zero data area is
// not written, so tables of the real sizes cost nothing to make.
void writeSparseNanoTables(const std::filesystem::path &file, std::int64_t textRows, std::int64_t speechRows,
                           std::int64_t width = 768);
// A voice with `tokens` prompt tokens, `frames` feature frames of 80, four conditioning rows of
// `condWidth` and a [1, `embeddingSize`] embedding.
std::string chatterboxVoice(std::int64_t tokens, std::int64_t frames, const std::string &tokenDtype = "I32",
                            std::int64_t condWidth = 1024, std::int64_t embeddingSize = 192);

} // namespace sonvale::testing
