#include "fst/driver/Pieces.hpp"

#include "lib/AbbreviationPoint.hpp"
#include "lib/FinalMark.hpp"
#include "lib/NounBeforeYears.hpp"
#include "lib/NumberColumns.hpp"
#include "lib/TelephoneWords.hpp"
#include "lib/Unicode.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace dictel::fst::driver {

namespace {

// The length in bytes of the UTF-8 sequence that `lead` starts (1 for a stray continuation byte).
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

struct Character {
    char32_t code_point;
    std::size_t length;
};

Character character_at(std::string_view text, std::size_t at) {
    if (at >= text.size())
        return {U' ', 0};
    const std::size_t length = std::min(sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
    const std::u32string decoded = unicode::decode_lossy(text.substr(at, length));
    return {decoded.empty() ? U'\uFFFD' : decoded.front(), length};
}

bool is_line_break(char32_t c) {
    return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == U'\u0085' || c == U'\u2028' || c == U'\u2029';
}

bool ends_spaced_sentence(char32_t c) {
    return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026' || c == U'\u0964' || c == U'\u0965';
}

// Full-width sentence ends close a sentence without white space after them.
bool ends_unspaced_sentence(char32_t c) {
    return c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F';
}

bool ends_unspaced_clause(char32_t c) {
    return c == U'\uFF0C' || c == U'\u3001' || c == U'\uFF1B';
}

bool ends_spaced_clause(char32_t c) {
    return c == U',' || c == U';';
}

bool is_unicode_letter(char32_t c) {
    return u_isalpha(static_cast<UChar32>(c));
}

bool is_unicode_digit(char32_t c) {
    return u_isdigit(static_cast<UChar32>(c));
}

// Han, kana and the other scripts written without blanks between words.
bool is_unspaced_letter(char32_t c) {
    return c >= U'\u2E80' && is_unicode_letter(c);
}

// Characters that number, amount, date and telephone shapes are written with besides digits.
bool may_belong_to_a_number(char32_t c) {
    static constexpr std::u32string_view signs = U".,:/%+-\u00a5$\u20ac\u00a3\u20b9\uffe5\uff0e";
    return is_unicode_digit(c) || signs.find(c) != std::u32string_view::npos;
}

// "PST", "E.S.T": a short word of capitals goes with the time before it ("8 a.m. PST").
bool starts_with_short_capitals(std::string_view text) {
    std::size_t capitals = 0;
    std::size_t at = 0;
    for (; at < text.size() && at < 8; ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (std::isupper(c))
            ++capitals;
        else if (c != '.')
            break;
    }
    const bool word_ends = at == text.size() || !std::isalpha(static_cast<unsigned char>(text[at]));
    return capitals >= 2 && capitals <= 4 && word_ends;
}

// "B." in "z. B.", "Ä." in "u. Ä.": a letter and a point go on an abbreviation begun before them.
bool starts_with_letter_and_point(std::string_view text) {
    const Character first = character_at(text, 0);
    return is_unicode_letter(first.code_point) && character_at(text, first.length).code_point == U'.';
}

// "u.", "o.": a small letter and a point, the first part of an abbreviation such as "u. Ä.".
bool is_small_letter_part(std::string_view word) {
    const std::u32string characters = unicode::decode_lossy(word);
    return characters.size() == 2 && characters[1] == U'.' && u_islower(static_cast<UChar32>(characters[0]));
}

bool is_capitalized_word(std::string_view word) {
    const std::u32string characters = unicode::decode_lossy(word);
    return characters.size() > 1 && u_isupper(static_cast<UChar32>(characters[0])) &&
           std::all_of(characters.begin() + 1, characters.end(),
                       [](char32_t c) { return u_islower(static_cast<UChar32>(c)); });
}

// The words around a point: the two before the word it ends, that word, and the next one.
struct PointContext {
    std::string_view second_before, before, word, next;
};

// Whether the white space after a sentence mark ends the sentence: the next word starts as a sentence
// does, and the point does not close a word read with the words after it (a title, an initial, "inkl.
// MwSt.", "ca. Mitte Mai", "u. a. Punkt 3", "10 a.m. Eastern") or an ordinal ("3. Oktober"). A street
// word ("Baker St.") ends its sentence before a word that opens one ("The").
bool ends_sentence(const PointContext &at, char32_t mark, char32_t before_mark, char32_t next) {
    if (u_islower(static_cast<UChar32>(next)) || is_unicode_digit(next))
        return false;
    if (mark != U'.')
        return true;
    if (!is_unicode_letter(before_mark))
        return false;
    std::string_view stem = at.word.substr(0, at.word.size() - 1);
    while (!stem.empty() && static_cast<unsigned char>(stem.front()) < 0x80 &&
           !std::isalpha(static_cast<unsigned char>(stem.front())))
        stem.remove_prefix(1); // an opening bracket or quote
    if (abbreviation_point::may_name_a_street(stem) && is_capitalized_word(at.before) &&
        abbreviation_point::opens_a_sentence(at.next))
        return true;
    const std::string abbreviation =
        std::string(at.second_before) + " " + std::string(at.before) + " " + std::string(stem);
    if (abbreviation_point::goes_with_next_word(abbreviation) || abbreviation_point::clock_time_goes_on(stem, at.next))
        return false;
    // "J. Smith" is an initial, while "Ä." after "u." ends an abbreviation of two parts ("u. Ä.").
    const bool initial = unicode::decode_lossy(stem).size() == 1 && u_isupper(static_cast<UChar32>(before_mark));
    return !initial || is_small_letter_part(at.before);
}

// A plain word is written with letters only (an apostrophe or hyphen inside allowed): no reading joins
// it to the next word across a blank.
bool is_plain_word(std::string_view word) {
    if (word.empty())
        return false;
    const std::u32string characters = unicode::decode_lossy(word);
    return std::all_of(characters.begin(), characters.end(),
                       [](char32_t c) { return is_unicode_letter(c) || c == U'\'' || c == U'\u2019' || c == U'-'; }) &&
           is_unicode_letter(characters.front()) && is_unicode_letter(characters.back());
}

// Whether the white space after `at.word` ends a sentence: the word ends with a sentence mark, closing
// quotes or brackets allowed after it ("usw.“ Dann").
bool ends_sentence_after(PointContext at) {
    std::u32string characters = unicode::decode_lossy(at.word);
    while (!characters.empty() && final_mark::closes_after_mark(characters.back()))
        characters.pop_back();
    if (characters.empty() || !ends_spaced_sentence(characters.back()))
        return false;
    const char32_t mark = characters.back();
    const char32_t before_mark = characters.size() > 1 ? characters[characters.size() - 2] : U' ';
    const std::string word = unicode::encode(characters);
    at.word = word;
    return ends_sentence(at, mark, before_mark, character_at(at.next, 0).code_point);
}

// A plain word between the marks that may open or close it: "(apples", "pears,", "well!"".
bool is_plain_word_with_marks(std::string_view word) {
    static constexpr std::u32string_view opening = U"([{\"'\u00ab\u201c\u201e\u2018\u00bf\u00a1";
    static constexpr std::u32string_view closing = U".,;:!?)]}\"'\u00bb\u201d\u2019\u2026";
    std::u32string characters = unicode::decode_lossy(word);
    while (!characters.empty() && closing.find(characters.back()) != std::u32string_view::npos)
        characters.pop_back();
    std::size_t first = 0;
    while (first < characters.size() && opening.find(characters[first]) != std::u32string_view::npos)
        ++first;
    return is_plain_word(unicode::encode(characters.substr(first)));
}

// A roman numeral in capitals ("Henry  VIII") or a short abbreviation ("Baker  St.", "Berliner  Str.") is
// read with the word before it.
bool may_be_read_with_word_before(std::string_view word) {
    while (!word.empty() && std::string_view(",;:!?)]}\"'").find(word.back()) != std::string_view::npos)
        word.remove_suffix(1);
    const bool abbreviation = word.size() >= 2 && word.size() <= 5 && word.back() == '.';
    if (abbreviation)
        word.remove_suffix(1);
    return abbreviation || (!word.empty() && word.find_first_not_of("IVXLCDM") == std::string_view::npos);
}

// White space other than one blank ("\t", "  ", a no-break space) is kept as written where it stands
// between two plain words: no reading joins them, so the two sides are normalized apart. A point before
// it closes an abbreviation ("Dr.\tSmith"), which may be read with the word after.
bool keeps_white_space_between(std::string_view before, std::string_view after) {
    return !before.empty() && before.back() != '.' && is_plain_word_with_marks(before) &&
           is_plain_word_with_marks(after) && !may_be_read_with_word_before(after);
}

// Walks the text once and cuts it. Sentences (and lines) are always pieces of their own; a piece that
// grows past `longest` bytes is cut at its best place seen so far: after a clause mark, else between
// two plain words, else at any blank (a run of numbers alone), and only past twice `longest` without
// one at a character boundary.
class Cutter {
public:
    Cutter(std::string_view text, std::size_t longest) : text_(text), longest_(std::max<std::size_t>(longest, 1)) {}

    std::vector<TextPiece> pieces() {
        // White space at either end stays with the text it borders: the normalizer trims it.
        std::size_t at = white_space_end(0);
        std::size_t word_start = at;
        char32_t before_previous = U' ';
        char32_t previous = U' ';
        while (at < text_.size()) {
            const Character here = character_at(text_, at);
            if (unicode::is_white_space(here.code_point)) {
                const std::string_view word = text_.substr(word_start, at - word_start);
                const std::size_t run_end = white_space_end(at);
                if (run_end == text_.size())
                    break;
                offer_pending_word_cut(word);
                const char32_t next = character_at(text_, run_end).code_point;
                const std::string_view next_word = word_at(run_end);
                const bool new_sentence =
                    holds_line_break(at, run_end) ||
                    ((ends_spaced_sentence(previous) || final_mark::closes_after_mark(previous)) &&
                     ends_sentence_after({second_word_before_, word_before_, word, next_word}) &&
                     !starts_with_short_capitals(text_.substr(run_end)) &&
                     !starts_with_letter_and_point(text_.substr(run_end)));
                if (new_sentence ||
                    (text_.substr(at, run_end - at) != " " && keeps_white_space_between(word, next_word)) ||
                    parts_cells(word, at, run_end, next_word) || is_noun_before_digits(word, run_end, next_word)) {
                    cut({at, run_end});
                } else if (ends_spaced_clause(previous) &&
                           !(is_unicode_digit(before_previous) && is_unicode_digit(next))) {
                    offer(clause, {at, run_end});
                } else {
                    offer(any_blank, {at, run_end});
                    if (is_plain_word(word))
                        pending_word_cut_ = {at, run_end};
                }
                cut_if_long(at);
                follow_digit_groups(word, text_.substr(at, run_end - at), next_word, new_sentence);
                before_previous = previous = U' ';
                second_word_before_ = word_before_;
                word_before_ = word;
                at = word_start = run_end;
                continue;
            }
            if (ends_unspaced_sentence(previous) && at > start_) {
                cut({at, at});
            } else if (ends_unspaced_clause(previous)) {
                offer(clause, {at, at});
            } else if (is_unspaced_letter(previous) && is_unspaced_letter(here.code_point) &&
                       !may_belong_to_a_number(before_previous) &&
                       !may_belong_to_a_number(character_at(text_, at + here.length).code_point)) {
                offer(plain_words, {at, at});
            }
            cut_if_long(at);
            before_previous = previous;
            previous = here.code_point;
            at += here.length;
        }
        pieces_.push_back({text_.substr(start_), {}});
        return std::move(pieces_);
    }

private:
    struct Place {
        std::size_t end = std::string_view::npos; // where the piece ends
        std::size_t resume = 0;                   // where the next one starts; the white space between is kept
        bool valid() const { return end != std::string_view::npos; }
    };
    enum Kind { clause, plain_words, any_blank, kinds };

    std::size_t white_space_end(std::size_t at) const {
        while (at < text_.size()) {
            const Character c = character_at(text_, at);
            if (!unicode::is_white_space(c.code_point))
                break;
            at += c.length;
        }
        return at;
    }

    // Whether the white space from `at` to `run_end` parts two cells of a table row, as it does unless
    // it stands inside a telephone or card number typed with blanks in a row ("020  7946  0958").
    bool parts_cells(std::string_view word, std::size_t at, std::size_t run_end, std::string_view next_word) const {
        const std::string_view white_space = text_.substr(at, run_end - at);
        if (!number_columns::parts_readings(word, white_space, next_word))
            return false;
        if (!number_columns::keeps_digit_groups_together(white_space) || !number_columns::is_digit_group(next_word))
            return true;
        if (!number_columns::is_digit_group(word))
            return !keeps_telephone_word(word, run_end);
        if (number_columns::ends_group_run(word))
            return true;
        std::vector<std::string_view> groups = groups_before_;
        const number_columns::Before before =
            groups.empty() ? number_columns::what_stands_before(recent_words_, word_opens_sentence_) : run_before_;
        if (groups.empty())
            groups.push_back(word);
        return !number_columns::is_one_number_of_groups(with_groups_from(run_end, std::move(groups)), before);
    }

    // Whether the telephone word `word` stays in one piece with the digit groups from `from` that it
    // names as a number of a shape that a grammar reads as one only after such a word ("Phone:  867  418
    // 8614", which alone would be amounts).
    bool keeps_telephone_word(std::string_view word, std::size_t from) const {
        const std::vector<std::string_view> groups = with_groups_from(from, {});
        const number_columns::Before before = number_columns::what_stands_before(with_recent_words(word), false);
        return before == number_columns::Before::telephone_word &&
               number_columns::is_one_number_of_groups(groups, before) &&
               number_columns::is_one_number_only_after_telephone_word(groups);
    }

    // `groups` and the digit groups in a row from `from` (up to one more than a number holds).
    std::vector<std::string_view> with_groups_from(std::size_t from, std::vector<std::string_view> groups) const {
        while (groups.size() <= number_columns::kLongestGroupRun) {
            const std::string_view group = word_at(from);
            if (!number_columns::is_digit_group(group))
                break;
            groups.push_back(group);
            const std::size_t gap_end = white_space_end(from + group.size());
            if (number_columns::ends_group_run(group) || !number_columns::keeps_digit_groups_together(text_.substr(
                                                             from + group.size(), gap_end - from - group.size())))
                break;
            from = gap_end;
        }
        return groups;
    }

    // Whether `word` is a telephone word used as a noun of the sentence right before the digits from
    // `from` ("The phone 2019 2020 figures"): no reading joins it to them, so the piece is cut between them.
    bool is_noun_before_digits(std::string_view word, std::size_t from, std::string_view next_word) const {
        return !next_word.empty() && std::isdigit(static_cast<unsigned char>(next_word.front())) &&
               telephone_words::may_end_introduction(word) &&
               noun_before_years::parts_noun_from_digits(with_recent_words(word), groups_in_sentence(from));
    }

    // The digit groups in a row from `from` and the two words after them, none where the last of the
    // groups closes its sentence or line ("2020.").
    noun_before_years::GroupsInSentence groups_in_sentence(std::size_t from) const {
        noun_before_years::GroupsInSentence digits;
        std::vector<std::string_view> words_after;
        for (std::string_view word = word_at(from); !word.empty() && words_after.size() < 2; word = word_at(from)) {
            const bool group = words_after.empty() && number_columns::is_digit_group(word) &&
                               digits.groups.size() <= number_columns::kLongestGroupRun;
            if (group)
                digits.groups.push_back(word);
            else
                words_after.push_back(word);
            const std::size_t next = white_space_end(from + word.size());
            if ((group && number_columns::ends_group_run(word)) || holds_line_break(from + word.size(), next))
                break;
            from = next;
        }
        digits.word_after = words_after.empty() ? std::string_view() : words_after.front();
        digits.second_word_after = words_after.size() < 2 ? std::string_view() : words_after.back();
        return digits;
    }

    // Keeps the digit groups in a row that end with the word after the white space just passed (up to
    // one more than a number holds), and what stands before them, for `parts_cells`; then takes `word`
    // into the words passed. `new_sentence` when the white space ends a sentence or a line.
    void follow_digit_groups(std::string_view word, std::string_view white_space, std::string_view next_word,
                             bool new_sentence) {
        const bool joins = number_columns::is_digit_group(word) && !number_columns::ends_group_run(word) &&
                           number_columns::keeps_digit_groups_together(white_space);
        if (!number_columns::is_digit_group(next_word)) {
            groups_before_.clear();
        } else if (!joins) {
            groups_before_ = {next_word};
            run_before_ = number_columns::what_stands_before(with_recent_words(word), new_sentence);
        } else {
            if (groups_before_.empty()) {
                groups_before_.push_back(word);
                run_before_ = number_columns::what_stands_before(recent_words_, word_opens_sentence_);
            }
            if (groups_before_.size() <= number_columns::kLongestGroupRun)
                groups_before_.push_back(next_word);
        }
        if (recent_words_.size() == kRecentWords)
            recent_words_.erase(recent_words_.begin());
        recent_words_.push_back(word);
        word_opens_sentence_ = new_sentence;
    }

    // The words passed and `word` after them, the last few that may introduce a number.
    std::vector<std::string_view> with_recent_words(std::string_view word) const {
        std::vector<std::string_view> words = recent_words_;
        if (words.size() == kRecentWords)
            words.erase(words.begin());
        words.push_back(word);
        return words;
    }

    // The word that starts at `at`: up to the next white space.
    std::string_view word_at(std::size_t at) const {
        std::size_t end = at;
        while (end < text_.size()) {
            const Character c = character_at(text_, end);
            if (unicode::is_white_space(c.code_point))
                break;
            end += c.length;
        }
        return text_.substr(at, end - at);
    }

    bool holds_line_break(std::size_t from, std::size_t to) const {
        for (std::size_t at = from; at < to;) {
            const Character c = character_at(text_, at);
            if (is_line_break(c.code_point))
                return true;
            at += c.length;
        }
        return false;
    }

    // A blank after a plain word is a place between plain words once the next word is plain too.
    void offer_pending_word_cut(std::string_view word) {
        if (pending_word_cut_.valid() && is_plain_word(word))
            offer(plain_words, pending_word_cut_);
        pending_word_cut_ = {};
    }

    void offer(Kind kind, Place place) {
        if (place.end > start_)
            best_[kind] = place;
    }

    void cut(Place place) {
        pieces_.push_back(
            {text_.substr(start_, place.end - start_), text_.substr(place.end, place.resume - place.end)});
        start_ = place.resume;
        for (Place &best : best_)
            if (best.valid() && best.end <= start_)
                best = {};
        if (pending_word_cut_.valid() && pending_word_cut_.end <= start_)
            pending_word_cut_ = {};
    }

    // Past `longest` bytes the best place seen wins; a run with no place at all (one unbroken word)
    // is cut at a character boundary only at twice that length.
    void cut_if_long(std::size_t at) {
        while (at > start_ && at - start_ >= longest_) {
            const auto best =
                std::find_if(best_.begin(), best_.end(), [](const Place &place) { return place.valid(); });
            if (best != best_.end()) {
                cut(*best);
            } else {
                if (at - start_ >= 2 * longest_)
                    cut({at, at});
                return;
            }
        }
    }

    std::string_view text_;
    std::size_t longest_;
    std::size_t start_ = 0;
    std::array<Place, kinds> best_{};
    Place pending_word_cut_{};
    std::string_view word_before_, second_word_before_; // the words before the current one
    std::vector<std::string_view> groups_before_;       // digit groups in a row up to the current word
    number_columns::Before run_before_ = number_columns::Before::nothing; // what stands before them
    bool word_opens_sentence_ = true; // whether the current word opens a sentence or a line
    // An introduction's words, an article and a telephone word ("Call us on", "Please call the hotline").
    static constexpr std::size_t kRecentWords = 8;
    std::vector<std::string_view> recent_words_; // the last words before the current one, oldest first
    std::vector<TextPiece> pieces_;
};

} // namespace

std::vector<TextPiece> cut_into_pieces(std::string_view text, std::size_t longest) {
    return Cutter(text, longest).pieces();
}

} // namespace dictel::fst::driver
