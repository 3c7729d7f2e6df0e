#pragma once

#include "Sonvale/TTS/PocketTTS/Tokenizer/SentencePieceProto.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonvale {

// Turns text into the token ids of a unigram SentencePiece vocabulary: spaces become "▁", one "▁" goes
// in front, and a Viterbi search picks the best-scoring split into pieces. A character no piece covers
// costs `unknownScore` and becomes its UTF-8 byte pieces ("<0xC3>", "<0xA9>"), or nothing when one of
// them is missing. Pieces match under canonical equivalence: "é" in one code point or two is the same.
// Nothing else is normalized and there is no decoding back to text.
class SentencePieceTokenizer {
public:
    // Parses a "tokenizer.model" file; throws `SentencePieceProto::ParseError`.
    explicit SentencePieceTokenizer(std::string_view modelData);

    std::vector<std::int64_t> encode(std::string_view text) const;

    const std::vector<SentencePieceProto::Piece> &pieces() const noexcept { return pieces_; }
    // The id of a piece text (the later one when two pieces share it), or none.
    std::optional<std::int64_t> id(std::string_view piece) const;
    // The id of the byte piece of `byte`, or none.
    std::optional<std::int64_t> byteId(std::uint8_t byte) const;
    // The most Unicode scalars of any piece text (0 without pieces).
    std::int64_t maxPieceLength() const noexcept { return maxPieceLength_; }
    // The score of a character no piece covers: the lowest score (0 when all are higher) minus 10.
    float unknownScore() const noexcept { return unknownScore_; }

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };

    std::optional<std::int64_t> lookup(std::string_view composedText) const;

    std::vector<SentencePieceProto::Piece> pieces_;
    // Keyed by the composed (NFC) form of each piece text.
    std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>> pieceToId_;
    std::int64_t maxPieceLength_ = 0;
    std::array<std::int64_t, 256> byteToId_{};
    float unknownScore_ = -10.0f;
};

} // namespace sonvale
