#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale::testing {

// Writes "tokenizer.model" files: the pieces in order, optional reader settings, and raw bytes for
// files that must be damaged in a precise way.
class SentencePieceModelFile {
public:
    enum class PieceType { normal = 1, unknown = 2, control = 3, userDefined = 4, unused = 5, byte = 6 };

    SentencePieceModelFile &piece(std::string_view text, float score, PieceType type = PieceType::normal);
    // The byte pieces "<0x00>"..."<0xFF>", all with `score`, leaving out the bytes in `missing`.
    SentencePieceModelFile &bytePieces(float score, const std::vector<std::uint8_t> &missing = {});
    // The settings a general SentencePiece reader needs to encode as this engine does: a unigram model,
    // no normalization, a "▁" in front, spaces kept as they are, byte fallback.
    SentencePieceModelFile &identityUnigramSettings();
    // Bytes appended exactly as given.
    SentencePieceModelFile &raw(std::string_view bytes);

    const std::string &bytes() const noexcept { return bytes_; }

private:
    std::string bytes_;
};

// Raw little-endian binary32 values, no header.
std::string rawFloats(std::span<const float> values);
// `count` values i × `step` + `start`, as raw floats.
std::string rampFloats(std::size_t count, float start = 0.0f, float step = 1.0f);

// A safetensors file: the 8-byte header length, the JSON header, then the data section.
class SafetensorsFile {
public:
    // A tensor whose bytes follow the previous ones in the data section.
    SafetensorsFile &tensor(const std::string &name, const std::string &dtype, const std::vector<std::int64_t> &shape,
                            const std::string &data);
    // A header member written as given (any JSON text), for damaged entries.
    SafetensorsFile &member(const std::string &name, const std::string &json);
    // Bytes at the end of the data section that no entry claims.
    SafetensorsFile &padding(std::size_t count);

    std::string bytes() const;
    // The file made from a header text and a data section as they are.
    static std::string assemble(std::string_view header, std::string_view data);

private:
    std::vector<std::pair<std::string, std::string>> members_;
    std::string data_;
};

// A stock voice: for each layer i a cache [2, 1, seqLen, 16, 64] of values i + k / 1024 (k the element
// index) and the offset offsets[i].
std::string voiceSafetensors(std::int64_t seqLen, const std::vector<std::int64_t> &offsets);

// A language pack's "constants_bin" folder below `root`: bos_emb.bin (32 values 0, 1, ...),
// text_embed_table.bin (row r holding r everywhere), the tokenizer and, when asked, bos_before_voice.bin.
void writeConstantsFolder(const std::filesystem::path &root, const std::string &tokenizerModel,
                          std::int64_t embeddingRows, bool withBosBeforeVoice);

} // namespace sonvale::testing
