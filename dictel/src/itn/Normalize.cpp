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

template <std::size_t N> bool is_one_of(const std::array<std::string_view, N> &words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Words after which an hour and its minutes are a clock time, and "five to nine" five minutes to nine.
constexpr std::array<std::string_view, 8> clock_cue_words = {"at",     "by",    "around", "about",
                                                             "before", "after", "until",  "till"};

// Words after which an hour and its minutes are a clock time, while "ten to twelve" is a range.
constexpr std::array<std::string_view, 7> range_cue_words = {"from",    "between", "morning", "afternoon",
                                                             "evening", "tonight", "night"};

// Words that join a written time to the next one: "from 10:30 to eleven fifteen".
constexpr std::array<std::string_view, 4> time_joining_words = {"to", "and", "till", "until"};

// Words after which two pairs of numbers name a year: "in twenty twenty".
constexpr std::array<std::string_view, 10> year_cue_words = {"in",     "since", "from", "until", "till",
                                                             "before", "after", "by",   "of",    "year"};

// Words after which a lone "one" is a pronoun or a determiner's noun: "no one", "the one", "a one off".
constexpr std::array<std::string_view, 9> words_before_word_one = {"no",   "the",  "a",    "any",  "every",
                                                                   "each", "this", "that", "which"};

// Words before which a lone "one" stays a word: "one of them", "one another".
constexpr std::array<std::string_view, 2> words_after_word_one = {"of", "another"};

// Words after which "second" is the unit of time: "in a second", "per second".
constexpr std::array<std::string_view, 2> words_before_noun_second = {"a", "per"};

// What the pieces around a span say about some of its words. All but `after` hold for every span at
// one position, so they are found once for it.
struct SpanContext {
    en::time::Cue time_cue = en::time::Cue::none;
    bool year_cue = false;
    bool one_is_a_word = false;      // "no one", "the one"
    bool second_is_the_unit = false; // "a second"
    std::string_view after;          // the lower-case piece after the span; empty at the end
};

// The context of the spans after the lower-case piece `before`, which comes right after a written
// time when `before_follows_time`.
SpanContext context_after(std::string_view before, bool before_follows_time) {
    SpanContext context;
    if (is_one_of(clock_cue_words, before))
        context.time_cue = en::time::Cue::clock;
    else if (is_one_of(range_cue_words, before) || (before_follows_time && is_one_of(time_joining_words, before)))
        context.time_cue = en::time::Cue::range;
    context.year_cue = is_one_of(year_cue_words, before) || en::date::find_month(before).has_value();
    context.one_is_a_word = is_one_of(words_before_word_one, before);
    context.second_is_the_unit = is_one_of(words_before_noun_second, before);
    return context;
}

// An e-mail address has one "at": a span that begins with it, or that another "at" follows ("me at
// john dot doe at example dot org"), holds no whole address.
bool continues_an_address(std::string_view span, const SpanContext &context) {
    return context.after == "at" || en::ascii_lower(span.substr(0, 3)) == "at ";
}

// "hh:mm" at the start: what the time parser writes.
bool is_written_time(std::string_view written) {
    auto digit = [&](std::size_t i) { return written[i] >= '0' && written[i] <= '9'; };
    return written.size() >= 5 && digit(0) && digit(1) && written[2] == ':' && digit(3) && digit(4);
}

// A time, or an hour of the clock face after a time cue ("from nine"): what a range of times starts
// with, so that "to eleven thirty" after it is a time too.
bool starts_a_time_range(std::string_view written, const SpanContext &context) {
    if (is_written_time(written))
        return true;
    const bool hour = written.size() == 1 ? written[0] >= '1' && written[0] <= '9'
                                          : written == "10" || written == "11" || written == "12";
    return hour && context.time_cue != en::time::Cue::none;
}

// The cardinal class parser of a sentence: only words that name one number, whatever their count,
// so that a number phrase is never cut and two numbers side by side are not added up.
std::optional<std::string> sentence_cardinal(std::string_view span) {
    // Most spans end in a word of the sentence: no need to read all their words.
    if (!en::cardinal::is_number_word(en::ascii_lower(en::last_ascii_word(span))))
        return std::nullopt;
    std::vector<std::string> words = en::split_words(en::lower_case(span));
    if (!words.empty() && (words.front() == "minus" || words.front() == "negative"))
        words.erase(words.begin());
    if (!en::cardinal::is_one_number(words))
        return std::nullopt;
    return cardinal(span);
}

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

std::optional<std::string> parse_span_in(std::string_view span, std::size_t word_count, const SentenceOptions &options,
                                         const SpanContext &context) {
    if (auto written = custom_rules::parse(span))
        return written;
    const std::string lower = word_count == 1 ? en::ascii_lower(en::trim(span)) : std::string();
    if (lower == "one" && (context.one_is_a_word || is_one_of(words_after_word_one, context.after)))
        return std::nullopt;
    const Parser leading[] = {en::whitelist::parse_phrase, en::punctuation::parse, en::money::parse,
                              en::measure::parse};
    for (Parser parse : leading)
        if (auto written = parse(span))
            return written;
    if (options.aviation)
        if (auto written = aviation_cardinal(span))
            return written;
    // A cue in front makes the clock or year reading the one meant: it goes before the date reading,
    // which would take "eleven thirty" for a year.
    const en::time::Cue cue = context.time_cue;
    if (cue != en::time::Cue::none)
        if (auto written = en::time::parse_in_sentence(span, cue))
            return written;
    if (context.year_cue)
        if (auto written = en::date::parse_year_after_cue(span))
            return written;
    if (auto written = en::telephone::parse_spoken_number(span))
        return written;
    if (auto written = en::date::parse(span))
        return written;
    if (cue == en::time::Cue::none)
        if (auto written = en::time::parse_in_sentence(span, cue))
            return written;
    if (!continues_an_address(span, context))
        if (auto written = en::electronic::parse_address_span(span))
            return written;
    for (Parser parse : {en::decimal::parse, en::fraction::parse})
        if (auto written = parse(span))
            return written;
    const bool guarded = options.guard || context.second_is_the_unit;
    if (!(guarded && word_count == 1 && is_second(span)))
        if (auto written = en::ordinal::parse(span))
            return written;
    if (!options.aviation)
        return sentence_cardinal(span);
    return std::nullopt;
}

// The lower-case piece at the index; empty past the end.
std::string_view lower_piece(const std::vector<std::string> &lower, std::size_t index) {
    return index < lower.size() ? std::string_view(lower[index]) : std::string_view();
}

// A rewrite of the span: an answer that, trimmed, is neither empty nor the span itself.
std::optional<std::string> candidate(const std::string &span, const SentenceOptions &options,
                                     const SpanContext &context) {
    auto answer = parse_span_in(span, word_count(span), options, context);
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
    return parse_span_in(span, word_count, options, {});
}

std::string normalize_pieces(const std::vector<SentencePiece> &pieces, const SentenceOptions &options, PushPiece push) {
    const std::size_t span_limit = std::clamp<std::size_t>(options.maximum_span, 1, longest_span);
    std::vector<std::string> lower;
    lower.reserve(pieces.size());
    for (const SentencePiece &piece : pieces)
        lower.push_back(en::ascii_lower(piece.text));
    std::string output;
    std::size_t at = 0;
    std::size_t end_of_last_time = 0; // 0: no time written yet
    while (at < pieces.size()) {
        // The longest span is tried first and the first rewrite stands: no shorter span at this
        // position could replace it.
        bool rewritten = false;
        SpanContext context = context_after(at == 0 ? "" : lower_piece(lower, at - 1),
                                            end_of_last_time != 0 && end_of_last_time + 1 == at);
        for (std::size_t end = std::min(at + span_limit, pieces.size()); end > at; --end) {
            context.after = lower_piece(lower, end);
            if (auto written = candidate(span_text(pieces, at, end), options, context)) {
                push(output, pieces[at].separator, *written);
                if (starts_a_time_range(*written, context))
                    end_of_last_time = end;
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
