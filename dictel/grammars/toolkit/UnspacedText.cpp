#include "UnspacedText.hpp"

#include "Builders.hpp"
#include "CharClasses.hpp"
#include "Tags.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dictel::grammars::unspaced {

namespace {

// Signs and separators, ASCII first, then the full-width forms and the minus sign.
// The full-width comma and colon are punctuation of the text, not separators of numbers.
constexpr const char *kSeparators = "[\\-+.,/%:\\uFF0D\\uFF0B\\uFF0E\\uFF0F\\uFF05\\u2212]";
constexpr const char *kDigits = "[0-9\\uFF10-\\uFF19]";
constexpr const char *kLatinLetters = "[A-Za-z_\\uFF21-\\uFF3A\\uFF41-\\uFF5A]";

Fst separator() {
    return characters(kSeparators);
}

// A run of number characters and Latin letters that holds a letter, or that no reading takes.
Fst unread_run() {
    return weighted(name(plus(characters(std::string("[") + kDigits + kSeparators + kLatinLetters + "]"))),
                    kUnreadRunCost - kNameCost);
}

// Names of other characters; a double quote is a name of its own, so that no name holds a quote
// followed by a blank, which would end the value early when the tags are read back.
Fst other_name() {
    return union_of(std::vector<Fst>{name(plus(other_character())), name(plus(accept("\"")))});
}

} // namespace

Fst other_character() {
    return characters(std::string("[^") + kDigits + kSeparators + kLatinLetters + "\"]");
}

Fst either_width(const Fst &ascii_reading) {
    std::vector<Fst> forms;
    for (char digit = '0'; digit <= '9'; ++digit) {
        const std::string full_width = {'\xEF', '\xBC', static_cast<char>('\x90' + (digit - '0'))}; // U+FF10..
        forms.push_back(cross(full_width, std::string(1, digit)));
        forms.push_back(accept(std::string(1, digit)));
    }
    const std::array<std::pair<const char *, char>, 6> separators = {{
        {"\uFF0D", '-'}, {"\u2212", '-'}, {"\uFF0B", '+'}, {"\uFF0E", '.'}, {"\uFF0F", '/'}, {"\uFF05", '%'},
    }};
    for (const auto &[wide, ascii] : separators)
        forms.push_back(cross(wide, std::string(1, ascii)));
    // A blank passes only into the readings that take one (a telephone number's groups).
    for (char ascii : std::string_view("-+.,/%: "))
        forms.push_back(accept(std::string(1, ascii)));
    return optimize(compose(star(union_of(forms)), ascii_reading));
}

Fst name(const Fst &word) {
    return weighted(write_name_token(word), kNameCost);
}

Fst with_separator_names(const Fst &reading) {
    const Fst separators = optional(name(plus(separator())));
    return concat({&separators, &reading, &separators});
}

Fst with_separator_names_after(const Fst &reading) {
    const Fst separators = optional(name(plus(separator())));
    return concat({&reading, &separators});
}

Fst sentence(const Fst &run_readings, const Fst &run_and_word) {
    const Fst other = other_name();
    const Fst run = union_of(std::vector<Fst>{run_readings, unread_run()});
    // A run is always followed by other characters or the end, so that it is read whole.
    const Fst token = read_first_then_write(union_of(std::vector<Fst>{other, run_and_word, concat({&run, &other})}));
    const Fst last = optional(run);
    Fst text = concat(std::vector<Fst>{star(token), last});
    ::fst::RmEpsilon(&text);
    return text;
}

} // namespace dictel::grammars::unspaced
