#include "itn/Normalize.hpp"

#include "custom_rules/CustomRules.hpp"
#include "itn/en/Cardinal.hpp"
#include "itn/en/Date.hpp"
#include "itn/en/Decimal.hpp"
#include "itn/en/Electronic.hpp"
#include "itn/en/Fraction.hpp"
#include "itn/en/Measure.hpp"
#include "itn/en/Money.hpp"
#include "itn/en/Ordinal.hpp"
#include "itn/en/Punctuation.hpp"
#include "itn/en/Telephone.hpp"
#include "itn/en/Time.hpp"
#include "itn/en/Whitelist.hpp"
#include "itn/en/Word.hpp"
#include "itn/en/Words.hpp"
#include "lib/Pretoken.hpp"

#include <algorithm>
#include <array>

namespace dictel::itn {

namespace {

using Parser = std::optional<std::string> (*)(std::string_view);

std::optional<std::string> cardinal(std::string_view text) {
    return en::cardinal::parse_with_reading(text, en::cardinal::words_to_number);
}

std::optional<std::string> aviation_cardinal(std::string_view text) {
    return en::cardinal::parse_with_reading(text, en::cardinal::words_to_number_aviation);
}

constexpr std::array<Parser, 14> whole_string_parsers = {
    custom_rules::parse,   en::whitelist::parse, en::punctuation::parse, en::word::parse,    en::time::parse,
    en::date::parse,       en::money::parse,     en::measure::parse,     en::decimal::parse, en::telephone::parse,
    en::electronic::parse, en::fraction::parse,  en::ordinal::parse,     cardinal,
};

// "second" in any ASCII case.
bool is_second(std::string_view span) {
    return en::ascii_lower(en::trim(span)) == "second";
}

std::string span_text(const std::vector<SentencePiece> &pieces, std::size_t begin, std::size_t end) {
    std::string text = pieces[begin].text;
    for (std::size_t i = begin + 1; i < end; ++i)
        text += pieces[i].separator + pieces[i].text;
    return text;
}

std::size_t word_count(std::string_view span) {
    std::size_t count = 0;
    bool in_word = false;
    for (char c : span) {
        const bool blank = c == ' ';
        count += !blank && !in_word;
        in_word = !blank;
    }
    return count;
}

// A rewrite of the span: an answer that, trimmed, is neither empty nor the span itself.
std::optional<std::string> candidate(const std::string &span, const SentenceOptions &options) {
    auto answer = parse_span(span, word_count(span), options);
    if (!answer)
        return std::nullopt;
    const std::string trimmed = en::trim(*answer);
    if (trimmed.empty() || trimmed == span)
        return std::nullopt;
    return answer;
}

} // namespace

std::string normalize_inner(std::string_view text) {
    const std::string trimmed = en::trim(text);
    for (Parser parse : whole_string_parsers)
        if (auto written = parse(trimmed))
            return std::move(*written);
    return trimmed;
}

std::string normalize_sentence_inner(std::string_view text, const SentenceOptions &options) {
    const std::string trimmed = en::trim(text);
    if (trimmed.empty())
        return {};
    std::vector<SentencePiece> pieces;
    for (Pretoken &pretoken : pretokenize(trimmed))
        pieces.push_back({std::move(pretoken.separator), std::move(pretoken.text)});
    return normalize_pieces(pieces, options, push_detokenized);
}

std::optional<std::string> parse_span(std::string_view span, std::size_t word_count, const SentenceOptions &options) {
    const Parser leading[] = {custom_rules::parse, en::whitelist::parse_phrase, en::punctuation::parse,
                              en::money::parse, en::measure::parse};
    for (Parser parse : leading)
        if (auto written = parse(span))
            return written;
    if (options.aviation)
        if (auto written = aviation_cardinal(span))
            return written;
    const Parser middle[] = {en::telephone::parse_spoken_number, en::date::parse,    en::time::parse,
                             en::electronic::parse_address_span, en::decimal::parse, en::fraction::parse};
    for (Parser parse : middle)
        if (auto written = parse(span))
            return written;
    if (!(options.guard && word_count == 1 && is_second(span)))
        if (auto written = en::ordinal::parse(span))
            return written;
    if (!options.aviation && word_count <= 4)
        return cardinal(span);
    return std::nullopt;
}

std::string normalize_pieces(const std::vector<SentencePiece> &pieces, const SentenceOptions &options, PushPiece push) {
    const std::size_t span_limit = std::max<std::size_t>(options.maximum_span, 1);
    std::string output;
    std::size_t at = 0;
    while (at < pieces.size()) {
        // The longest span is tried first and the first rewrite stands: no shorter span at this
        // position could replace it.
        bool rewritten = false;
        for (std::size_t end = std::min(at + span_limit, pieces.size()); end > at; --end) {
            if (auto written = candidate(span_text(pieces, at, end), options)) {
                push(output, pieces[at].separator, *written);
                at = end;
                rewritten = true;
                break;
            }
        }
        if (!rewritten) {
            push(output, pieces[at].separator, pieces[at].text);
            ++at;
        }
    }
    return output;
}

} // namespace dictel::itn
