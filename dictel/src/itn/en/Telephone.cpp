/*
 * Writes spoken digits as phone numbers, dotted numbers, social security numbers or codes that mix
 * letters and numbers. parse chooses the form from the text: " dot " or "ssn" settles it even when
 * that reading then fails, while text that is no mixed code goes on to the phone reading.
 * parse_spoken_number is the stricter way in, taking only dialled digits in a fitting count. Phone
 * numbers from both get their separators from grouped, which goes by the digit count alone.
 */
#include "itn/en/Telephone.hpp"

#include "itn/en/Cardinal.hpp"
#include "itn/en/Words.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace dictel::itn::en::telephone {

namespace {

using cardinal::words_to_number;

constexpr std::array<std::string_view, 10> teen_words = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                                         "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<std::string_view, 8> tens_words = {"twenty", "thirty",  "forty",  "fifty",
                                                        "sixty",  "seventy", "eighty", "ninety"};
constexpr std::array<std::string_view, 8> capital_abbreviations = {"rx",  "rtx", "gtx", "amd",
                                                                   "cpu", "gpu", "usb", "hdmi"};
constexpr std::array<std::string_view, 10> scale_words = {"lakh",        "crore",     "hundred",  "thousand",
                                                          "million",     "billion",   "trillion", "quadrillion",
                                                          "quintillion", "sextillion"};

template <std::size_t N> bool is_one_of(const std::array<std::string_view, N> &list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool is_trigger_word(std::string_view word) {
    return word_to_digit(word) || word == "double" || word == "triple" || is_teen_word(word) || is_tens_word(word);
}

std::optional<std::string> value_digits(std::string_view words) {
    const auto value = words_to_number(words);
    if (!value)
        return std::nullopt;
    return to_decimal(*value);
}

std::string two_words(const std::string &first, const std::string &second) {
    return first + " " + second;
}

// One part of "one two dot double five".
std::string dotted_group_digits(std::string_view part) {
    const std::vector<std::string> words = split_words(part);
    std::string digits;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const bool has_next = i + 1 < words.size();
        // "double five" adds "55", but a larger number word is added just once, so "double twenty"
        // adds "20".
        if (words[i] == "double" && has_next) {
            if (const auto digit = word_to_digit(words[i + 1])) {
                digits += std::string(2, *digit);
                ++i;
                continue;
            }
            if (const auto value = value_digits(words[i + 1])) {
                digits += *value;
                ++i;
                continue;
            }
        }
        // A digit word is taken alone before a pair is tried, so "one two" gives "12". The pair
        // reading is for words such as "twenty one", which give "21" and use up both words.
        if (const auto digit = word_to_digit(words[i])) {
            digits += *digit;
        } else if (const auto pair = has_next ? value_digits(two_words(words[i], words[i + 1])) : std::nullopt) {
            digits += *pair;
            ++i;
        } else if (const auto value = value_digits(words[i])) {
            digits += *value;
        }
    }
    return digits;
}

std::optional<std::string> dotted_groups(std::string_view spoken) {
    constexpr std::string_view dot = " dot ";
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (std::size_t at = spoken.find(dot); at != std::string_view::npos; at = spoken.find(dot, from)) {
        parts.push_back(spoken.substr(from, at - from));
        from = at + dot.size();
    }
    parts.push_back(spoken.substr(from));
    if (parts.size() < 2)
        return std::nullopt;
    std::string written;
    for (std::string_view part : parts) {
        const std::string digits = dotted_group_digits(part);
        // One part without digits rejects the whole text, so a sentence that merely contains "dot"
        // is not half converted.
        if (digits.empty())
            return std::nullopt;
        written += (written.empty() ? "" : ".") + digits;
    }
    return written;
}

// "my ssn is one two three four five six seven eight nine" is "my ssn is 123-45-6789".
std::optional<std::string> social_security_number(std::string_view typed, std::string_view spoken) {
    // The caller has already found "ssn" in the spoken text, so this position is valid.
    const std::size_t at = spoken.find("ssn");
    std::string rest = trim(spoken.substr(at + 3));
    if (rest.size() > 2 && starts_with(rest, "is "))
        rest.erase(0, 3);
    const auto digits = parse_digit_sequence_with_double(rest);
    // At least nine digits are needed for the 3-2-4 split below; with fewer, the later substr
    // calls would come up short or throw.
    if (!digits || digits->size() <= 8)
        return std::nullopt;
    const std::string number = digits->substr(0, 3) + "-" + digits->substr(3, 2) + "-" + digits->substr(5, 4);
    // The label as typed, found in a copy of the same length as the typed text.
    const std::size_t typed_at = ascii_lower(typed).find("ssn");
    const std::string label = typed_at == std::string::npos ? "ssn" : std::string(typed.substr(typed_at, 3));
    if (at == 0)
        return label + " is " + number;
    return trim(spoken.substr(0, at)) + " " + label + " is " + number;
}

// "o" is left out because it is read as the digit zero.
bool is_letter_word(std::string_view lower) {
    return lower.size() == 1 && lower[0] >= 'a' && lower[0] <= 'z' && lower[0] != 'o';
}

bool is_number_word(std::string_view lower) {
    return word_to_digit(lower) || is_teen_word(lower) || is_tens_word(lower);
}

// The value of two number words read as one, when they form one: "twenty twenty" is 2020,
// "nineteen ninety" 1990, "twenty one" 21.
std::optional<Int128> joined_number(const std::string &first, const std::string &second) {
    const auto a = words_to_number(first);
    const auto b = words_to_number(second);
    // For a tens word, a / 10 * 1000 equals a * 100, so "thirty forty" is 3 * 1000 + 40 = 3040.
    if (is_tens_word(first) && is_tens_word(second) && a && b)
        return *a / 10 * 1000 + *b;
    if (is_teen_word(first) && is_tens_word(second) && a && b)
        return *a * 100 + *b;
    if (is_tens_word(first) && a) {
        const auto joined = words_to_number(two_words(first, second));
        // The second word must raise the value, as 21 does over 20 in "twenty one"; otherwise the
        // first word is left to be written alone.
        if (joined && *joined > *a)
            return joined;
    }
    return std::nullopt;
}

// Spelled letters and numbers: "r t x four zero nine zero" is "RTX 4090".
class MixedCode {
public:
    explicit MixedCode(bool compact) : compact_(compact) {}

    // Letters are held back until the run ends, because only the whole run shows whether it is an
    // abbreviation to capitalize: "r", "t" and "x" are judged together as "rtx".
    void letter(char c) { pending_ += c; }

    // The flag makes letters that follow a number attach to it without a blank, until an ordinary
    // word clears it.
    void number(std::string_view digits) {
        flush();
        out_ += digits;
        after_number_ = true;
    }

    void word(std::string_view typed) {
        flush();
        blank_unless_ending_in_one();
        out_ += typed;
        after_number_ = false;
    }

    std::string finish() {
        out_ += written_letters();
        pending_.clear();
        return out_;
    }

    // Pending letters go out before any other word, with blanks around them in a spaced code.
    void flush() {
        if (pending_.empty())
            return;
        const bool spaced = !compact_ && !after_number_;
        // In "r t x four" the run is spaced, giving "RTX " before the 4. In "nineteen twenty x ten
        // eighty" the x follows a number, so the result is "1920x1080".
        if (spaced)
            blank_unless_ending_in_one();
        out_ += written_letters();
        // A lone "x" takes no blank after it even in a spaced code, so "is x four" becomes "is
        // x4".
        if (spaced && pending_ != "x")
            out_ += ' ';
        pending_.clear();
    }

private:
    // Both flush and word may ask for a blank at the same place; the check on the last character
    // prevents a double one, and the check for empty output prevents a leading one.
    void blank_unless_ending_in_one() {
        if (!out_.empty() && out_.back() != ' ')
            out_ += ' ';
    }

    std::string written_letters() const {
        if (!should_uppercase_abbrev(pending_))
            return pending_;
        // Shifting by 'a' - 'A' is enough here, since the listed abbreviations hold only
        // lower-case ASCII letters.
        std::string upper = pending_;
        for (char &c : upper)
            c = static_cast<char>(c - 'a' + 'A');
        return upper;
    }

    // When set, letter runs are written without blanks around them, wherever they stand.
    bool compact_;
    std::string out_;
    std::string pending_;
    bool after_number_ = false;
};

std::optional<std::string> mixed_code(std::string_view text) {
    const std::vector<std::string> typed = split_words(text);
    std::vector<std::string> lower;
    for (const std::string &word : typed)
        lower.push_back(lower_case(word));
    // At least one letter and one number word must be present. Plain digit sequences therefore
    // return nothing here and reach the phone reading in parse.
    if (typed.size() < 2 || std::none_of(lower.begin(), lower.end(), is_letter_word) ||
        std::none_of(lower.begin(), lower.end(), is_number_word))
        return std::nullopt;
    // A code is compact when it starts with a digit word and holds nothing but letter and number
    // words, as in "four b seven", written "4b7".
    const bool compact = word_to_digit(lower.front()) &&
                         std::all_of(lower.begin(), lower.end(),
                                     [](const std::string &w) { return is_letter_word(w) || is_number_word(w); });
    MixedCode code(compact);
    for (std::size_t i = 0; i < typed.size(); ++i) {
        if (is_letter_word(lower[i])) {
            code.letter(lower[i][0]);
            continue;
        }
        // Pending letters must go out before the number or word that follows them, or they would
        // appear after it.
        code.flush();
        if (i + 1 < typed.size())
            if (const auto joined = joined_number(lower[i], lower[i + 1])) {
                code.number(to_decimal(*joined));
                ++i;
                continue;
            }
        const auto value = words_to_number(lower[i]);
        // Single digits come first, then values from 10 to 99. Any other word, a larger number
        // word included, is written as it was typed.
        if (const auto digit = word_to_digit(lower[i]))
            code.number(std::string(1, *digit));
        else if (value && *value >= 10 && *value <= 99)
            code.number(to_decimal(*value));
        else
            code.word(typed[i]);
    }
    std::string written = code.finish();
    // Text that comes out unchanged counts as no result, which lets parse go on to the phone
    // reading.
    if (written.empty() || written == text)
        return std::nullopt;
    return written;
}

// Separators depend only on length: "5551234" is "555-1234", ten digits are split 3-3-4, and
// eleven put the first digit in front, as in "1 555-123-4567".
std::string grouped(const std::string &d) {
    const std::size_t n = d.size();
    if (n <= 3)
        return d;
    if (n <= 9)
        return d.substr(0, 3) + "-" + d.substr(3);
    if (n == 10)
        return d.substr(0, 3) + "-" + d.substr(3, 3) + "-" + d.substr(6);
    if (n == 11)
        return d.substr(0, 1) + " " + d.substr(1, 3) + "-" + d.substr(4, 3) + "-" + d.substr(7);
    // From twelve digits on, the parts are 3, 4, n - 11 and 4 digits long, so "123456789012" is
    // "123 4567 8 9012". The earlier returns keep n - 11 at 1 or more; with a smaller n the
    // unsigned subtraction would wrap.
    return d.substr(0, 3) + " " + d.substr(3, 4) + " " + d.substr(7, n - 11) + " " + d.substr(n - 4);
}

// The digits of a number dialled word by word: digit words, where a digit followed by "hundred" is
// that digit and two zeros ("one eight hundred" dials 1800). Nothing when any other word is there.
std::optional<std::string> dialled_digits(const std::vector<std::string> &words) {
    std::string digits;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto digit = cardinal::single_digit_char(words[i]);
        if (!digit)
            return std::nullopt;
        digits += *digit;
        // A zero in front of "hundred" is not expanded; the next turn then meets "hundred" as a
        // word that is no digit and rejects the text.
        if (*digit != '0' && i + 1 < words.size() && words[i + 1] == "hundred") {
            digits += "00";
            ++i;
        }
    }
    // No words give an empty string, not nothing. The length checks in parse_spoken_number turn
    // that away.
    return digits;
}

// The word count is kept apart from the digits because the two can differ: "forty four" is the
// code "44" from two words, and "forty" alone is "40" from one.
struct CountryCode {
    std::string digits;
    std::size_t words_used = 0;
};

// The number of digits of the country code that begins with these digits. Country codes are a prefix
// code: 1 and 7 stand alone, these two-digit codes too, and every other code has three digits.
std::size_t country_code_length(std::string_view digits) {
    constexpr std::array<std::string_view, 44> two_digit_codes = {
        "20", "27", "30", "31", "32", "33", "34", "36", "39", "40", "41", "43", "44", "45", "46",
        "47", "48", "49", "51", "52", "53", "54", "55", "56", "57", "58", "60", "61", "62", "63",
        "64", "65", "66", "81", "82", "84", "86", "90", "91", "92", "93", "94", "95", "98",
    };
    // Empty input also gives 1, and a lone first digit can give 3, so callers limit the result to
    // the digits they hold.
    if (digits.empty() || digits[0] == '1' || digits[0] == '7')
        return 1;
    if (digits.size() >= 2 && is_one_of(two_digit_codes, digits.substr(0, 2)))
        return 2;
    return 3;
}

std::optional<CountryCode> country_code(const std::vector<std::string> &words) {
    if (words.empty())
        return std::nullopt;
    // A code spoken as a number is tried first: "forty four" is read as 44 and uses two words.
    if (words.size() >= 2 && is_tens_word(words[0])) {
        const auto value = words_to_number(two_words(words[0], words[1]));
        if (value && *value >= 10 && *value <= 999)
            return CountryCode{to_decimal(*value), 2};
    }
    // Digits spoken one by one: as many as the code has ("plus one four one five" is +1, "plus four
    // four two zero" +44).
    std::string digits;
    // Three digits are enough to find any code, since none is longer. Reading stops at the first
    // word that is no digit.
    for (std::size_t i = 0; i < words.size() && i < 3; ++i) {
        const auto digit = word_to_digit(words[i]);
        if (!digit)
            break;
        digits += *digit;
    }
    if (!digits.empty()) {
        // Each digit came from one word, so the same length serves as the number of words used.
        // For "one four one" the code is "1" and one word is used.
        const std::size_t length = std::min(country_code_length(digits), digits.size());
        return CountryCode{digits.substr(0, length), length};
    }
    // Reached when the first word is a tens word that forms no number with the next one, or stands
    // alone.
    if (is_tens_word(words[0]))
        if (const auto value = words_to_number(words[0]); value && *value >= 10 && *value <= 99)
            return CountryCode{to_decimal(*value), 1};
    return std::nullopt;
}

} // namespace

std::optional<char> word_to_digit(std::string_view word) {
    return cardinal::single_digit_char(word);
}

bool is_teen_word(std::string_view word) {
    return is_one_of(teen_words, word);
}

bool is_tens_word(std::string_view word) {
    return is_one_of(tens_words, word);
}

bool should_uppercase_abbrev(std::string_view letters) {
    return is_one_of(capital_abbreviations, letters);
}

// Words are read from left to right and their digits strung together, so "five double two twenty
// one" is "52221". Words without a number value are passed over rather than failing the whole
// text.
std::optional<std::string> parse_digit_sequence_with_double(std::string_view text) {
    const std::vector<std::string> words = split_words(text);
    std::string digits;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const bool has_next = i + 1 < words.size();
        const auto next_digit = has_next ? word_to_digit(words[i + 1]) : std::nullopt;
        if (words[i] == "double" && has_next) {
            if (next_digit) {
                digits += std::string(2, *next_digit);
                ++i;
                continue;
            }
            // In front of a larger number word, "double" is dropped and the number is written
            // once.
            if (const auto value = value_digits(words[i + 1])) {
                digits += *value;
                ++i;
                continue;
            }
        }
        // "triple" works only on a digit word: "triple five" is "555".
        if (words[i] == "triple" && next_digit) {
            digits += std::string(3, *next_digit);
            ++i;
            continue;
        }
        if (const auto digit = word_to_digit(words[i])) {
            digits += *digit;
            continue;
        }
        const auto value = words_to_number(words[i]);
        if (!value)
            continue;
        // The next word is used up only if it changes the value: "twenty one" gives 21 instead of
        // 20. If it does not, this number is written alone and the next word gets its own turn.
        const auto joined = has_next ? words_to_number(two_words(words[i], words[i + 1])) : std::nullopt;
        if (joined && *joined != *value) {
            digits += to_decimal(*joined);
            ++i;
        } else {
            digits += to_decimal(*value);
        }
    }
    if (digits.empty())
        return std::nullopt;
    return digits;
}

std::optional<std::string> parse_phone_number(std::string_view text) {
    // The text must already be in lower case, because "plus " is compared exactly; both callers in
    // this file pass it so.
    const bool plus = text.size() > 4 && starts_with(text, "plus ");
    std::string_view number_text = text;
    std::optional<CountryCode> code;
    if (plus) {
        const std::vector<std::string> words = split_words(text.substr(5));
        code = country_code(words);
        if (code) {
            const std::string remaining = join_words(words, code->words_used, words.size());
            const std::size_t at = remaining.empty() ? std::string_view::npos : text.find(remaining);
            // A country code with no words after it is no phone number, so the result is nothing.
            if (at == std::string_view::npos)
                return std::nullopt;
            number_text = text.substr(at);
        }
    }
    const auto digits = parse_digit_sequence_with_double(number_text);
    // Without "plus", one or two digits are too few for a phone number: "twenty one" gives "21"
    // and is turned down.
    if (!digits || (!plus && digits->size() <= 2))
        return std::nullopt;
    if (code)
        return "+" + code->digits + " " + grouped(*digits);
    return grouped(*digits);
}

std::optional<std::string> parse(std::string_view text) {
    const std::string spoken = trim(lower_case(text));
    if (spoken.find(',') != std::string::npos || spoken.find(" point ") != std::string::npos)
        return std::nullopt;
    // This test comes before the others, so text with both " dot " and "ssn" is read as dotted
    // groups.
    if (spoken.find(" dot ") != std::string::npos)
        return dotted_groups(spoken);
    if (spoken.find("ssn") != std::string::npos)
        return social_security_number(text, spoken);
    // The text goes in as typed, so that ordinary words around the code keep their letter case.
    if (auto code = mixed_code(text))
        return code;
    const std::vector<std::string> words = split_words(spoken);
    const bool triggered =
        std::any_of(words.begin(), words.end(), [](const std::string &w) { return is_trigger_word(w); });
    // A scale word marks a quantity: "five hundred" holds the trigger word "five" but is not
    // written as a phone number.
    const bool scaled =
        std::any_of(words.begin(), words.end(), [](const std::string &w) { return is_one_of(scale_words, w); });
    if (!triggered || scaled)
        return std::nullopt;
    return parse_phone_number(spoken);
}

std::optional<std::string> parse_spoken_number(std::string_view text) {
    const std::string spoken = trim(lower_case(text));
    std::vector<std::string> words = split_words(spoken);
    const bool plus = !words.empty() && words.front() == "plus";
    if (plus)
        words.erase(words.begin());
    const auto digits = dialled_digits(words);
    if (!digits)
        return std::nullopt;
    // Only 7, 10 or 11 digits are accepted. "one eight hundred" followed by seven digit words
    // makes 1 + 3 + 7 = 11 digits and passes.
    if (!plus)
        return digits->size() == 7 || digits->size() == 10 || digits->size() == 11 ? std::optional(grouped(*digits))
                                                                                   : std::nullopt;
    // A country code and a number of seven digits or more, at most fifteen in all; the code is read
    // from the words, which holds only for digits spoken one by one.
    const std::size_t national = digits->size() - std::min(country_code_length(*digits), digits->size());
    // Comparing digits with words finds a spoken "hundred", which makes three digits from two
    // words. Such text is refused after "plus", since parse_phone_number would read those words
    // differently from dialled_digits.
    if (national < 7 || digits->size() > 15 || digits->size() != words.size())
        return std::nullopt;
    // The spoken text is passed with its "plus", which parse_phone_number needs to look for a
    // country code.
    return parse_phone_number(spoken);
}

} // namespace dictel::itn::en::telephone
