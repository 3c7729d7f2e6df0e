/*
 * Turns French text into phonemes, first word by word and then across word borders. phonemize()
 * tokenizes the text and makes one item for each phrase, word or mark, using the phrase table,
 * letter names or wordPhonemes(). A second walk adds liaison consonants, which needs the sounds of
 * the following item, and join() sets the blanks. Raw pronunciations pass through mapToEspeak()
 * before stress is placed, while lexicon ones skip it. The only shared state is constant tables
 * and patterns, built on first use.
 */
#include "Sonvale/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"

#include "Sonvale/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/Unicode.hpp"

#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace sonvale::FrenchPhonology {
namespace {

namespace text = platform::text;
using Set = std::unordered_set<std::string>;
using Map = std::unordered_map<std::string, std::string>;

constexpr char32_t primaryMark = U'ˈ';
constexpr char32_t secondaryMark = U'ˌ';
// A nasal vowel is two scalars, the vowel and this mark, so code that asks for the last sound of
// "ɔ̃" sees the tilde and not the vowel.
constexpr char32_t nasalTilde = U'\u0303';

bool isMark(char32_t c) {
    return c == primaryMark || c == secondaryMark;
}
bool in(std::u32string_view set, char32_t c) {
    return set.find(c) != std::u32string_view::npos;
}

constexpr std::u32string_view vowels = U"aeiouyøœɛɔɑəɜ";
// Holds the IPA "ɡ" (U+0261), not the ASCII letter, so raw phonemes must have their "g" replaced
// before they are tested against this set.
constexpr std::u32string_view consonants = U"bdfɡklmnpstvzʃʒʁjwɲŋ";
// A consonant followed by one of these can open a syllable together with it, so such a pair does
// not close the syllable before.
constexpr std::u32string_view onsetSeconds = U"ʁlj";

struct Phrase {
    std::vector<std::string> words;
    std::string phonemes;
};

// Words are in lower case and stand for whole tokens: "c'est-à-dire" is one token, "tout le monde"
// three. The phonemes are used as they stand, stress marks included.
const std::vector<Phrase> &phrases() {
    static const std::vector<Phrase> table{{{"tout", "le", "monde"}, "tulmˈɔ̃d"},
                                           {{"parce", "que"}, "paʁskˌə"},
                                           {{"est-ce", "que"}, "ɛs kə"},
                                           {{"c'est-à-dire"}, "sɛtadˈiʁ"},
                                           {{"etc"}, "ɛtseteʁˈa"}};
    return table;
}

// Keys omit the apostrophe, since phonemize() cuts there: "jusqu'à" gives "ʒysk" and leaves "à" to
// be resolved as a word.
const Map &elisionPrefixes() {
    static const Map table{{"jusqu", "ʒysk"}, {"lorsqu", "lɔʁsk"}, {"puisqu", "pɥisk"}, {"quoiqu", "kwak"}, {"qu", "k"},
                           {"l", "l"},        {"d", "d"},          {"m", "m"},          {"n", "n"},         {"s", "s"},
                           {"t", "t"},        {"c", "s"},          {"j", "ʒ"}};
    return table;
}

// These get no stress mark unless a pause or the end of the text follows. The elided heads are
// listed without their apostrophe.
const Set &unstressedWords() {
    static const Set words{
        "de",    "les",    "la",     "et",     "le",    "des",    "à",      "un",   "est", "du",     "en",     "une",
        "que",   "qui",    "a",      "il",     "pour",  "dans",   "plus",   "sur",  "au",  "ce",     "ou",     "se",
        "qu",    "leur",   "aux",    "par",    "comme", "mais",   "autres", "vous", "ne",  "tout",   "y",      "ils",
        "on",    "leurs",  "peu",    "tous",   "son",   "elle",   "cette",  "car",  "ces", "sa",     "autre",  "elles",
        "toute", "ses",    "chaque", "sans",   "sous",  "nous",   "entre",  "très", "nos", "dont",   "où",     "vos",
        "tel",   "quand",  "lors",   "vers",   "eu",    "toutes", "tels",   "près", "non", "celles", "furent", "me",
        "ceux",  "notre",  "quel",   "cet",    "telle", "quelle", "je",     "ni",   "mes", "chez",   "ça",     "quant",
        "dès",   "votre",  "faut",   "sommes", "l",     "d",      "j",      "m",    "n",   "s",      "t",      "c",
        "jusqu", "lorsqu", "puisqu", "te",     "tu",    "mon",    "ma",     "ton",  "ta",  "pas",    "contre"};
    return words;
}

const Set &secondaryWords() {
    static const Set words{"avec",    "aussi",     "plusieurs", "cela",    "ainsi",     "beaucoup", "après",
                           "plupart", "quelques",  "encore",    "soit",    "assez",     "parmi",    "toujours",
                           "afin",    "presque",   "alors",     "avant",   "mieux",     "durant",   "tandis",
                           "rien",    "depuis",    "comment",   "quelque", "néanmoins", "jamais",   "loin",
                           "autour",  "toutefois", "lorsque",   "puisque", "lui"};
    return words;
}

const Set &pauseMarks() {
    static const Set marks{",", ".", "!", "?", ";",  ":",      "\u2014", "\u2026",
                           "(", ")", "«", "»", "\"", "\u201C", "\u201D"};
    return marks;
}

// Used only after a hyphen, where the vowel is lost: the "ce" of "est-ce" is just "s".
const Map &reducedClitics() {
    static const Map table{{"je", "ʒ"}, {"ce", "s"}};
    return table;
}

const Set &unstressedClitics() {
    static const Set words{"il", "ils", "on", "vous", "nous", "tu", "le", "la", "les", "en", "y", "lui", "leur"};
    return words;
}

const Map &letterNames() {
    static const Map names{{"a", "a"},     {"b", "be"}, {"c", "se"}, {"d", "de"}, {"e", "ə"},       {"f", "ɛf"},
                           {"g", "ʒe"},    {"h", "aʃ"}, {"i", "i"},  {"j", "ʒi"}, {"k", "ka"},      {"l", "ɛl"},
                           {"m", "ɛm"},    {"n", "ɛn"}, {"o", "o"},  {"p", "pe"}, {"q", "ky"},      {"r", "ɛʁ"},
                           {"s", "ɛs"},    {"t", "te"}, {"u", "y"},  {"v", "ve"}, {"w", "dubləve"}, {"x", "iks"},
                           {"y", "iɡʁɛk"}, {"z", "zɛd"}};
    return names;
}

// These win over the lexicon. They are raw pronunciations, so they still pass through
// mapToEspeak(), and they give the form without liaison, which applyLiaison() may extend.
const Map &citationOverrides() {
    static const Map table{{"est", "ɛ"},   {"y", "i"},      {"eu", "y"},    {"plus", "ply"}, {"os", "ɔs"},
                           {"eus", "y"},   {"tous", "tu"},  {"ai", "e"},    {"eut", "y"},    {"un", "œ̃"},
                           {"es", "ɛ"},    {"août", "ut"},  {"six", "sis"}, {"as", "a"},     {"ces", "se"},
                           {"dix", "dis"}, {"fils", "fis"}, {"pays", "pɛi"}};
    return table;
}

const Set &voicedFinalS() {
    static const Set words{"six", "dix"};
    return words;
}

// Several of these end in "is" or "us", which would otherwise rule out a liaison, so the set has
// to be tested before that pattern.
const Set &sLiaisonWords() {
    static const Set words{"plus",  "nous", "vous",   "sous",  "dans",     "pas",   "mais", "très", "jamais", "trois",
                           "moins", "puis", "depuis", "alors", "toujours", "après", "dès",  "chez", "assez"};
    return words;
}

const Set &tLiaisonWords() {
    static const Set words{"tout", "sont",  "ont",    "fait",  "peut",  "doit",    "vont",   "font",
                           "dont", "quand", "grand",  "petit", "avant", "pendant", "devant", "était",
                           "est",  "soit",  "furent", "sept",  "huit",  "vingt",   "fort",   "trop"};
    return words;
}

const Set &nasalLiaisonWords() {
    static const Set words{"en",    "on",   "un",  "bien",    "son",   "mon", "ton",
                           "aucun", "rien", "bon", "certain", "plein", "lun"};
    return words;
}

// A pattern that does not compile is kept as none, which turns its step into a no-op.
std::unique_ptr<text::Regex> compiled(std::string_view pattern) {
    try {
        return std::make_unique<text::Regex>(pattern);
    } catch (const std::invalid_argument &) {
        return nullptr;
    }
}

// The adjustment patterns, compiled once and shared by every call.
struct Patterns {
    // The patterns have two kinds of subject. Those for a palatal nasal, a glide or a "p" before a
    // stop run on phonemes; the others run on the lowercased spelling.
    std::unique_ptr<text::Regex> bBeforeStop = compiled("b[tsc]");
    std::unique_ptr<text::Regex> pBeforeStop = compiled("p(?=[tsk])");
    std::unique_ptr<text::Regex> doubledAfterE = compiled("e(ll|ss|tt|nn|mm|rr)");
    std::unique_ptr<text::Regex> doubledAfterO = compiled("o(mm|nn|pp|ll|tt|rr|ff|cc)");
    std::unique_ptr<text::Regex> innerPalatalNasal = compiled("ɲ(?!$)");
    std::unique_ptr<text::Regex> finalPalatalNasal = compiled("(?<=[aeɛ])ɲ$");
    std::unique_ptr<text::Regex> glideAfterCluster = compiled("(?<=[bdfɡkpstv][lʁ])ij(?=[aeiouyøœɛɔɑə])");
    // Matches when ô or û is the last written vowel apart from a final "e" or "es", as in "côte",
    // "côtes" and "sûr".
    std::unique_ptr<text::Regex> longVowelSpelling = compiled("[ôû][^aeiouyéèêàâîôû]*e?s?$");
    std::unique_ptr<text::Regex> unchangedSFinal = compiled("(is|us|és)$");
    std::unique_ptr<text::Regex> tFinalVerb = compiled("(ait|aient|eut|ont)$");
};

const Patterns &patterns() {
    static const Patterns compiledPatterns;
    return compiledPatterns;
}

bool hasMatch(const text::Regex *pattern, std::string_view subject) {
    return pattern && pattern->firstMatch(subject).has_value();
}

std::string replacedAll(const text::Regex *pattern, const std::string &subject, std::string_view replacement) {
    return pattern ? pattern->replacingAll(subject, replacement) : subject;
}

std::u32string scalarsOf(std::string_view utf8) {
    return text::unicodeScalars(utf8);
}
std::string utf8(const std::u32string &scalars) {
    return text::utf8FromScalars(scalars);
}

// Pieces of a text cut at every one of the separators, empty pieces dropped.
std::vector<std::string> cutAt(const std::string &word, std::string_view separators) {
    std::vector<std::string> pieces;
    std::string current;
    // Cutting by bytes is sound because the separators are ASCII and cannot occur inside a
    // multi-byte character.
    for (char c : word) {
        if (separators.find(c) != std::string_view::npos) {
            if (!current.empty())
                pieces.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        pieces.push_back(std::move(current));
    return pieces;
}

Stress stressOf(const std::string &key) {
    if (unstressedWords().count(key))
        return Stress::none;
    if (secondaryWords().count(key))
        return Stress::secondary;
    return Stress::primary;
}

// One spoken unit before liaison. `word` is the spelling that decides the liaison consonant, which
// for a phrase is its last word; `hAspire` stops the item before it from linking to this one.
struct Item {
    bool isWord = false;
    std::string phonemes;
    std::string word;
    bool hAspire = false;
    bool spaceBefore = false;
};

// Resolves each hyphen part by its role and links them without blanks. In "parle-t-il" the first
// part is stressed, "t" is the bare consonant and "il" has no stress. The flag returned is that of
// the first part, the only one that meets the preceding word.
std::pair<std::string, bool> compoundPhonemes(const std::string &word, const Lookup &lookup) {
    const std::vector<std::string> parts = cutAt(word, "-");
    std::vector<std::pair<std::string, bool>> spoken;
    // Each branch adds exactly one entry, so `spoken` stays in step with `parts`, which the
    // liaison loop below relies on.
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string &part = parts[i];
        if (i == 0)
            spoken.push_back(
                wordPhonemes(part, unstressedWords().count(part) ? Stress::none : Stress::primary, lookup));
        else if (part == "t")
            spoken.emplace_back("t", false);
        else if (const auto reduced = reducedClitics().find(part); reduced != reducedClitics().end())
            spoken.emplace_back(reduced->second, false);
        else if (unstressedClitics().count(part))
            spoken.push_back(wordPhonemes(part, Stress::none, lookup));
        else if (part == "moi" || part == "toi")
            spoken.push_back(wordPhonemes(part, Stress::secondary, lookup));
        else
            spoken.push_back(wordPhonemes(part, Stress::primary, lookup));
    }
    std::string joined;
    for (size_t i = 0; i < spoken.size(); ++i) {
        // Liaison also works between parts: with "fɛ" for "fait" and "il" for "il", "fait-il"
        // becomes "fˈɛtil".
        const bool beforeVowel = i + 1 < spoken.size() && !spoken[i + 1].second && startsWithVowel(spoken[i + 1].first);
        joined += beforeVowel ? applyLiaison(parts[i], spoken[i].first) : spoken[i].first;
    }
    return {joined, spoken.empty() ? false : spoken.front().second};
}

std::string normalizedInput(std::string_view input) {
    std::u32string out;
    // The text is composed first because the word tables and letter tests expect an accented
    // letter as one scalar.
    for (char32_t c : scalarsOf(text::canonicallyComposed(input))) {
        if (c == U'\u2019')
            out += U'\'';
        else if (c == U'«')
            out += U'\u201C';
        else if (c == U'»')
            out += U'\u201D';
        else
            out += c;
    }
    return utf8(out);
}

} // namespace

// ---- Sentence level

std::vector<Token> tokenize(std::string_view input) {
    // `pending` remembers that whitespace was passed and is handed to the next token made, since
    // join() needs it to space punctuation.
    const std::vector<std::string> characters = text::characters(input);
    std::vector<Token> tokens;
    bool pending = false;
    auto isLetterAt = [&](size_t i) { return i < characters.size() && text::isLetterCharacter(characters[i]); };
    for (size_t i = 0; i < characters.size();) {
        const std::string &character = characters[i];
        if (text::isWhitespace(character)) {
            pending = true;
            ++i;
            continue;
        }
        // Digits and underscores vanish without clearing `pending`: in "le 3 mai" the token "mai"
        // still knows that a blank came before it.
        if (text::isNumberCharacter(character) || character == "_") {
            ++i;
            continue;
        }
        Token token{character, false, pending};
        pending = false;
        if (!text::isLetterCharacter(character)) {
            tokens.push_back(std::move(token));
            ++i;
            continue;
        }
        token.isWord = true;
        token.text.clear();
        while (true) {
            while (isLetterAt(i))
                token.text += characters[i++];
            const bool joiner = i < characters.size() && (characters[i] == "'" || characters[i] == "-");
            // An apostrophe or hyphen stays inside the word only if a letter follows, so
            // "aujourd'hui" is one token, while a trailing hyphen becomes its own.
            if (joiner && isLetterAt(i + 1)) {
                token.text += characters[i++];
                continue;
            }
            // A closing apostrophe is kept with the word so that phonemize() can recognize a
            // detached "l'" as an elision.
            if (i < characters.size() && characters[i] == "'")
                token.text += characters[i++];
            break;
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// Returns how many tokens the phrase covers and its phonemes. A punctuation token in between
// breaks the match, and the first fitting table entry wins.
std::optional<std::pair<size_t, std::string>> matchPhrase(const std::vector<Token> &tokens, size_t index) {
    for (const Phrase &phrase : phrases()) {
        const size_t n = phrase.words.size();
        if (index + n > tokens.size())
            continue;
        bool matches = true;
        for (size_t j = 0; j < n && matches; ++j)
            matches = tokens[index + j].isWord && text::lowercased(tokens[index + j].text) == phrase.words[j];
        if (matches)
            return std::make_pair(n, phrase.phonemes);
    }
    return std::nullopt;
}

bool isSpelledAcronym(std::string_view word) {
    const std::string lower = text::lowercased(word);
    // The second test rejects text without case, which equals both its upper and its lower form.
    if (text::uppercased(word) != word || lower == word)
        return false;
    const std::vector<std::string> characters = text::characters(word);
    // "A" and "Y" are French words and are read as such; another single capital is spelled if it
    // has a letter name.
    if (characters.size() == 1)
        return letterNames().count(lower) && word != "A" && word != "Y";
    if (characters.size() > 5)
        return false;
    // A vowel makes the word readable, so "ONU" is left to the word path while "TGV" is spelled.
    const std::u32string acronymVowels = U"AEIOUYÀÂÉÈÊËÎÏÔÛÙÜ";
    for (const std::string &character : characters) {
        const std::u32string scalars = scalarsOf(character);
        if (scalars.size() == 1 && in(acronymVowels, scalars[0]))
            return false;
    }
    return true;
}

// Each letter name but the last takes a secondary mark: "tgv" gives "tˌeʒˌevˈe". Characters
// without a name are skipped.
std::string spell(std::string_view lowerWord) {
    std::vector<std::string> names;
    for (const std::string &character : text::characters(lowerWord))
        if (const auto found = letterNames().find(character); found != letterNames().end())
            names.push_back(found->second);
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i + 1 == names.size()) {
            out += addStress(names[i], Stress::primary);
            continue;
        }
        std::u32string scalars = scalarsOf(names[i]);
        const long vowel = lastVowelIndex(scalars);
        if (vowel >= 0)
            scalars.insert(scalars.begin() + vowel, secondaryMark);
        out += utf8(scalars);
    }
    return out;
}

std::string join(const std::vector<Piece> &pieces) {
    std::string out;
    bool previousIsWord = false;
    bool carriedSpace = false;
    for (const auto &[isWord, piece, spaceBefore] : pieces) {
        if (piece.empty()) {
            // An unknown word has no phonemes, but the blank before it must survive, so it passes
            // to the next piece that has some.
            carriedSpace = carriedSpace || spaceBefore;
            continue;
        }
        const bool space = spaceBefore || carriedSpace;
        // Two words are parted even without whitespace between them, while punctuation is spaced
        // as in the text. Nothing is put before the first piece.
        if (!out.empty() && ((isWord && previousIsWord) || space))
            out += ' ';
        out += piece;
        previousIsWord = isWord;
        carriedSpace = false;
    }
    return out;
}

std::string phonemize(std::string_view input, const IsLexiconEntry &isLexiconEntry, const Lookup &lookup) {
    const std::vector<Token> tokens = tokenize(normalizedInput(input));
    std::vector<Item> items;
    // Counts the tokens already covered by a matched phrase, which the loop has to pass over.
    size_t skip = 0;
    for (size_t k = 0; k < tokens.size(); ++k) {
        if (skip > 0) {
            --skip;
            continue;
        }
        const Token &token = tokens[k];
        if (!token.isWord) {
            items.push_back({false, token.text, "", false, token.spaceBefore});
            continue;
        }
        // Phrases are tried before acronyms and single words, since their sounds differ from those
        // of their words taken one by one.
        if (const auto phrase = matchPhrase(tokens, k)) {
            items.push_back(
                {true, phrase->second, text::lowercased(tokens[k + phrase->first - 1].text), false, token.spaceBefore});
            skip = phrase->first - 1;
            continue;
        }
        std::string lower = text::lowercased(token.text);
        // Noted before the apostrophes are stripped, because it is what tells a detached "l'" from
        // a plain "l".
        const bool endedWithApostrophe = !lower.empty() && lower.back() == '\'';
        while (!lower.empty() && lower.back() == '\'')
            lower.pop_back();
        if (isSpelledAcronym(token.text)) {
            items.push_back({true, spell(lower), lower, false, token.spaceBefore});
            continue;
        }
        std::string prefix;
        std::string word = lower;
        // A detached elision has no word of its own: "l'" leaves only the prefix, and the empty
        // word is not looked up below.
        if (endedWithApostrophe && elisionPrefixes().count(lower)) {
            prefix = elisionPrefixes().at(lower);
            // A word the lexicon holds whole, such as "aujourd'hui" where it is listed, is not
            // cut. Otherwise "l'ami" becomes the prefix "l" and the word "ami"; an unknown head
            // leaves the word uncut.
            word.clear();
        } else if (lower.find('\'') != std::string::npos && !isLexiconEntry(lower)) {
            const size_t cut = lower.find('\'');
            const auto head = elisionPrefixes().find(lower.substr(0, cut));
            if (head != elisionPrefixes().end()) {
                prefix = head->second;
                word = lower.substr(cut + 1);
            }
        }
        // Stress and liaison go by the word after an elision. If the lexicon lists "l'on" whole,
        // `word` stays "l'on" but the key is "on".
        std::string key = word;
        if (const size_t cut = word.find('\'');
            cut != std::string::npos && elisionPrefixes().count(word.substr(0, cut)))
            key = word.substr(cut + 1);
        Stress stress = stressOf(key);
        // The end of the text counts as a full stop, so the last word is treated like one before a
        // pause.
        const std::string following = k + 1 < tokens.size() ? tokens[k + 1].text : std::string(".");
        // Words that are weak inside a sentence carry full stress before a pause: "avec" has a
        // secondary mark in "avec lui" but a primary one in "avec."
        if (stress != Stress::primary && pauseMarks().count(following))
            stress = Stress::primary;
        std::pair<std::string, bool> spoken;
        if (word.find('-') != std::string::npos && stress == Stress::primary)
            spoken = compoundPhonemes(word, lookup);
        else if (!word.empty())
            spoken = wordPhonemes(word, stress, lookup);
        // The prefix is added after stress placement so that it cannot take the mark: "l" and
        // "amˈi" give "lamˈi". The empty spelling switches off the rules of mapToEspeak() that
        // read the written word.
        if (!prefix.empty())
            spoken.first = mapToEspeak(prefix, "") + spoken.first;
        items.push_back({true, spoken.first, key, spoken.second, token.spaceBefore});
    }
    std::vector<Piece> pieces;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item &item = items[i];
        if (!item.isWord) {
            pieces.emplace_back(false, item.phonemes, item.spaceBefore);
            continue;
        }
        // The next item must itself be a word, so any mark between two words blocks the liaison.
        // "les amis" with "le" and "amˈi" becomes "lez amˈi".
        const bool liaison = i + 1 < items.size() && items[i + 1].isWord && !items[i + 1].hAspire &&
                             startsWithVowel(items[i + 1].phonemes);
        pieces.emplace_back(true, liaison ? applyLiaison(item.word, item.phonemes) : item.phonemes, item.spaceBefore);
    }
    return join(pieces);
}

// ---- Word level

std::optional<Pronunciation> lookup(const std::string &word, const KokoroAneLexicon &lexicon) {
    // The override table is keyed in lower case, and phonemize() passes lowercased words. The
    // source recorded in the result decides whether wordPhonemes() still has to convert the
    // symbols.
    if (const auto found = citationOverrides().find(word); found != citationOverrides().end())
        return Pronunciation::raw(found->second);
    if (auto entry = lexicon.lookup(word))
        return Pronunciation::lexicon(std::move(*entry), lexicon.hAspireWords().count(text::lowercased(word)) > 0);
    return std::nullopt;
}

std::pair<std::string, bool> wordPhonemes(const std::string &word, Stress stress, const Lookup &lookupWord) {
    const std::optional<Pronunciation> found = lookupWord(word);
    if (!found) {
        // An unknown plain word gives an empty string, which join() leaves out.
        if (word.find_first_of("-'") == std::string::npos)
            return {"", false};
        std::string joined;
        // Parts are resolved without stress so that the joined word gets a single mark. They
        // contain no separator, so the recursion goes one level deep.
        for (const std::string &piece : cutAt(word, "-'"))
            joined += wordPhonemes(piece, Stress::none, lookupWord).first;
        return {addStress(joined, stress), false};
    }
    if (found->source == Pronunciation::Source::raw) {
        // The leading "ʼ" marks an aspirated h and is read from the original string, because
        // mapToEspeak() removes it.
        const bool hAspire = found->phonemes.starts_with("ʼ");
        return {addStress(mapToEspeak(found->phonemes, word), stress), hAspire};
    }
    // A lexicon entry that has its own primary mark keeps all its marks when full stress is
    // wanted. In every other case they are stripped first, so that old and new marks do not pile
    // up.
    if (stress == Stress::primary && found->phonemes.find("ˈ") != std::string::npos)
        return {found->phonemes, found->hAspire};
    return {addStress(stripStress(found->phonemes), stress), found->hAspire};
}

// Finds the vowel that takes the stress: the last one, unless it is "ə" and another vowel precedes
// it. "tablə" gives 1, the "a", while "ʒə" gives 1, its only vowel. Without a vowel the result is
// -1.
long lastVowelIndex(std::u32string_view scalars) {
    long found = -1;
    for (long i = static_cast<long>(scalars.size()) - 1; i >= 0; --i) {
        if (!in(vowels, scalars[static_cast<size_t>(i)]))
            continue;
        if (found < 0 && scalars[static_cast<size_t>(i)] != U'ə')
            return i;
        if (found < 0) {
            found = i;
            continue;
        }
        return i;
    }
    return found;
}

// The mark goes directly before the vowel, not before the syllable: "ami" becomes "amˈi". Phonemes
// without a vowel come back unchanged. Marks already present stay, so callers strip them first
// where needed.
std::string addStress(std::string_view phonemes, Stress stress) {
    if (stress == Stress::none)
        return std::string(phonemes);
    std::u32string scalars = scalarsOf(phonemes);
    const long i = lastVowelIndex(scalars);
    if (i < 0)
        return std::string(phonemes);
    scalars.insert(scalars.begin() + i, stress == Stress::primary ? primaryMark : secondaryMark);
    return utf8(scalars);
}

std::string stripStress(std::string_view phonemes) {
    std::u32string out;
    for (char32_t c : scalarsOf(phonemes))
        if (!isMark(c))
            out += c;
    return utf8(out);
}

bool startsWithVowel(std::string_view phonemes) {
    for (char32_t c : scalarsOf(phonemes)) {
        if (isMark(c))
            continue;
        // The glides count as vowels here, so "wazo" and "jø" also call for a liaison. The first
        // scalar that is not a stress mark decides.
        return in(vowels, c) || c == U'w' || c == U'j';
    }
    return false;
}

// Collects capture group 1 of each match and skips matches where it took no part. A pattern that
// does not compile gives an empty list.
std::vector<std::string> allMatches(std::string_view subject, std::string_view pattern) {
    std::vector<std::string> captures;
    try {
        const text::Regex regex(pattern);
        for (const auto &match : regex.matches(subject))
            if (match.groups.size() > 1 && match.groups[1])
                captures.push_back(*match.groups[1]);
    } catch (const std::invalid_argument &) {
        return {};
    }
    return captures;
}

// Rewrites raw phonemes in steps that use the spelling as a cue. The symbol replacement comes
// first because later steps test for the IPA "ɡ" and for "y". Steps that insert or remove scalars
// shift positions, so indices are only used within a step.
std::string mapToEspeak(std::string_view raw, std::string_view writtenWord) {
    const std::string w = text::lowercased(writtenWord);
    const std::u32string letters = scalarsOf(w);
    std::u32string p;
    for (char32_t c : scalarsOf(raw)) {
        if (c == U'g')
            p += U'ɡ';
        else if (c == U'ɥ')
            p += U'y';
        else if (c != U'ʼ' && c != U'‿')
            p += c;
    }
    // Written "b" before t, s or c restores a "b" sounded as "p": "absent" turns "apsɑ̃" into
    // "absɑ̃". Only the first such "p" changes, and the match positions apply to the UTF-8 string.
    if (hasMatch(patterns().bBeforeStop.get(), w) && patterns().pBeforeStop.get()) {
        std::string bytes = utf8(p);
        if (const auto match = patterns().pBeforeStop.get()->firstMatch(bytes)) {
            p = scalarsOf(bytes.substr(0, match->begin) + "b" + bytes.substr(match->end));
        }
    }
    // Puts back a dropped "ə" when the spelling starts with consonant, "e" and a single consonant
    // but the sounds start with two consonants: "petit" turns "pti" into "pəti". Pairs ending in
    // "ʁ", "l" or "j" are left alone.
    if (p.size() >= 2 && letters.size() >= 4 && letters[1] == U'e' && !in(U"aeiouy", letters[0]) &&
        !in(U"aeiouysxz", letters[2]) && letters[2] != letters[3] && in(consonants, p[0]) && in(consonants, p[1]) &&
        !in(onsetSeconds, p[1]))
        p.insert(p.begin() + 1, U'ə');
    if (const text::Regex *pattern = patterns().doubledAfterE.get()) {
        for (const auto &match : pattern->matches(w)) {
            const std::string capture = match.groups.size() > 1 && match.groups[1] ? *match.groups[1] : "";
            if (capture.empty())
                continue;
            // A doubled consonant after "e" opens the vowel: "message" turns "mesaʒ" into "mɛsaʒ".
            // "rr" is looked up as "ʁ" because the sound is not written with the letter.
            const char32_t c = capture == "rr" ? U'ʁ' : static_cast<char32_t>(capture[0]);
            const size_t at = p.find(std::u32string{U'e', c});
            if (at != std::u32string::npos)
                p[at] = U'ɛ';
        }
    }
    const long last = lastVowelIndex(p);
    const bool doubledO = hasMatch(patterns().doubledAfterO.get(), w);
    const bool writtenOe = w.find("œ") != std::string::npos;
    for (size_t i = 0; i < p.size(); ++i) {
        const bool hasNext = i + 1 < p.size();
        const char32_t next = hasNext ? p[i + 1] : 0;
        const long index = static_cast<long>(i);
        if (p[i] == U'œ') {
            if (next == nasalTilde)
                continue;
            // Before the last vowel "œ" closes to "ø", so "œʁø" becomes "øʁø". In the last vowel
            // this happens only before v, p, t or b, and not if the word is written with "œ".
            if (index < last || (hasNext && in(U"vptb", next) && !writtenOe))
                p[i] = U'ø';
        } else if (p[i] == U'ɔ') {
            if (next == nasalTilde || index >= last)
                continue;
            // An "ɔ" before the last vowel becomes "o" unless its syllable is closed or the
            // spelling doubles the consonant. "ʃɔkɔla" becomes "ʃokola", while "mɔʁso" keeps its
            // "ɔ" because "ʁs" closes the syllable.
            const bool closed =
                i + 2 < p.size() && in(consonants, p[i + 1]) && in(consonants, p[i + 2]) && !in(onsetSeconds, p[i + 2]);
            if (!closed && !doubledO)
                p[i] = U'o';
        }
    }
    if (p.size() > 4) {
        // Drops "ə" between single consonants with vowels around them: "samədi" becomes "samdi".
        // The bounds keep two scalars on either side, and the size is read again after each
        // removal.
        for (size_t i = 2; i + 3 <= p.size(); ++i) {
            if (p[i] == U'ə' && in(consonants, p[i - 1]) && in(consonants, p[i + 1]) && in(vowels, p[i - 2]) &&
                in(vowels, p[i + 2]))
                p.erase(p.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    std::string result = utf8(p);
    // Inside a word "ɲ" becomes "nj" everywhere; at the end this happens only after "a", "e" or
    // "ɛ", so "siɲ" keeps its sound.
    result = replacedAll(patterns().innerPalatalNasal.get(), result, "nj");
    result = replacedAll(patterns().finalPalatalNasal.get(), result, "nj");
    // After a cluster such as "kʁ" the glide is redundant: "kʁije" becomes "kʁie".
    result = replacedAll(patterns().glideAfterCluster.get(), result, "i");
    if (hasMatch(patterns().longVowelSpelling.get(), w)) {
        std::u32string scalars = scalarsOf(result);
        const long vowel = lastVowelIndex(scalars);
        if (vowel >= 0 &&
            (scalars[static_cast<size_t>(vowel)] == U'o' || scalars[static_cast<size_t>(vowel)] == U'y')) {
            // The length mark follows the vowel: "kot" for "côte" becomes "koːt". A stress mark
            // added later still finds the vowel and goes before it.
            scalars.insert(scalars.begin() + vowel + 1, U'ː');
            result = utf8(scalars);
        }
    }
    return result;
}

// Adds or changes the final consonant for a following vowel sound, which the caller has already
// checked. The last letter of the spelling selects the rule and the last sound tells whether the
// consonant is already heard.
std::string applyLiaison(std::string_view word, std::string_view phonemes) {
    std::string w;
    for (char c : word)
        if (c != '\'')
            w += c;
    const std::u32string letters = scalarsOf(w);
    std::u32string p = scalarsOf(phonemes);
    char32_t g = 0;
    // Stress marks are passed over, so this is the last real sound; for a nasal vowel it is the
    // tilde.
    for (auto it = p.rbegin(); it != p.rend(); ++it)
        if (!isMark(*it)) {
            g = *it;
            break;
        }
    if (letters.empty() || g == 0)
        return std::string(phonemes);
    const char32_t c = letters.back();
    auto appended = [&](char32_t consonant) { return utf8(p + consonant); };
    auto replacedLast = [&](char32_t consonant) {
        p.back() = consonant;
        return utf8(p);
    };
    switch (c) {
    case U's':
    case U'x':
    case U'z':
        if (g == U's' || g == U'z') {
            // "six" and "dix" voice the "s" they already sound: "sis" becomes "siz". Other words
            // with a sounded "s" or "z" change only if they end in "es", as "klas" for "classes"
            // becomes "klasz".
            if (voicedFinalS().count(w))
                return replacedLast(U'z');
            if (w.ends_with("es"))
                return appended(U'z');
            return std::string(phonemes);
        }
        if (sLiaisonWords().count(w))
            return appended(U'z');
        if (hasMatch(patterns().unchangedSFinal.get(), w))
            return std::string(phonemes);
        // The default for a silent s, x or z is a liaison, so "les" becomes "lez" without being
        // listed.
        return appended(U'z');
    case U'n':
        // Both tests are needed: "mɔ̃" for "mon" gains an "n", but a listed word whose sounds do
        // not end in a nasal vowel stays as it is.
        return nasalLiaisonWords().count(w) && g == nasalTilde ? appended(U'n') : std::string(phonemes);
    case U't':
    case U'd':
        // A consonant sound before written "ent" points to a silent verb ending, so "paʁl" for
        // "parlent" becomes "paʁlt". Words ending in a nasal vowel go on to the tests below.
        if (w.ends_with("ent") && in(consonants, g))
            return appended(U't');
        if (g == U'd' || g == U't')
            return std::string(phonemes);
        // Final "d" links as "t" too: "kɑ̃" for "quand" becomes "kɑ̃t".
        if (tLiaisonWords().count(w) || hasMatch(patterns().tFinalVerb.get(), w))
            return appended(U't');
        return std::string(phonemes);
    case U'f':
        // Only "neuf" voices its final sound, from "nœf" to "nœv"; other words in "f" are
        // unchanged.
        return w == "neuf" && g == U'f' ? replacedLast(U'v') : std::string(phonemes);
    case U'p':
        return (w == "trop" || w == "beaucoup") && g != U'p' ? appended(U'p') : std::string(phonemes);
    default:
        return std::string(phonemes);
    }
}

} // namespace sonvale::FrenchPhonology
