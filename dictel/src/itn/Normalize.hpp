#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Spoken-to-written normalization of English transcripts: spoken numbers, amounts, dates, times,
// addresses and punctuation names written out, by class parsers tried in a fixed order (custom
// rules first).
namespace dictel::itn {

// A span is never longer than this many pretokens, whatever the caller asks: a transcript's readings
// are far shorter, and the cost per word then stays the same for sentences of any length. A spelled
// address longer than that is read whole up to the caller's limit, from the first piece of its run
// only, which keeps the cost linear.
inline constexpr std::size_t longest_span = 64;

struct SentenceOptions {
    std::size_t maximum_span = 16; // pretokens per span; below 1 acts as 1, above `longest_span` as it
    bool aviation = false;         // digit groups read one after another ("seventeen fifty" is 1750)
    bool guard = false;            // keeps the ordinal reading from a lone "second"
};

// The whole trimmed text offered to every class parser in turn: the first answer, exactly as the
// parser gave it, or the trimmed text.
std::string normalize_inner(std::string_view text);

// Sentence normalization: the trimmed text cut into pretokens, the longest runs that a class parser
// rewrites replaced by the rewritten text, and the pieces joined back (single blanks between words,
// split-off punctuation against its neighbours). Blank-only text gives the empty text.
std::string normalize_sentence_inner(std::string_view text, const SentenceOptions &options);

// One piece of a sentence: what stood between it and the previous piece (empty or one blank) and
// its text, which holds no white space.
struct SentencePiece {
    std::string separator;
    std::string text;
};

// Appends a piece with its separator to the output, as the sentence joiner does.
using PushPiece = void (*)(std::string &output, std::string_view separator, std::string_view piece);

// Sentence normalization over a sentence already cut into pieces: at each position the longest run
// of at most the maximum span of pieces that a class parser rewrites into something else is replaced
// by the rewritten text; a piece no run starting at it rewrites passes through.
std::string normalize_pieces(const std::vector<SentencePiece> &pieces, const SentenceOptions &options, PushPiece push);

// The first answer of the sentence class parsers for one span of `word_count` words, read with no
// words around it.
std::optional<std::string> parse_span(std::string_view span, std::size_t word_count, const SentenceOptions &options);

} // namespace dictel::itn
