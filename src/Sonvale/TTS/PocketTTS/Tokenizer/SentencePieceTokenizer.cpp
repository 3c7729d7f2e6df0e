/*
 * Builds lookup tables from the model once, then encodes text by a best-path search over Unicode
 * scalar positions. The constructor fills the text-to-id map first and derives the byte table from
 * it, so that order matters. In encode, a forward pass extends the best path to each position by
 * every matching piece and records the winning step; a walk back from the end then collects the
 * ids in reverse. Text is repaired before the search because the offsets and the composition
 * counts must agree on where scalars lie. After construction the methods here only read the
 * tables.
 */
#include "Sonvale/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Unicode.hpp"

#include <cstdio>
#include <limits>

namespace sonvale {
namespace {

constexpr std::string_view wordBoundary = "\u2581";
// Below every real id, since ids are list positions counted from 0.
constexpr std::int64_t unknownPiece = -1;
constexpr std::int64_t noByteId = -1;
bool isContinuationByte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The byte offset of every scalar start, plus the end, of valid UTF-8.
std::vector<std::size_t> scalarOffsets(std::string_view utf8) {
    std::vector<std::size_t> offsets;
    offsets.reserve(utf8.size() + 1);
    for (std::size_t i = 0; i < utf8.size(); ++i)
        if (!isContinuationByte(utf8[i]))
            offsets.push_back(i);
    // The closing offset gives the last scalar an end too. "hi a" is prepared as "▁hi▁a" with
    // offsets 0, 3, 4, 5, 8, 9: six entries for five scalars.
    offsets.push_back(utf8.size());
    return offsets;
}

// For each scalar position i, how many of the scalars before it may change under composition; a
// stretch without any is already composed and is looked up as it stands.
std::vector<std::size_t> composingScalarsBefore(std::string_view utf8) {
    const auto scalars = platform::text::unicodeScalars(utf8);
    std::vector<std::size_t> counts(scalars.size() + 1, 0);
    for (std::size_t i = 0; i < scalars.size(); ++i)
        counts[i + 1] = counts[i] + (platform::text::mayChangeUnderComposition(scalars[i]) ? 1 : 0);
    return counts;
}

// Spaces become word boundaries and one boundary goes in front; nothing else changes.
std::string preparedForSearch(std::string_view text) {
    const std::string repaired = platform::text::repairedUtf8(text);
    std::string prepared(wordBoundary);
    for (const char c : repaired) {
        if (c == ' ')
            prepared += wordBoundary;
        else
            prepared += c;
    }
    return prepared;
}

// The last step of the best path found so far into a position: the piece used and the scalar
// position it started from.
struct Step {
    std::int64_t pieceId = unknownPiece;
    std::size_t start = 0;
    bool reached = false;
};

} // namespace

SentencePieceTokenizer::SentencePieceTokenizer(std::string_view modelData)
    : pieces_(SentencePieceProto::parse(modelData)) {
    float lowestScore = 0.0f;
    for (std::size_t index = 0; index < pieces_.size(); ++index) {
        const auto &piece = pieces_[index];
        pieceToId_[platform::text::canonicallyComposed(piece.piece)] = static_cast<std::int64_t>(index);
        // Counted in scalars of the text as the model writes it, before composition; encode uses
        // it to limit how long a candidate may get.
        maxPieceLength_ =
            std::max(maxPieceLength_, static_cast<std::int64_t>(platform::text::unicodeScalars(piece.piece).size()));
        if (piece.score < lowestScore)
            lowestScore = piece.score;
    }
    unknownScore_ = lowestScore - 10.0f;
    // Runs after the map is complete. The names are plain ASCII, which composition leaves alone,
    // so lookup can be called directly; "<0x0A>" takes six characters and a terminator.
    for (int byte = 0; byte < 256; ++byte) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", byte);
        byteToId_[static_cast<std::size_t>(byte)] = lookup(name).value_or(noByteId);
    }
}

std::optional<std::int64_t> SentencePieceTokenizer::lookup(std::string_view composedText) const {
    const auto found = pieceToId_.find(composedText);
    if (found == pieceToId_.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::int64_t> SentencePieceTokenizer::id(std::string_view piece) const {
    return lookup(platform::text::canonicallyComposed(piece));
}

std::optional<std::int64_t> SentencePieceTokenizer::byteId(std::uint8_t byte) const {
    const auto found = byteToId_[byte];
    return found == noByteId ? std::nullopt : std::optional<std::int64_t>(found);
}

std::vector<std::int64_t> SentencePieceTokenizer::encode(std::string_view text) const {
    // Without this, empty text would still get the leading boundary and could yield a token for
    // it.
    if (text.empty())
        return {};
    const std::string prepared = preparedForSearch(text);
    const auto offsets = scalarOffsets(prepared);
    const std::size_t n = offsets.size() - 1;
    const auto composing = composingScalarsBefore(prepared);
    const auto maxLength = static_cast<std::size_t>(maxPieceLength_);

    std::vector<float> best(n + 1, -std::numeric_limits<float>::infinity());
    std::vector<Step> back(n + 1);
    best[0] = 0.0f;
    back[0].reached = true;
    const auto offer = [&](std::size_t end, float score, std::int64_t pieceId, std::size_t start) {
        // The strict comparison keeps the earlier offer on a tie. Starts are tried in rising
        // order, so the path whose last step begins further left wins. A NaN score never wins.
        if (score > best[end]) {
            best[end] = score;
            back[end] = {pieceId, start, true};
        }
    };

    for (std::size_t start = 0; start < n; ++start) {
        bool singleScalarMatched = false;
        // With no pieces maxLength is 0, the loop does not run, and each scalar is crossed as
        // unknown.
        for (std::size_t length = 1; length <= std::min(maxLength, n - start); ++length) {
            const auto candidate =
                std::string_view(prepared).substr(offsets[start], offsets[start + length] - offsets[start]);
            // Equal counts at both ends mean that no scalar in the candidate can change, which
            // saves composing it for every length tried.
            const bool composes = composing[start + length] != composing[start];
            const auto pieceId = composes ? lookup(platform::text::canonicallyComposed(candidate)) : lookup(candidate);
            if (!pieceId)
                continue;
            singleScalarMatched = singleScalarMatched || length == 1;
            offer(start + length, pieces_[static_cast<std::size_t>(*pieceId)].score + best[start], *pieceId, start);
        }
        // A longer match alone does not hold this back: the best path may still need to end right
        // after this scalar.
        if (!singleScalarMatched)
            offer(start + 1, best[start] + unknownScore_, unknownPiece, start);
        // Scores that are not finite (a damaged file) can leave a position unreached; crossing it as an
        // unknown character keeps the back-trace whole.
        if (!back[start + 1].reached) {
            best[start + 1] = best[start] + unknownScore_;
            back[start + 1] = {unknownPiece, start, true};
        }
    }

    std::vector<std::int64_t> reversed;
    // Each step starts before its end, so this reaches 0.
    for (std::size_t end = n; end > 0;) {
        const Step step = back[end];
        if (step.pieceId != unknownPiece) {
            reversed.push_back(step.pieceId);
        } else {
            std::vector<std::int64_t> byteIds;
            // An unknown step covers exactly one scalar, so its bytes end at the next offset.
            for (std::size_t at = offsets[step.start]; at < offsets[step.start + 1]; ++at) {
                const auto byteId = byteToId_[static_cast<unsigned char>(prepared[at])];
                if (byteId == noByteId) {
                    // One missing byte piece drops the whole character, so no partial UTF-8
                    // sequence is emitted.
                    byteIds.clear();
                    break;
                }
                byteIds.push_back(byteId);
            }
            // Added last byte first, because the whole list is turned round at the end: "é" goes
            // in as A9, C3 and comes out as C3, A9.
            reversed.insert(reversed.end(), byteIds.rbegin(), byteIds.rend());
        }
        end = step.start;
    }
    return {reversed.rbegin(), reversed.rend()};
}

} // namespace sonvale
