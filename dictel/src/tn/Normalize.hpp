#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Rule-based written-to-spoken English: the text as one piece, or a sentence whose longest runs of
// pretokens that some class parser rewrites are replaced by the spoken words.
namespace dictel::tn {

struct SpanAnswer {
    std::string text;
    uint8_t priority;
};

// The trimmed text offered whole to the class parsers (no address, serial or plain-word reading); the
// first answer is returned as given, even when it equals the input. Without one, the trimmed text.
std::string tn_normalize(std::string_view text);

// The first answer of the span parsers with its parser's priority; nothing for an empty text.
std::optional<SpanAnswer> tn_parse_span(std::string_view span);

// Sentence normalization with spans of at most `max_span` pretokens (below 1 acts as 1). Two
// backquotes become one double quote first.
std::string tn_normalize_sentence_with_max_span(std::string_view text, std::size_t max_span);

} // namespace dictel::tn
