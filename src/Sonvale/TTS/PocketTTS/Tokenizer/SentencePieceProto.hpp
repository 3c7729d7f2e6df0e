#pragma once

#include "platform/core/Error.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

// Reads the vocabulary of a SentencePiece model file: just enough of the protocol-buffer wire format
// to list the pieces with their scores. Everything else in the file (trainer and normalizer settings,
// piece types) is skipped. The file is untrusted: every length is checked against what is left.
class SentencePieceProto {
public:
    struct Piece {
        std::string piece;
        float score = 0.0f;
        bool operator==(const Piece &) const = default;
    };

    enum class ParseErrorCode { invalidData, unexpectedEnd, invalidUtf8 };

    // The cases carry no text; the description names the domain and the case's number.
    class ParseError : public platform::Error {
    public:
        static constexpr const char *errorDomain = "Sonvale.SentencePieceProto.ParseError";
        explicit ParseError(ParseErrorCode code);
        ParseErrorCode errorCode() const noexcept { return static_cast<ParseErrorCode>(code()); }
    };

    // The pieces in file order; an empty file has none. Throws `ParseError`: `invalidData` for an
    // unknown wire type, an over-long number or a length beyond a signed 64-bit count, `unexpectedEnd`
    // for anything that runs past its message, `invalidUtf8` for a piece text that is not UTF-8.
    static std::vector<Piece> parse(std::string_view data);
};

} // namespace sonvale
