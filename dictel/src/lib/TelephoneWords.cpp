/*
 * Decides from word lists per language whether the words before some digits introduce or name a
 * number. The questions about digits filter on the last word with may_end_introduction, then try
 * the languages without blanks on that word alone and the spaced languages on runs of the last
 * words. is_introduction judges one run from its first word: head_length finds where its opening
 * ends and may_follow checks the rest. names_digit_groups accepts more than introduces_number,
 * while is_noun_before_digits finds the case where the telephone word belongs to the sentence
 * instead. The lists are constant and handed out by reference.
 */
#include "lib/TelephoneWords.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <unordered_set>

namespace dictel::telephone_words {

namespace {

// The lists are filled by position: labels, nouns, links, later_links, copulas, articles. An empty
// kind therefore still needs its braces, as in the German and Hindi tables, or the lists after it
// would move into the wrong field.
const SpacedWords kEnglish = {
    {"card", "account", "IBAN", "PIN", "phone",    "telephone", "tel.",     "tel",      "mobile",    "fax",  "call",
     "dial", "ring",    "text", "SMS", "WhatsApp", "hotline",   "helpline", "helpdesk", "extension", "ext.", "ext"},
    {"number", "line", "cell"},
    {"us", "me", "them", "him", "her", "now", "today", "free", "toll-free", "our", "directly"},
    {"on", "at"},
    {"is", "was"},
    {"the", "a", "an", "this", "that", "these", "those"}};

const SpacedWords kGerman = {
    {"Karte",   "Konto",       "IBAN",  "PIN",         "Telefon", "Tel.",      "Tel",     "Telefonnummer", "Rufnummer",
     "Handy",   "Handynummer", "Mobil", "Mobilnummer", "Fax",     "Faxnummer", "Hotline", "Servicenummer", "Durchwahl",
     "anrufen", "rufen",       "ruf",   "wählen",      "wähle",   "SMS",       "WhatsApp"},
    {"Nummer", "Anruf"},
    {"Sie", "uns", "mich", "unter", "an", "die", "unsere", "kostenlos", "gebührenfrei", "jetzt", "direkt"},
    {},
    {"ist", "lautet", "war"},
    {"der", "die", "das", "den", "dem", "des", "ein", "eine", "einen", "einem", "einer", "eines", "diese", "dieser",
     "dieses", "diesen", "diesem"}};

// "el" is both a link and an article here, so it can follow a label ("marque el") and also turn
// the telephone word after it into a noun ("el fax").
const SpacedWords kSpanish = {{"tarjeta", "cuenta", "IBAN",  "PIN",       "teléfono", "tel.",     "tel",      "móvil",
                               "celular", "fax",    "llame", "llama",     "llamar",   "llámenos", "llámanos", "llámame",
                               "llámeme", "marque", "marca", "extensión", "ext.",     "SMS",      "WhatsApp"},
                              {"línea", "número"},
                              {"al", "el", "a", "nos", "nuestro", "nuestra", "gratuita", "gratuito", "gratis", "ahora",
                               "hoy", "directo", "atención"},
                              {"de"},
                              {"es", "está", "fue"},
                              {"el", "la", "los", "las", "un", "una", "este", "esta", "estos", "estas", "ese", "esa"}};

// The ":" among the copulas also keeps may_end_introduction and goes_on_past_name aware of a colon
// written apart.
const SpacedWords kFrench = {{"carte", "compte", "IBAN", "PIN", "téléphone", "tél.", "tel.", "portable", "mobile",
                              "fax", "appelez", "appelez-nous", "appeler", "appelle", "appelle-nous", "composez", "SMS",
                              "WhatsApp"},
                             {"numéro", "ligne", "standard", "poste"},
                             {"le", "au", "nous", "vert", "gratuit", "maintenant", "directement", "notre"},
                             {"de"},
                             {"est", "était", ":"},
                             {"le", "la", "les", "un", "une", "ce", "cet", "cette", "ces"}};

// Without nouns, copulas and articles, a run in this language can start with a label alone, and
// language_of_article_and_noun never answers "hi".
const SpacedWords kHindi = {{"फ़ोन", "फोन", "टेलीफ़ोन", "टेलीफोन", "मोबाइल", "नंबर", "नम्बर", "हेल्पलाइन", "हॉटलाइन", "कॉल",
                             "फ़ैक्स", "फैक्स", "कार्ड", "खाता", "PIN", "IBAN"},
                            {},
                            {"करें", "है", "हमारा", "हमारी", "का", "की"},
                            {"पर"},
                            {},
                            {}};

// These labels are compared byte for byte, unlike those of the spaced languages, which is why
// "TEL", "Tel" and "tel" are listed separately. "番号" is both a label and a link.
const UnspacedWords kJapanese = {{"電話", "電話番号", "TEL", "Tel", "tel", "FAX", "Fax", "ファックス", "ファクス",
                                  "フリーダイヤル", "内線", "携帯", "番号", "ホットライン", "ダイヤル", "連絡先",
                                  "お問い合わせ", "問い合わせ"},
                                 {" ", ":", "：", "は", "番号"}};

const UnspacedWords kMandarin = {{"电话", "电话号码", "号码", "拨打", "致电", "热线", "专线", "传真", "分机", "手机",
                                  "手机号", "座机", "TEL", "Tel", "tel", "FAX", "Fax"},
                                 {" ", ":", "：", "是", "为", "号码"}};

const SpacedWords kNoSpacedWords{};
const UnspacedWords kNoUnspacedWords{};

// The order matters to language_of_article_and_noun, which returns the first match: "un fax" fits
// the Spanish and the French lists and gives "es".
constexpr std::array<const char *, 5> kSpacedLanguages = {"en", "de", "es", "fr", "hi"};

// The size test must come first: the unsigned subtraction would wrap for an ending longer than the
// text.
bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Bytes outside A to Z stay as they are, so UTF-8 sequences are never damaged; an accented capital
// does not match its small letter.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_but_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// A colon may close the word ("Phone:"); the colon alone is a word of its own.
bool has_colon(std::string_view word) {
    return word.size() > 1 && word.back() == ':';
}

std::string_view without_colon(std::string_view word) {
    return has_colon(word) ? word.substr(0, word.size() - 1) : word;
}

// The colon is taken off the word but not off the listed entries. A lone ":" is left whole by
// without_colon, so it can still match the French copula.
bool is_one_of(std::string_view word, const std::vector<std::string> &words) {
    word = without_colon(word);
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string &listed) { return equal_but_ascii_case(word, listed); });
}

// Where the words after the introducing word start: after a label, after a noun with its colon, or
// after a noun's links and copula; 0 when `words` do not start so.
std::size_t head_length(const std::vector<std::string_view> &words, const SpacedWords &language) {
    // Labels are tried before nouns because a label needs nothing after it.
    if (is_one_of(words.front(), language.labels))
        return 1;
    if (!is_one_of(words.front(), language.nouns))
        return 0;
    if (has_colon(words.front()))
        return 1;
    // For "línea gratuita es", the link "gratuita" moves `at` to 2, the copula "es" stands there,
    // and the result is 3. When the words run out before a copula or colon the result is 0, so
    // "número" alone is no introduction.
    std::size_t at = 1;
    while (at < words.size() && is_one_of(words[at], language.links))
        ++at;
    return at < words.size() && (words[at] == ":" || is_one_of(words[at], language.copulas)) ? at + 1 : 0;
}

// A colon written apart ("Téléphone :", or a word's colon as a reader splits it off) may follow any word.
bool may_follow(std::string_view word, const SpacedWords &language, bool first) {
    // `first` bars a later link right after the head: "call on" fails, while in "call us on" the
    // link "us" comes first and "on" may follow.
    return word == ":" || is_one_of(word, language.links) || is_one_of(word, language.labels) ||
           is_one_of(word, language.nouns) || is_one_of(word, language.copulas) ||
           (!first && is_one_of(word, language.later_links));
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "电话", "热线：", "電話番号は", "お問い合わせ電話番号": the word ends with a label and its links; a Latin
// label ("TEL") only where no Latin letter goes before it ("Hotel" is no "tel").
bool ends_with_unspaced_introduction(std::string_view word, const UnspacedWords &language) {
    // Each pass looks for a label and, failing that, strips one link. "電話番号は" ends with no label,
    // loses "は", and then matches "電話番号". Labels must be tried first: in "番号は" the remaining "番号"
    // would otherwise be stripped as a link and leave nothing. The loop ends because a pass
    // without a stripped link stops it, and no link is empty.
    for (bool stripped = true; stripped && !word.empty();) {
        for (const std::string &label : language.labels)
            if (ends_with(word, label) &&
                (word.size() == label.size() || !is_ascii_letter(word[word.size() - label.size() - 1])))
                return true;
        stripped = false;
        for (const std::string &link : language.links)
            if (ends_with(word, link)) {
                word.remove_suffix(link.size());
                stripped = true;
                break;
            }
    }
    return false;
}

// Builds the key used both to fill and to query the set in may_end_introduction; the two sides
// must fold case and drop the colon alike.
std::string ascii_lowered(std::string_view word) {
    std::string lowered(without_colon(word));
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower);
    return lowered;
}

// The most words an introduction holds ("Rufen Sie uns unter", "Our helpline number is").
constexpr std::size_t kLongestIntroduction = 6;

using Words = std::vector<std::string_view>;

// Whether some last words of `words` introduce a number in the language.
bool ends_with_introduction(const Words &words, const SpacedWords &language) {
    // Limits the work to the last six words: with nine words the starts tried are 3 to 8.
    const std::size_t first = words.size() > kLongestIntroduction ? words.size() - kLongestIntroduction : 0;
    // The run has to reach the last word, so only its start varies. "Our helpline number is" fails
    // from "Our" but succeeds from "helpline", a label followed by a noun and a copula.
    for (std::size_t start = first; start < words.size(); ++start)
        if (is_introduction({words.begin() + static_cast<std::ptrdiff_t>(start), words.end()}, language))
            return true;
    return false;
}

bool is_telephone_word(std::string_view word, const SpacedWords &language) {
    return is_one_of(word, language.labels) || is_one_of(word, language.nouns);
}

// "Cell", "Your number", "Nummer": a telephone word alone; "Contact us on": a link, then a later link.
bool names_groups_in(const Words &words, const SpacedWords &language) {
    // `words` must not be empty; names_digit_groups checks this before it calls.
    const std::string_view last = words.back();
    if (is_telephone_word(last, language))
        return true;
    // Both words must come from the same language's lists, since one table is passed at a time.
    return words.size() >= 2 && is_one_of(last, language.later_links) &&
           is_one_of(words[words.size() - 2], language.links);
}

// "figures" in "The phone 2019 2020 figures", not "está" in "La tarjeta 2019 2020 está bloqueada" nor a
// mark: a word of the sentence after the digits that says nothing of what the noun is, in any language.
bool goes_on_past_name(std::string_view word_after) {
    // The cast matters where char is signed: a UTF-8 lead byte such as 0xC3 would be negative and
    // fail the comparison with 0x80.
    if (word_after.empty() ||
        !(is_ascii_letter(word_after.front()) || static_cast<unsigned char>(word_after.front()) >= 0x80))
        return false;
    return std::none_of(kSpacedLanguages.begin(), kSpacedLanguages.end(),
                        [&](const char *code) { return is_one_of(word_after, spaced(code).copulas); });
}

// "The phone", "Die Karte", "La cuenta": a telephone word without its colon right after an article.
bool is_noun_after_article(const Words &words, const SpacedWords &language) {
    // Needs at least two words, which language_of_article_and_noun makes sure of. A colon rules
    // the noun reading out, since "Phone:" introduces what follows.
    return !has_colon(words.back()) && is_telephone_word(words.back(), language) &&
           is_one_of(words[words.size() - 2], language.articles);
}

} // namespace

// The reference stays valid as long as the program runs. Codes are compared exactly, so "EN" or
// "en-US" gets the empty lists.
const SpacedWords &spaced(std::string_view language) {
    if (language == "en")
        return kEnglish;
    if (language == "de")
        return kGerman;
    if (language == "es")
        return kSpanish;
    if (language == "fr")
        return kFrench;
    if (language == "hi")
        return kHindi;
    return kNoSpacedWords;
}

const UnspacedWords &unspaced(std::string_view language) {
    if (language == "ja")
        return kJapanese;
    if (language == "zh")
        return kMandarin;
    return kNoUnspacedWords;
}

// In "Call us on", "Call" is a head of length 1, "us" passes as the first follower and "on" as a
// later one. One word that may not follow rejects the whole run; dropping words at the front is
// left to ends_with_introduction.
bool is_introduction(const std::vector<std::string_view> &words, const SpacedWords &language) {
    if (words.empty())
        return false;
    const std::size_t head = head_length(words, language);
    if (head == 0)
        return false;
    for (std::size_t at = head; at < words.size(); ++at)
        if (!may_follow(words[at], language, at == head))
            return false;
    return true;
}

bool may_end_introduction(std::string_view word) {
    // Built once, at the first call; C++ makes concurrent first calls wait for it. Articles are
    // not added as such, though some get in as links, like "die" and "el".
    static const std::unordered_set<std::string> spaced_words = [] {
        std::unordered_set<std::string> words = {":"};
        for (const char *code : kSpacedLanguages) {
            const SpacedWords &language = spaced(code);
            for (const auto *list :
                 {&language.labels, &language.nouns, &language.links, &language.later_links, &language.copulas})
                for (const std::string &listed : *list)
                    words.insert(ascii_lowered(listed));
        }
        return words;
    }();
    if (spaced_words.count(ascii_lowered(word)) > 0)
        return true;
    // This is a coarse test: "café" passes by its last byte, and the list checks of the callers
    // then turn it down.
    return !word.empty() && static_cast<unsigned char>(word.back()) >= 0x80;
}

bool introduces_number(const std::vector<std::string_view> &words_before) {
    if (words_before.empty() || !may_end_introduction(words_before.back()))
        return false;
    // Text without blanks keeps label and particles in one word, so the last word is enough here.
    for (const char *code : {"ja", "zh"})
        if (ends_with_unspaced_introduction(words_before.back(), unspaced(code)))
            return true;
    return std::any_of(kSpacedLanguages.begin(), kSpacedLanguages.end(),
                       [&](const char *code) { return ends_with_introduction(words_before, spaced(code)); });
}

bool names_digit_groups(const std::vector<std::string_view> &words_before) {
    if (introduces_number(words_before))
        return true;
    // The empty check is needed again, because introduces_number also returns false for an empty
    // list and back() must not be called on one.
    return !words_before.empty() && may_end_introduction(words_before.back()) &&
           std::any_of(kSpacedLanguages.begin(), kSpacedLanguages.end(),
                       [&](const char *code) { return names_groups_in(words_before, spaced(code)); });
}

bool is_noun_before_digits(const std::vector<std::string_view> &words_before, std::string_view word_after) {
    // Besides saving work, the size check keeps the `end() - 2` below within the list.
    if (words_before.size() < 2 || !may_end_introduction(words_before.back()) || !goes_on_past_name(word_after))
        return false;
    // The article may be a link of another language ("Llame a la línea"): words that introduce a number
    // before it, in any language, make the telephone word theirs.
    const Words before_article(words_before.begin(), words_before.end() - 2);
    // For "Call the hotline" the words before the article are "Call", which introduces a number,
    // so the answer is false. For "The phone" followed by "figures" nothing stands before the
    // article and the answer is true.
    return !language_of_article_and_noun(words_before).empty() && !introduces_number(before_article);
}

std::string_view language_of_article_and_noun(const std::vector<std::string_view> &words_before) {
    if (words_before.size() < 2)
        return {};
    const auto found = std::find_if(kSpacedLanguages.begin(), kSpacedLanguages.end(),
                                    [&](const char *code) { return is_noun_after_article(words_before, spaced(code)); });
    // The view points to a string literal and so outlives the call and its arguments.
    return found == kSpacedLanguages.end() ? std::string_view() : std::string_view(*found);
}

} // namespace dictel::telephone_words
