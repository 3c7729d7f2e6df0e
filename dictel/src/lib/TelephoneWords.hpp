#pragma once

#include <string>
#include <string_view>
#include <vector>

// Words that introduce a telephone number or a code before its digits ("Call 1800 1234", "Card 2019
// 2020", "Our number is 1800 1234", "电话 138 1234 5678"), one list of each kind per language. The
// grammars of each language read digits after them as a line's digits; the grammar driver and the rule
// engine keep digit groups typed with blanks in a row together after them. Written as C++17, since the
// grammar build reads them too.
namespace dictel::telephone_words {

// The words of a language written with blanks between its words.
struct SpacedWords {
    // Words that introduce a number wherever they stand right before it or before the links ("phone",
    // "Call", "fax", "Telefon", "Llame", "Appelez").
    std::vector<std::string> labels;
    // Words that are as often a noun of the sentence ("Line 2019 2020 shows the change", "La ligne
    // 2019 2020"): they introduce a number only with a colon ("Line:") or before a copula ("our number
    // is", "La línea es").
    std::vector<std::string> nouns;
    // Words that may stand right after a label or a noun's copula ("us", "now", "al", "Sie").
    std::vector<std::string> links;
    // Words that link only after another link: "Call us on" gives a number, while in "the call on 2019
    // 2020 budgets", "La marca de 2019 2020" or "कॉल पर 2019 2020 के बजट" the label is a noun.
    std::vector<std::string> later_links;
    // Words that say what a noun is ("is", "was", "ist", "lautet", "es", "está", "est", and French ":"
    // written apart).
    std::vector<std::string> copulas;
    // Articles: a label right after one is a noun of the sentence ("The phone 2019 2020 figures", "Die
    // Karte", "La cuenta"), unless words that introduce a number stand before it ("Call the hotline").
    std::vector<std::string> articles;
};

// The words of a language written without blanks, and the marks and particles that may stand between
// them and the digits ("电话号码是", "TEL：").
struct UnspacedWords {
    std::vector<std::string> labels;
    std::vector<std::string> links;
};

// "en", "de", "es", "fr", "hi"; empty lists for another language.
const SpacedWords &spaced(std::string_view language);

// "ja", "zh"; empty lists for another language.
const UnspacedWords &unspaced(std::string_view language);

// Whether `words`, all of them, introduce a number in the language: a label or a noun and what may
// follow it ("Call us on", "Phone:", "our number is" from "number"). Letters compare without regard to
// ASCII case; a colon may close any word.
bool is_introduction(const std::vector<std::string_view> &words, const SpacedWords &language);

// Whether `word` may be the last word of an introduction in some language: a word of the lists, or one
// that ends with a letter or mark beyond ASCII (a label of a language written without blanks, "热线：").
// Most words are not, and the drivers ask this of the word before each number before they gather the
// words before it.
bool may_end_introduction(std::string_view word);

// Whether the words right before some digits (in order, the last one next to them) end with words that
// introduce a number in any language: "Call us on", "Rufen Sie uns unter", "电话", "热线：", "電話番号は".
bool introduces_number(const std::vector<std::string_view> &words_before);

// Whether the words right before digit groups in a line's or a card's shape name them as one number: words
// that introduce a number, and also a telephone word with no colon or copula ("Cell", "Your number",
// "Nummer", "Línea"), or a link and a later link ("Contact us on"), as the groups' shape is the evidence
// that the word names a number there.
bool names_digit_groups(const std::vector<std::string_view> &words_before);

// Whether the words right before some digits end with a telephone word used as a noun of the sentence: a
// label or noun without its colon right after an article, with no words that introduce a number before
// the article ("The phone 2019 2020 figures", "Check the call", "Die Karte", "La cuenta", "La carte"; not
// "Call the hotline"), where the sentence goes on after the digits with `word_after`, a word that is no
// copula. Before a copula or at the sentence's end the digits are the noun's name ("La tarjeta 2019 2020
// está bloqueada", "I used the card 2019 2020."). No reading joins such a word to the digits after it.
bool is_noun_before_digits(const std::vector<std::string_view> &words_before, std::string_view word_after);

// The language ("en", "de", "es", "fr") whose article and telephone word without its colon are the last two
// of `words_before` ("The phone", "Die Karte", "La cuenta"), or "" where they are none.
std::string_view language_of_article_and_noun(const std::vector<std::string_view> &words_before);

} // namespace dictel::telephone_words
