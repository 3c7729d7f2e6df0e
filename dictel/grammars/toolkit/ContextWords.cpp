/*
 * Builds transducers that read words and numerals in context and write them as name tokens. Two
 * primitives carry the rest: kept_words writes what it reads, while spoken_as_names writes fixed
 * words and is paired with an erase of the written form. Labels, names and numerals are then put
 * together by concat and union_of, with each blank between words erased, since the tokens already
 * separate them. The numeral readers list their whole range, one alternative per value, and take
 * the spoken words from the caller's function.
 */
#include "ContextWords.hpp"

#include "Builders.hpp"
#include "CharClasses.hpp"
#include "Tags.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace dictel::grammars {

Fst spoken_as_names(const std::string &words) {
    std::vector<Fst> tokens;
    std::size_t start = 0;
    while (start < words.size()) {
        // At the last word find returns npos, which min turns into the length of the text. "doctor
        // of" gives 0..6 and 7..9, and start then becomes 10 and ends the loop.
        const std::size_t end = std::min(words.find(' ', start), words.size());
        // Leading or doubled blanks give an empty piece, which must not become an empty name
        // token.
        if (end > start)
            tokens.push_back(write_name_token(insert(words.substr(start, end - start))));
        start = end + 1;
    }
    return concat(tokens);
}

Fst readings(const std::vector<Reading> &table) {
    std::vector<Fst> all;
    for (const auto &[written, spoken] : table)
        all.push_back(concat(std::vector<Fst>{erase(written), spoken_as_names(spoken)}));
    return union_of(all);
}

Fst kept_words(const std::vector<std::string> &words) {
    std::vector<Fst> all;
    for (const std::string &word : words)
        all.push_back(write_name_token(accept(word)));
    return union_of(all);
}

namespace {

// "call", "Call", "call:", "Call:": a word as written, with an ASCII capital, and each with a colon.
std::vector<std::string> label_forms(const std::vector<std::string> &words) {
    std::vector<std::string> forms;
    for (const std::string &word : words) {
        std::string capital = word;
        // Only ASCII letters are raised. The first byte of "é" lies outside a-z, so such a word
        // keeps its one spelling, and the search below stops it from being added twice.
        if (!capital.empty() && capital[0] >= 'a' && capital[0] <= 'z')
            capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
        for (const std::string &form : {word, capital})
            if (std::find(forms.begin(), forms.end(), form) == forms.end()) {
                forms.push_back(form);
                forms.push_back(form + ":");
            }
    }
    return forms;
}

} // namespace

namespace {

// "line:", "Line:": a noun names a number with its colon.
std::vector<std::string> colon_forms(const std::vector<std::string> &words) {
    std::vector<std::string> forms;
    for (const std::string &form : label_forms(words))
        if (form.back() == ':')
            forms.push_back(form);
    return forms;
}

// "numéro", "Numéro": a noun as written and with an ASCII capital, without a colon.
std::vector<std::string> bare_forms(const std::vector<std::string> &words) {
    std::vector<std::string> forms;
    for (const std::string &form : label_forms(words))
        if (form.back() != ':')
            forms.push_back(form);
    return forms;
}

// The first list is taken by value, so the calls can be nested without changing the caller's
// lists.
std::vector<std::string> joined(std::vector<std::string> words, const std::vector<std::string> &more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

} // namespace

Fst labelled(const telephone_words::SpacedWords &words) {
    const Fst blank = erase(" ");
    // Each following word brings the blank in front of it, so star can repeat it, and the one
    // blank after the whole phrase is read at the very end.
    const auto then = [&](const std::vector<std::string> &forms) {
        return concat(std::vector<Fst>{blank, kept_words(forms)});
    };
    // Three ways to begin: a label with or without a colon, a noun with its colon, or a bare noun
    // that must reach a copula, with any number of links between. Links and copulas in that last
    // branch are read only as listed, without a capital or colon form.
    const Fst head = union_of(std::vector<Fst>{
        kept_words(label_forms(words.labels)), kept_words(colon_forms(words.nouns)),
        concat(std::vector<Fst>{kept_words(bare_forms(words.nouns)), star(then(words.links)), then(words.copulas)})});
    // A later link ("on" in "Call us on") never stands right after the label: "the call on 2019 2020
    // budgets" is no number's introduction.
    const std::vector<std::string> first =
        label_forms(joined(joined(joined(words.links, words.labels), words.nouns), words.copulas));
    // The later list contains the first one, so after one ordinary follower both kinds may come in
    // any order. With "us" a link and "on" a later link, "Call us on " is read as head, first,
    // later and blank, whereas "Call on " is refused.
    const std::vector<std::string> later = joined(first, label_forms(words.later_links));
    return concat(std::vector<Fst>{head, optional(concat(std::vector<Fst>{then(first), star(then(later))})), blank});
}

Fst names_line_groups(const telephone_words::SpacedWords &words) {
    const Fst blank = erase(" ");
    std::vector<Fst> namers = {kept_words(bare_forms(words.nouns))};
    // The pair needs a word from both lists, so a language that lacks either is left with its
    // nouns alone.
    if (!words.links.empty() && !words.later_links.empty())
        namers.push_back(concat(
            std::vector<Fst>{kept_words(label_forms(words.links)), blank, kept_words(label_forms(words.later_links))}));
    return concat(std::vector<Fst>{union_of(namers), blank});
}

namespace {

// Each part is a capital and at least one small letter, so "X" and "USA" are refused. One capital
// with an apostrophe may stand in front ("O'Brien"), and after a hyphen a new capital is needed:
// "Jean-Pierre" is read, "Jean-pierre" is not.
Fst capitalized_word() {
    const Fst capital = characters("[[:Lu:][:Lt:]]");
    const Fst part = concat(std::vector<Fst>{capital, plus(characters("[:Ll:]"))});
    const Fst elided = concat(std::vector<Fst>{capital, characters("['\u2019]")});
    return concat(std::vector<Fst>{optional(elided), part, star(concat(std::vector<Fst>{accept("-"), part}))});
}

} // namespace

Fst capitalized_name() {
    return write_name_token(capitalized_word());
}

Fst capitalized_name_except(const std::vector<std::string> &words) {
    std::vector<Fst> excluded;
    for (const std::string &word : words)
        excluded.push_back(accept(word));
    // The words are taken out while this is still a plain acceptor, before the token is written
    // around it. The match is exact: excluding "Herr" leaves "Herrmann" readable.
    return write_name_token(without(capitalized_word(), union_of(excluded)));
}

// With "M." among the letters, "J. M. Coetzee" becomes three name tokens, "J.", "M." and
// "Coetzee". The points are accepted, not erased, so they stay in the tokens.
Fst initials_before_name(const std::vector<std::string> &letters) {
    const Fst blank = erase(" ");
    const Fst initial = write_name_token(concat({characters("[[:Lu:]]"), accept(".")}));
    return concat({initial, blank, kept_words(letters), blank, capitalized_name()});
}

namespace {

// The written form is only read and the spoken words are only written, so `written` and `words`
// must be given the same value. The size grows with the length of the range, both ends included.
Fst written_numbers(int first, int last, const std::function<std::string(int)> &written,
                    const std::function<std::string(int)> &words) {
    std::vector<Fst> all;
    for (int value = first; value <= last; ++value)
        all.push_back(concat(std::vector<Fst>{erase(written(value)), spoken_as_names(words(value))}));
    return union_of(all);
}

} // namespace

// The digits come from std::to_string, so 7 is read as "7" and not as "07".
Fst numbers_as_names(int first, int last, const std::function<std::string(int)> &words) {
    return written_numbers(
        first, last, [](int value) { return std::to_string(value); }, words);
}

std::string roman_numeral(int value) {
    if (value < 1 || value > 3999)
        throw std::out_of_range("no roman numeral for " + std::to_string(value));
    // The subtractive pairs stand in the table in falling order, so taking the largest amount that
    // fits gives the usual spelling: 1994 takes M, CM, XC and IV and becomes "MCMXCIV". Without
    // the pairs 4 would come out as "IIII".
    static constexpr std::array<std::pair<int, const char *>, 13> symbols = {{{1000, "M"},
                                                                              {900, "CM"},
                                                                              {500, "D"},
                                                                              {400, "CD"},
                                                                              {100, "C"},
                                                                              {90, "XC"},
                                                                              {50, "L"},
                                                                              {40, "XL"},
                                                                              {10, "X"},
                                                                              {9, "IX"},
                                                                              {5, "V"},
                                                                              {4, "IV"},
                                                                              {1, "I"}}};
    std::string numeral;
    for (const auto &[amount, symbol] : symbols)
        for (; value >= amount; value -= amount)
            numeral += symbol;
    return numeral;
}

// Both ends must lie in 1..3999, as roman_numeral throws while the grammar is being built. Only
// capital numerals are read.
Fst roman_numerals(int first, int last, const std::function<std::string(int)> &words) {
    return written_numbers(first, last, roman_numeral, words);
}

// The listed rulers are what makes a one-letter numeral such as "V" acceptable here; numbered_name
// takes other names and refuses it.
Fst ranked_name(const std::vector<std::string> &rulers, int first, int last,
                const std::function<std::string(int)> &words) {
    return concat({kept_words(rulers), erase(" "), roman_numerals(first, last, words)});
}

Fst numbered_name(const std::vector<std::string> &not_names, int first, int last,
                  const std::function<std::string(int)> &words) {
    std::vector<Fst> longer;
    for (int value = first; value <= last; ++value) {
        const std::string numeral = roman_numeral(value);
        // For 1 to 12 this drops I, V and X and keeps the other nine, from II to XII.
        if (numeral.size() > 1)
            longer.push_back(concat(std::vector<Fst>{erase(numeral), spoken_as_names(words(value))}));
    }
    return concat({capitalized_name_except(not_names), erase(" "), union_of(longer)});
}

} // namespace dictel::grammars
