#include "tn/Normalize.hpp"

#include "lib/FinalMark.hpp"
#include "lib/NounBeforeYears.hpp"
#include "lib/NumberColumns.hpp"
#include "lib/Pretoken.hpp"
#include "lib/TelephoneWords.hpp"
#include "lib/Unicode.hpp"
#include "tn/SentencePoint.hpp"
#include "tn/en/Address.hpp"
#include "tn/en/Cardinal.hpp"
#include "tn/en/Date.hpp"
#include "tn/en/Decimal.hpp"
#include "tn/en/Electronic.hpp"
#include "tn/en/Fraction.hpp"
#include "tn/en/Math.hpp"
#include "tn/en/Measure.hpp"
#include "tn/en/Money.hpp"
#include "tn/en/Ordinal.hpp"
#include "tn/en/Range.hpp"
#include "tn/en/Roman.hpp"
#include "tn/en/Serial.hpp"
#include "tn/en/Telephone.hpp"
#include "tn/en/Text.hpp"
#include "tn/en/Time.hpp"
#include "tn/en/Whitelist.hpp"
#include "tn/en/Word.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <string>
#include <vector>

namespace dictel::tn {

namespace {

using Parser = std::optional<std::string> (*)(std::string_view);

struct SpanParser {
    Parser parse;
    uint8_t priority;
};

// The order in which spans are offered; it is not the order of the priorities (roman numerals come
// before money, fractions before electronic addresses).
constexpr std::array<SpanParser, 17> span_parsers = {{{en::whitelist::parse, 100},
                                                      {en::math::parse, 96},
                                                      {en::roman::parse, 94},
                                                      {en::money::parse, 95},
                                                      {en::measure::parse, 90},
                                                      {en::address::parse, 89},
                                                      {en::date::parse, 88},
                                                      {en::time::parse, 85},
                                                      {en::fraction::parse, 81},
                                                      {en::electronic::parse, 82},
                                                      {en::range::parse, 79},
                                                      {en::telephone::parse, 78},
                                                      {en::ordinal::parse, 75},
                                                      {en::decimal::parse, 73},
                                                      {en::cardinal::parse, 70},
                                                      {en::serial::parse, 65},
                                                      {en::word::parse, 60}}};

constexpr std::array<Parser, 14> whole_text_parsers = {
    en::whitelist::parse, en::math::parse,    en::roman::parse,    en::money::parse,      en::measure::parse,
    en::date::parse,      en::time::parse,    en::fraction::parse, en::electronic::parse, en::range::parse,
    en::telephone::parse, en::ordinal::parse, en::decimal::parse,  en::cardinal::parse};

std::string with_double_quotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text.substr(at, 2) == "``") {
            out += '"';
            ++at;
        } else {
            out += text[at];
        }
    }
    return out;
}

std::string span_text(const std::vector<Pretoken> &pretokens, std::size_t begin, std::size_t end) {
    std::string text = pretokens[begin].text;
    for (std::size_t i = begin + 1; i < end; ++i)
        text += pretokens[i].separator + pretokens[i].text;
    return text;
}

// A comma, semicolon or colon of its own parts the words around it; a reading must keep every one it
// takes in ("June 11, we met" is not "june eleventh we met"), or the mark would be lost from the text.
bool keeps_parting_marks(const std::vector<Pretoken> &pretokens, std::size_t begin, std::size_t end,
                         std::string_view spoken) {
    for (const char mark : {',', ';', ':'}) {
        const auto taken =
            std::count_if(pretokens.begin() + static_cast<std::ptrdiff_t>(begin),
                          pretokens.begin() + static_cast<std::ptrdiff_t>(end),
                          [mark](const Pretoken &piece) { return piece.text.size() == 1 && piece.text[0] == mark; });
        if (std::count(spoken.begin(), spoken.end(), mark) < taken)
            return false;
    }
    return true;
}

struct Candidate {
    std::string text;
    std::size_t end;
    std::string span;
};

// The longest span from `begin`, ending at `last_end` at the latest, that a parser rewrites into
// something new; spans are asked from the longest down, so the first candidate found stands.
std::optional<Candidate> best_candidate(const std::vector<Pretoken> &pretokens, std::size_t begin,
                                        std::size_t last_end) {
    for (std::size_t end = last_end; end > begin; --end) {
        const std::string span = span_text(pretokens, begin, end);
        auto answer = tn_parse_span(span);
        if (!answer)
            continue;
        const std::string trimmed = en::text::trim(answer->text);
        if (!trimmed.empty() && trimmed != span && keeps_parting_marks(pretokens, begin, end, trimmed))
            return Candidate{std::move(answer->text), end, span};
    }
    return std::nullopt;
}

// Whether pretoken `at` is a point written right after what stands before it.
bool is_point_at(const std::vector<Pretoken> &pretokens, std::size_t at) {
    return at < pretokens.size() && pretokens[at].text == "." && pretokens[at].separator.empty();
}

// The candidate's words, with the point of an abbreviation it read ("10 a.m.") when that point also
// ends the sentence or begins a run of points ("12 in...").
std::string spoken_with_sentence_point(const Candidate &candidate, const std::vector<Pretoken> &pretokens) {
    const bool starts_points = candidate.span.ends_with('.') && is_point_at(pretokens, candidate.end - 1) &&
                               is_point_at(pretokens, candidate.end);
    if (!starts_points && !sentence_point::also_ends_sentence(candidate.span, candidate.text, pretokens, candidate.end))
        return candidate.text;
    std::string spoken = en::text::trim_end(candidate.text);
    return spoken.back() == '.' ? spoken : spoken + ".";
}

// Whether the sentence goes on after a point, so that the point is no sentence end: the text ends there
// (the sentence keeps its final mark anyway), or a closing mark, a comma, semicolon or colon, a word in
// small letters, or a number with its unit ("5 ft. 4 in.") follows.
bool goes_on_after_point(const std::vector<Pretoken> &pretokens, std::size_t next) {
    if (next == pretokens.size())
        return true;
    const std::string_view word = pretokens[next].text;
    if (word == "," || word == ";" || word == ":" || word == ")" || word == "]" || word == "}" || word == "\"" ||
        word == "'" || en::text::is_lower(word.front()))
        return true;
    if (!en::text::is_digit(word.front()) || next + 1 == pretokens.size())
        return false;
    const std::string quantity = std::string(word) + " " + pretokens[next + 1].text;
    return en::measure::parse(quantity) || (is_point_at(pretokens, next + 2) && en::measure::parse(quantity + "."));
}

// Whether the point written right after the candidate's span is the point of an abbreviation it read
// out: its last word, all letters, is spoken as another word ("St" as "Street", "min" as "minutes"), and
// the sentence goes on after it ("123 Main St., in town"), so the point goes with the abbreviation.
// Before a capital or another number it may end a sentence and stays; a run of points ("...") stays too.
bool reads_abbreviation_point(const Candidate &candidate, const std::vector<Pretoken> &pretokens) {
    if (!is_point_at(pretokens, candidate.end) || is_point_at(pretokens, candidate.end + 1) ||
        !goes_on_after_point(pretokens, candidate.end + 1))
        return false;
    const std::string_view word = pretokens[candidate.end - 1].text;
    const std::string spoken = en::text::trim_end(candidate.text);
    const std::string_view last_spoken = std::string_view(spoken).substr(spoken.find_last_of(' ') + 1);
    return std::all_of(word.begin(), word.end(), en::text::is_letter) && last_spoken != word;
}

// One piece of a line as it will be written: what stood before it, and the piece or its spoken words.
struct Segment {
    std::string separator;
    std::string text;
    bool plain_number = false; // a lone number of up to four digits, read as a number
};

// "7", "101", "1990": a number a list is made of.
bool is_plain_number(std::string_view span) {
    return !span.empty() && span.size() <= 4 && std::all_of(span.begin(), span.end(), en::text::is_digit) &&
           (span.size() == 1 || span.front() != '0');
}

// Three numbers or more in a row with white space alone between them are a list ("Rooms 101 102 103"); a
// comma after each but the last keeps their words apart when spoken.
void mark_lists(std::vector<Segment> &segments) {
    for (std::size_t first = 0; first < segments.size();) {
        std::size_t end = first + 1;
        if (segments[first].plain_number)
            while (end < segments.size() && segments[end].plain_number && !segments[end].separator.empty())
                ++end;
        if (end - first >= 3)
            for (std::size_t i = first; i + 1 < end; ++i)
                segments[i].text = en::text::trim_end(segments[i].text) + ",";
        first = end;
    }
}

// The white space written before each pretoken: a tab or blanks in a row where the line has them
// (pretokens hold one blank for any run, so that readers see one form).
std::vector<std::string> written_separators(std::string_view line, const std::vector<Pretoken> &pretokens) {
    std::vector<std::string> runs;
    const std::u32string characters = unicode::decode_lossy(line);
    for (std::size_t at = 0; at < characters.size();) {
        std::size_t end = at;
        while (end < characters.size() && unicode::is_white_space(characters[end]))
            ++end;
        if (end > at)
            runs.push_back(unicode::encode(std::u32string_view(characters).substr(at, end - at)));
        at = end + 1;
    }
    std::vector<std::string> separators;
    std::size_t run = 0;
    for (const Pretoken &pretoken : pretokens)
        separators.push_back(pretoken.separator.empty() || run >= runs.size() ? pretoken.separator : runs[run++]);
    return separators;
}

// One sentence: its pretokens, the white space written before each, and before which of them no reading
// crosses: a tab or blanks in a row parting the numbers of a table row ("3\t500"), or the white space
// between a telephone word used as a noun and the digits after it ("The phone 2019 2020 figures").
struct Sentence {
    std::string written_before; // the white space between it and the sentence before
    std::vector<Pretoken> pretokens;
    std::vector<std::string> separators;
    std::vector<bool> parts_readings;
};

// The most pretokens before digits that may introduce them as a number ("Please call the hotline", "Tel .").
constexpr std::size_t kPretokensBeforeDigits = 8;

// The words written before pretoken `first`, as written, not the pretokens a reader splits them into
// ("Tel." rather than "Tel" and "."); `written` holds their text.
std::vector<std::string_view> words_before(const std::vector<Pretoken> &pretokens, std::size_t first,
                                           std::string &written) {
    std::vector<std::string_view> words;
    if (first == 0)
        return words;
    written = span_text(pretokens, first > kPretokensBeforeDigits ? first - kPretokensBeforeDigits : 0, first);
    for (std::size_t at = 0; at < written.size();) {
        const std::size_t blank = std::min(written.find(' ', at), written.size());
        if (blank > at)
            words.push_back(std::string_view(written).substr(at, blank - at));
        at = blank + 1;
    }
    return words;
}

// What stands before the digit groups from pretoken `first` in their sentence: nothing, words that name
// them as a number ("Tel. 138  1234  5678", "Call us on", "Cell"), or a table row's label ("Sales").
number_columns::Before what_stands_before_groups(const std::vector<Pretoken> &pretokens, std::size_t first) {
    std::string written;
    return number_columns::what_stands_before(words_before(pretokens, first, written),
                                              sentence_point::starts_sentence_at(pretokens, first));
}

// The digit groups of `word` where one kind of mark joins them, a dash or a point ("0493-3267",
// "867.418.8614"); none where the word is no such run.
std::vector<std::string_view> groups_joined_by_a_mark(std::string_view word) {
    for (const char mark : {'-', '.'}) {
        std::vector<std::string_view> groups;
        for (std::size_t at = 0; at <= word.size();) {
            const std::size_t end = std::min(word.find(mark, at), word.size());
            groups.push_back(word.substr(at, end - at));
            at = end + 1;
        }
        if (groups.size() > 1 && std::all_of(groups.begin(), groups.end(), [](std::string_view group) {
                return !group.empty() && en::text::all_digits(group);
            }))
            return groups;
    }
    return {};
}

// The digits of a line's number joined by dashes or points right after words that name it ("Cell
// 0493-3267", "Phone: 867.418.8614"), read as a telephone number: no range nor decimal, whatever the
// groups' values ("0493" keeps its 0).
std::optional<std::string> line_after_telephone_word(const std::vector<Pretoken> &pretokens, std::size_t at) {
    if (at == 0)
        return std::nullopt;
    const std::vector<std::string_view> groups_of_word = groups_joined_by_a_mark(pretokens[at].text);
    // "Phone 2019-2020 sales rose": two years in order joined by a dash are a span of years.
    const bool span_of_years =
        pretokens[at].text.find('-') != std::string::npos && noun_before_years::are_years_in_order(groups_of_word);
    if (span_of_years || !number_columns::has_line_shape(groups_of_word) ||
        what_stands_before_groups(pretokens, at) != number_columns::Before::telephone_word)
        return std::nullopt;
    // One point alone would make a decimal of the groups ("0493.3267"): they read as joined by dashes.
    std::string groups = pretokens[at].text;
    std::replace(groups.begin(), groups.end(), '.', '-');
    return en::telephone::parse(groups);
}

std::vector<Segment> segments_of(const Sentence &sentence, std::size_t span_limit) {
    const std::vector<Pretoken> &pretokens = sentence.pretokens;
    std::vector<Segment> segments;
    for (std::size_t at = 0; at < pretokens.size();) {
        if (auto line = line_after_telephone_word(pretokens, at)) {
            segments.push_back({sentence.separators[at], std::move(*line)});
            ++at;
            continue;
        }
        std::size_t last_end = std::min(at + span_limit, pretokens.size());
        for (std::size_t cell_end = at + 1; cell_end < last_end; ++cell_end)
            if (sentence.parts_readings[cell_end])
                last_end = cell_end;
        if (auto candidate = best_candidate(pretokens, at, last_end)) {
            segments.push_back({sentence.separators[at], spoken_with_sentence_point(*candidate, pretokens),
                                is_plain_number(candidate->span)});
            at = candidate->end + (reads_abbreviation_point(*candidate, pretokens) ? 1 : 0);
        } else {
            segments.push_back({sentence.separators[at], pretokens[at].text});
            ++at;
        }
    }
    return segments;
}

// A sentence is read on its own: no reading crosses its end, so it reads the same alone as inside a
// longer text.
std::string normalize_sentence(const Sentence &sentence, std::size_t max_span) {
    std::vector<Segment> segments = segments_of(sentence, max_span);
    mark_lists(segments);
    std::string output;
    for (const Segment &segment : segments)
        push_detokenized(output, segment.separator, segment.text);
    if (sentence.pretokens.size() < 2)
        return output;
    // A reader may take the sentence's final point into its span ("at 9 a.m."); the sentence keeps it.
    const std::string written = span_text(sentence.pretokens, 0, sentence.pretokens.size());
    return final_mark::kept(written, std::move(output), final_mark::latin_and_full_width());
}

// Whether a telephone word used as a noun stands right before the digits of pretoken `at` ("The phone
// 2019 2020 figures", "Check the call 2019 2020 totals"): no reading joins it to them.
bool follows_noun_of_sentence(const std::vector<Pretoken> &pretokens, std::size_t at) {
    if (!en::text::is_digit(pretokens[at].text.front()) ||
        !telephone_words::may_end_introduction(pretokens[at - 1].text))
        return false;
    noun_before_years::GroupsInSentence digits;
    std::size_t after = at;
    for (; after < pretokens.size() && en::text::all_digits(pretokens[after].text); ++after)
        digits.groups.push_back(pretokens[after].text);
    if (after < pretokens.size())
        digits.word_after = pretokens[after].text;
    if (after + 1 < pretokens.size())
        digits.second_word_after = pretokens[after + 1].text;
    std::string written;
    return noun_before_years::parts_noun_from_digits(words_before(pretokens, at, written), digits);
}

// Whether the white space before pretoken `at` parts two cells of a table row, as it does unless it stands
// inside a telephone or card number typed with blanks in a row ("020  7946  0958", "Phone:  138  1234  5678").
bool parts_cells(const std::vector<Pretoken> &pretokens, const std::vector<std::string> &separators, std::size_t at) {
    if (!number_columns::parts_readings(pretokens[at - 1].text, separators[at], pretokens[at].text))
        return false;
    const auto joins_group_before = [&](std::size_t i) {
        return number_columns::is_digit_group(pretokens[i - 1].text) &&
               !number_columns::ends_group_run(pretokens[i - 1].text) &&
               number_columns::is_digit_group(pretokens[i].text) &&
               number_columns::keeps_digit_groups_together(separators[i]);
    };
    if (!joins_group_before(at))
        return true;
    std::size_t first = at - 1;
    while (first > 0 && at - first <= number_columns::kLongestGroupRun && joins_group_before(first))
        --first;
    std::size_t end = at + 1;
    while (end < pretokens.size() && end - first <= number_columns::kLongestGroupRun && joins_group_before(end))
        ++end;
    std::vector<std::string_view> groups;
    for (std::size_t i = first; i < end; ++i)
        groups.push_back(pretokens[i].text);
    return !number_columns::is_one_number_of_groups(groups, what_stands_before_groups(pretokens, first));
}

// The line's sentences, each with the white space written before it first.
std::vector<Sentence> sentences_of(std::string_view line) {
    const std::vector<Pretoken> pretokens = pretokenize(line);
    const std::vector<std::string> separators = written_separators(line, pretokens);
    std::vector<Sentence> sentences;
    for (std::size_t at = 0; at < pretokens.size(); ++at) {
        if (at == 0 || sentence_point::starts_sentence_at(pretokens, at))
            sentences.push_back({separators[at], {}, {}, {}});
        Sentence &sentence = sentences.back();
        const bool first = sentence.pretokens.empty();
        sentence.pretokens.push_back({pretokens[at].text, first ? "" : pretokens[at].separator});
        sentence.separators.push_back(first ? "" : separators[at]);
        sentence.parts_readings.push_back(
            !first && (parts_cells(pretokens, separators, at) || follows_noun_of_sentence(pretokens, at)));
    }
    return sentences;
}

// One line, trimmed.
std::string normalize_line(std::string_view trimmed, std::size_t max_span) {
    if (trimmed.empty())
        return {};
    std::string output;
    for (const Sentence &sentence : sentences_of(with_double_quotes(trimmed)))
        push_detokenized(output, sentence.written_before,
                         normalize_sentence(sentence, std::max<std::size_t>(max_span, 1)));
    return output;
}

} // namespace

std::string tn_normalize(std::string_view text) {
    const std::string trimmed = en::text::trim(text);
    for (Parser parse : whole_text_parsers)
        if (auto spoken = parse(trimmed))
            return *spoken;
    return trimmed;
}

std::optional<SpanAnswer> tn_parse_span(std::string_view span) {
    if (span.empty())
        return std::nullopt;
    for (const SpanParser &parser : span_parsers)
        if (auto spoken = parser.parse(span))
            return SpanAnswer{std::move(*spoken), parser.priority};
    return std::nullopt;
}

std::string tn_normalize_sentence_with_max_span(std::string_view text, std::size_t max_span) {
    const std::string trimmed = en::text::trim(text);
    // Each line is read on its own, and the white space that breaks the lines is kept as written.
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const std::string_view rest_of_text = trimmed;
    std::string out;
    std::size_t start = 0;
    for (std::size_t line_break = trimmed.find_first_of("\n\r\v\f"); line_break != std::string::npos;
         line_break = trimmed.find_first_of("\n\r\v\f", start)) {
        const std::size_t line_end = trimmed.find_last_not_of(blanks, line_break) + 1;
        const std::size_t next_line = trimmed.find_first_not_of(blanks, line_break);
        out += normalize_line(rest_of_text.substr(start, line_end - start), max_span);
        out += rest_of_text.substr(line_end, next_line - line_end);
        start = next_line;
    }
    return out + normalize_line(rest_of_text.substr(start), max_span);
}

} // namespace dictel::tn
