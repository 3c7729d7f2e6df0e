/*
 * Walks protocol-buffer wire data with a cursor over a borrowed view and collects the vocabulary
 * entries in the order they appear. The outer loop in parse reads a key, splits it into field
 * number and wire type, and hands the slice of each matching entry to parsePiece, which runs the
 * same kind of loop with a reader of its own. A nested message therefore cannot read beyond its
 * declared length. Fields of no interest go through skip, which leaves the cursor on the next key.
 * A parse failure leaves by exception, so no partial list is returned.
 */
#include "Sonvale/TTS/PocketTTS/Tokenizer/SentencePieceProto.hpp"

#include "Sonvale/Shared/UnnamedErrorDescription.hpp"
#include "platform/text/Unicode.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace sonvale {
namespace {

using ParseErrorCode = SentencePieceProto::ParseErrorCode;

// The low three bits of a key hold one of these; 3, 4, 6 and 7 have no name here and end in the
// default case of skip.
enum WireType : std::uint64_t { varintType = 0, fixed64Type = 1, lengthDelimitedType = 2, fixed32Type = 5 };

// This number counts in the outer message, the next two inside a piece message, so the two fields
// numbered 1 do not clash.
constexpr std::uint64_t pieceField = 1;
constexpr std::uint64_t pieceTextField = 1;
constexpr std::uint64_t pieceScoreField = 2;

[[noreturn]] void fail(ParseErrorCode code) {
    throw SentencePieceProto::ParseError(code);
}

// One message's bytes, read front to back.
class WireReader {
public:
    explicit WireReader(std::string_view bytes) : bytes_(bytes) {}

    bool atEnd() const noexcept { return at_ == bytes_.size(); }

    // Little-endian base 128 in at most ten bytes; the tenth gives bit 63 alone.
    std::uint64_t varint() {
        std::uint64_t value = 0;
        for (int index = 0; index < 10; ++index) {
            if (at_ >= bytes_.size())
                fail(ParseErrorCode::unexpectedEnd);
            const auto byte = static_cast<unsigned char>(bytes_[at_++]);
            if (index == 9) {
                if (byte & 0x80)
                    fail(ParseErrorCode::invalidData);
                return value | (static_cast<std::uint64_t>(byte & 1) << 63);
            }
            // Each byte adds seven bits above the earlier ones: 0xAC 0x02 gives 44 + (2 << 7) =
            // 300.
            value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * index);
            if ((byte & 0x80) == 0)
                return value;
        }
        return value;
    }

    std::string_view take(std::uint64_t count) {
        if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            fail(ParseErrorCode::invalidData);
        // Comparing with what is left avoids the overflow that at_ + count could have; at_ never
        // passes the size, so the subtraction cannot wrap.
        if (count > bytes_.size() - at_)
            fail(ParseErrorCode::unexpectedEnd);
        const auto taken = bytes_.substr(at_, static_cast<std::size_t>(count));
        at_ += static_cast<std::size_t>(count);
        return taken;
    }

    std::string_view lengthDelimited() { return take(varint()); }

    // Reads past a value of the given wire type; the types the format no longer uses are invalid.
    void skip(std::uint64_t wireType) {
        switch (wireType) {
        case varintType:
            varint();
            return;
        case fixed64Type:
            take(8);
            return;
        case lengthDelimitedType:
            lengthDelimited();
            return;
        case fixed32Type:
            take(4);
            return;
        default:
            fail(ParseErrorCode::invalidData);
        }
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

float littleEndianFloat(std::string_view bytes) {
    std::uint32_t bits = 0;
    // Starts at the last byte so that it ends up highest: 00 00 80 3F becomes 0x3F800000, which is
    // 1.0f. The caller must pass at least four bytes.
    for (int i = 3; i >= 0; --i)
        bits = (bits << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return std::bit_cast<float>(bits);
}

SentencePieceProto::Piece parsePiece(std::string_view message) {
    SentencePieceProto::Piece piece;
    WireReader reader(message);
    while (!reader.atEnd()) {
        const std::uint64_t key = reader.varint();
        const std::uint64_t field = key >> 3;
        const std::uint64_t wireType = key & 7;
        // Number and wire type must both match, otherwise the field is skipped by its type. A
        // repeated field overwrites the earlier value, and an absent one leaves the default.
        if (field == pieceTextField && wireType == lengthDelimitedType) {
            const auto text = reader.lengthDelimited();
            if (!platform::text::isValidUtf8(text))
                fail(ParseErrorCode::invalidUtf8);
            piece.piece = std::string(text);
        } else if (field == pieceScoreField && wireType == fixed32Type) {
            piece.score = littleEndianFloat(reader.take(4));
        } else {
            reader.skip(wireType);
        }
    }
    return piece;
}

} // namespace

SentencePieceProto::ParseError::ParseError(ParseErrorCode code)
    : platform::Error(errorDomain, static_cast<int>(code),
                      unnamedErrorDescription(errorDomain, static_cast<int>(code))) {}

std::vector<SentencePieceProto::Piece> SentencePieceProto::parse(std::string_view data) {
    std::vector<Piece> pieces;
    WireReader reader(data);
    while (!reader.atEnd()) {
        const std::uint64_t key = reader.varint();
        const std::uint64_t wireType = key & 7;
        // An entry is added even when its message is empty, because the tokenizer uses the
        // position in this list as the piece id.
        if ((key >> 3) == pieceField && wireType == lengthDelimitedType)
            pieces.push_back(parsePiece(reader.lengthDelimited()));
        else
            reader.skip(wireType);
    }
    return pieces;
}

} // namespace sonvale
