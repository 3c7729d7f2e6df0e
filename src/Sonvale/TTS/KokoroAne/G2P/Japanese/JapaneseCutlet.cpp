/*
 * Turns Japanese text into the phoneme string for speech, working from constant tables and a word
 * list the caller supplies. The text is first normalized, so that numbers and ranges become kana,
 * and then split by the tokenizer. Each word is reduced to surface, hiragana reading and category,
 * and neighbours that together form a listed word are merged before any kana is read. The kana
 * rules look one character back and one ahead inside such a group, so merging decides what they
 * see. Blanks are settled last: tokens carry a flag for a following blank, runs of blanks
 * collapse, and those around a glottal stop are then removed.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"

#include "Sonvale/TTS/KokoroAne/G2P/Japanese/JapaneseNumberReader.hpp"
#include "Sonvale/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <unordered_map>

namespace sonvale {

namespace text = platform::text;

namespace {

// Kana (one or two characters) and punctuation to phonemes. ん, ー and っ are handled by rules.
const std::unordered_map<std::string, std::string> &kanaTable() {
    // Keys are hiragana, so readings go through katakanaToHiragana first. The katakana ヷ to ヺ have
    // keys of their own because they lie above the range that function shifts. The two combining
    // marks map to an empty string, which makes them silent but still known.
    static const std::unordered_map<std::string, std::string> table = {
        {"ぁ", "a"},     {"あ", "a"},     {"ぃ", "i"},     {"い", "i"},     {"ぅ", "ɯ"},     {"う", "ɯ"},
        {"ぇ", "e"},     {"え", "e"},     {"ぉ", "o"},     {"お", "o"},     {"か", "ka"},    {"が", "ɡa"},
        {"き", "kʲi"},   {"ぎ", "ɡʲi"},   {"く", "kɯ"},    {"ぐ", "ɡɯ"},    {"け", "ke"},    {"げ", "ɡe"},
        {"こ", "ko"},    {"ご", "ɡo"},    {"さ", "sa"},    {"ざ", "ʣa"},    {"し", "ɕi"},    {"じ", "ʥi"},
        {"す", "sɨ"},    {"ず", "zɨ"},    {"せ", "se"},    {"ぜ", "ʣe"},    {"そ", "so"},    {"ぞ", "ʣo"},
        {"た", "ta"},    {"だ", "da"},    {"ち", "ʨi"},    {"ぢ", "ʥi"},    {"つ", "ʦɨ"},    {"づ", "zɨ"},
        {"て", "te"},    {"で", "de"},    {"と", "to"},    {"ど", "do"},    {"な", "na"},    {"に", "ɲi"},
        {"ぬ", "nɯ"},    {"ね", "ne"},    {"の", "no"},    {"は", "ha"},    {"ば", "ba"},    {"ぱ", "pa"},
        {"ひ", "çi"},    {"び", "bʲi"},   {"ぴ", "pʲi"},   {"ふ", "ɸɯ"},    {"ぶ", "bɯ"},    {"ぷ", "pɯ"},
        {"へ", "he"},    {"べ", "be"},    {"ぺ", "pe"},    {"ほ", "ho"},    {"ぼ", "bo"},    {"ぽ", "po"},
        {"ま", "ma"},    {"み", "mʲi"},   {"む", "mɯ"},    {"め", "me"},    {"も", "mo"},    {"ゃ", "ja"},
        {"や", "ja"},    {"ゅ", "jɯ"},    {"ゆ", "jɯ"},    {"ょ", "jo"},    {"よ", "jo"},    {"ら", "ɾa"},
        {"り", "ɾʲi"},   {"る", "ɾɯ"},    {"れ", "ɾe"},    {"ろ", "ɾo"},    {"ゎ", "βa"},    {"わ", "βa"},
        {"ゐ", "i"},     {"ゑ", "e"},     {"を", "o"},     {"ゔ", "vɯ"},    {"ゕ", "ka"},    {"ゖ", "ke"},
        {"ヷ", "va"},    {"ヸ", "vʲi"},   {"ヹ", "ve"},    {"ヺ", "vo"},    {"いぇ", "je"},  {"うぃ", "βi"},
        {"うぇ", "βe"},  {"うぉ", "βo"},  {"きぇ", "kʲe"}, {"きゃ", "kʲa"}, {"きゅ", "kʲɨ"}, {"きょ", "kʲo"},
        {"ぎゃ", "ɡʲa"}, {"ぎゅ", "ɡʲɨ"}, {"ぎょ", "ɡʲo"}, {"くぁ", "kᵝa"}, {"くぃ", "kᵝi"}, {"くぇ", "kᵝe"},
        {"くぉ", "kᵝo"}, {"ぐぁ", "ɡᵝa"}, {"ぐぃ", "ɡᵝi"}, {"ぐぇ", "ɡᵝe"}, {"ぐぉ", "ɡᵝo"}, {"しぇ", "ɕe"},
        {"しゃ", "ɕa"},  {"しゅ", "ɕɨ"},  {"しょ", "ɕo"},  {"じぇ", "ʥe"},  {"じゃ", "ʥa"},  {"じゅ", "ʥɨ"},
        {"じょ", "ʥo"},  {"ちぇ", "ʨe"},  {"ちゃ", "ʨa"},  {"ちゅ", "ʨɨ"},  {"ちょ", "ʨo"},  {"ぢゃ", "ʥa"},
        {"ぢゅ", "ʥɨ"},  {"ぢょ", "ʥo"},  {"つぁ", "ʦa"},  {"つぃ", "ʦʲi"}, {"つぇ", "ʦe"},  {"つぉ", "ʦo"},
        {"てぃ", "tʲi"}, {"てゅ", "tʲɨ"}, {"でぃ", "dʲi"}, {"でゅ", "dʲɨ"}, {"とぅ", "tɯ"},  {"どぅ", "dɯ"},
        {"にぇ", "ɲe"},  {"にゃ", "ɲa"},  {"にゅ", "ɲɨ"},  {"にょ", "ɲo"},  {"ひぇ", "çe"},  {"ひゃ", "ça"},
        {"ひゅ", "çɨ"},  {"ひょ", "ço"},  {"びゃ", "bʲa"}, {"びゅ", "bʲɨ"}, {"びょ", "bʲo"}, {"ぴゃ", "pʲa"},
        {"ぴゅ", "pʲɨ"}, {"ぴょ", "pʲo"}, {"ふぁ", "ɸa"},  {"ふぃ", "ɸʲi"}, {"ふぇ", "ɸe"},  {"ふぉ", "ɸo"},
        {"ふゅ", "ɸʲɨ"}, {"ふょ", "ɸʲo"}, {"みゃ", "mʲa"}, {"みゅ", "mʲɨ"}, {"みょ", "mʲo"}, {"りゃ", "ɾʲa"},
        {"りゅ", "ɾʲɨ"}, {"りょ", "ɾʲo"}, {"ゔぁ", "va"},  {"ゔぃ", "vʲi"}, {"ゔぇ", "ve"},  {"ゔぉ", "vo"},
        {"ゔゅ", "bʲɨ"}, {"ゔょ", "bʲo"}, {"。", "."},     {"、", ","},     {"？", "?"},     {"！", "!"},
        {"「", "“"},     {"」", "”"},     {"『", "“"},     {"』", "”"},     {"：", ":"},     {"；", ";"},
        {"（", "("},     {"）", ")"},     {"《", "("},     {"》", ")"},     {"【", "["},     {"】", "]"},
        {"・", " "},     {"，", ","},     {"～", "—"},     {"〜", "—"},     {"—", "—"},      {"«", "“"},
        {"»", "”"},      {"\u309A", ""},  {"\u3099", ""},
    };
    return table;
}

// Small kana that merge with the kana before them. ゎ is not among them, so singleMapping reads it
// through its own table entry, and っ has its own rules.
const std::unordered_set<std::string> kSmallKana = {"ゃ", "ゅ", "ょ", "ぁ", "ぃ", "ぅ", "ぇ", "ぉ"};
// romajiTokens tests both the written word and its phonemes against these sets, so 《 counts as
// opening through its phoneme "(" although its surface is not listed.
const std::unordered_set<std::string> kOpeningSurfaces = {"「", "『", "«"};
const std::unordered_set<std::string> kOpeningPhonemes = {"(", "["};
const std::unordered_set<std::string> kClosingSurfaces = {"」", "』", "»"};
const std::unordered_set<std::string> kClosingPhonemes = {"]", ")", ".", ",", "?", "!", ":"};
// Punctuation after which a blank before a glottal stop stays, and characters before which a blank
// after a glottal stop stays.
const std::unordered_set<std::string> kPunctuationBeforeBlank = {"!", ",", ".", ":", ";", "?",
                                                                 "»", "—", "…", "”", "\""};
const std::unordered_set<std::string> kAfterBlank = {"\"", "«", "“"};

// The two strings are parallel: addDakuten takes the position found in the first as the index into
// the second, so both must keep the same length and order.
constexpr std::string_view kPlain = "かきくけこさしすせそたちつてとはひふへほ";
constexpr std::string_view kVoiced = "がぎぐげござじずぜぞだぢづでどばびぶべぼ";

// ㇰ (U+31F0) to ㇿ (U+31FF) and the full-size katakana they stand for.
char32_t phoneticExtensionPartner(char32_t scalar) {
    static constexpr char32_t partners[] = {U'ク', U'シ', U'ス', U'ト', U'ヌ', U'ハ', U'ヒ', U'フ',
                                            U'ヘ', U'ホ', U'ム', U'ラ', U'リ', U'ル', U'レ', U'ロ'};
    // The range has 16 code points, one for each array element: U+31F2 gives index 2, ス. Zero
    // means the scalar has no partner.
    return scalar >= 0x31F0 && scalar <= 0x31FF ? partners[scalar - 0x31F0] : 0;
}

bool isAsciiText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// No key, an unknown key and an entry that is itself empty all come out as an empty string, so
// callers treat the three alike as silence.
std::string entryOrEmpty(const std::optional<std::string> &key) {
    if (!key)
        return {};
    return JapaneseCutlet::kanaPhonemes(*key).value_or(std::string());
}

// The text without its last user-perceived character.
std::string droppingLastCharacter(const std::string &text) {
    return text.substr(0, text.size() - text::lastCharacter(text).size());
}

std::string nasalBefore(const std::string &nextEntry) {
    // Only the first scalar of the next kana's phonemes decides: before ぽ ("po") the result is
    // "m", before き ("kʲi") it is "ŋ". The empty case covers the end of a group and a kana without
    // an entry, and must come first because front() needs a non-empty string.
    if (nextEntry.empty())
        return "ɴ";
    const char32_t first = text::unicodeScalars(nextEntry).front();
    switch (first) {
    case U'm':
    case U'p':
    case U'b':
        return "m";
    case U'k':
    case U'ɡ':
        return "ŋ";
    case U'ɲ':
    case U'ʨ':
    case U'ʥ':
        return "ɲ";
    case U'n':
    case U't':
    case U'd':
    case U'ɾ':
    case U'z':
        return "n";
    default:
        return "ɴ";
    }
}

// How many words from `first` form one group: the longest stretch of words of the first word's
// category whose joined surfaces are an entry of the word list, or the first word alone. Only stretches
// no longer than the longest entry can match, so the lookups stay local even when the whole text is one
// run of a category.
std::size_t groupLength(const std::vector<JapaneseCutlet::Word> &words, std::size_t first,
                        const JapaneseCutlet::WordList &dictionaryWords) {
    // Starting at one guarantees that groupedWords moves forward even when nothing matches.
    std::size_t longest = 1;
    std::string joined;
    for (std::size_t index = first; index < words.size() && words[index].charType == words[first].charType; ++index) {
        joined += words[index].surface;
        // Both lengths are in bytes. The joined text only grows, so once it is longer than the
        // longest entry no later stretch can match.
        if (joined.size() > dictionaryWords.longestEntry())
            break;
        if (dictionaryWords.contains(joined))
            longest = index - first + 1;
    }
    return longest;
}

std::vector<JapaneseCutlet::Word> groupedWords(const std::vector<JapaneseCutlet::Word> &words,
                                               const JapaneseCutlet::WordList &dictionaryWords) {
    std::vector<JapaneseCutlet::Word> grouped;
    for (std::size_t first = 0; first < words.size();) {
        const std::size_t length = groupLength(words, first, dictionaryWords);
        JapaneseCutlet::Word word{"", "", words[first].charType};
        for (std::size_t k = first; k < first + length; ++k) {
            word.surface += words[k].surface;
            // Joining the readings lets singleMapping look across the former word boundary: a ん
            // that ended one word now adapts to the first kana of the next word in the group.
            word.hira += words[k].hira;
        }
        grouped.push_back(std::move(word));
        first += length;
    }
    return grouped;
}

JapaneseCutlet::Word cutletWord(const JapaneseTokenizer::Word &word) {
    const std::string &reading = !word.pron.empty() ? word.pron : !word.kana.empty() ? word.kana : word.surface;
    // A word the tokenizer knows is put in category 6, as is an unknown word of category 7, so
    // that romajiWord reads its kana. Other unknown words keep their category.
    const std::int64_t charType = !word.isUnknown || word.charType == 7 ? 6 : word.charType;
    return {word.surface, JapaneseCutlet::katakanaToHiragana(reading), charType};
}

// Copies the stretches between blanks and puts one blank between them, so leading and trailing
// blanks vanish as well: " a  b " becomes "a b".
std::string collapsedBlanks(const std::string &joined) {
    std::string result;
    std::size_t from = 0;
    while (from < joined.size()) {
        const std::size_t blank = joined.find(' ', from);
        const std::size_t end = blank == std::string::npos ? joined.size() : blank;
        if (end > from) {
            if (!result.empty())
                result += ' ';
            result.append(joined, from, end - from);
        }
        from = end + 1;
    }
    return result;
}

void replaceAll(std::string &text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // string is not replaced again. The searched string must not be empty.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

JapaneseCutlet::WordList::WordList(std::initializer_list<std::string> entries)
    : WordList(std::unordered_set<std::string>(entries)) {}

JapaneseCutlet::WordList::WordList(std::unordered_set<std::string> entries) : entries_(std::move(entries)) {
    // Measured in bytes, the unit in which groupLength compares its joined surfaces.
    for (const auto &entry : entries_)
        longestEntry_ = std::max(longestEntry_, entry.size());
}

// Keeps an unknown key (no value) apart from a silent one (empty string). romajiWord depends on
// this: it passes unknown characters through but drops silent ones.
std::optional<std::string> JapaneseCutlet::kanaPhonemes(const std::string &key) {
    const auto &table = kanaTable();
    const auto found = table.find(key);
    if (found == table.end())
        return std::nullopt;
    return found->second;
}

std::string JapaneseCutlet::foldingHalfWidthForms(std::string_view input) {
    const std::u32string scalars = text::unicodeScalars(input);
    std::string output;
    // Half-width scalars are collected as a run and composed together, because a voiced mark is a
    // scalar of its own: ｶ and ﾞ must meet in one call to become ガ. Text outside such runs is not
    // composed.
    std::u32string pending;
    const auto flush = [&] {
        if (pending.empty())
            return;
        output += text::compatibilityComposed(text::utf8FromScalars(pending));
        pending.clear();
    };
    for (std::size_t index = 0; index < scalars.size(); ++index) {
        const char32_t scalar = scalars[index];
        if (scalar >= 0xFF61 && scalar <= 0xFF9F) {
            pending += scalar;
            continue;
        }
        flush();
        const bool digitFollows = index + 1 < scalars.size() && text::isDecimalDigit(scalars[index + 1]);
        // U+301C has no compatibility mapping, whereas compatibility composition turns U+FF5E into
        // an ASCII tilde. The range sign before a digit therefore survives a later composition.
        output += text::utf8FromScalar(scalar == 0xFF5E && digitFollows ? U'\u301C' : scalar);
    }
    flush();
    return output;
}

bool JapaneseCutlet::isDecimalDigit(std::string_view character) {
    const std::u32string scalars = text::unicodeScalars(character);
    return scalars.size() == 1 && text::isDecimalDigit(scalars.front());
}

// Works in two passes around the compatibility composition. Range signs are replaced before it,
// since it would change the full-width one; digits are collected after it, when full-width digits
// have become ASCII. "3～5" first becomes "3から5", then each number is replaced by a blank and its
// reading.
std::string JapaneseCutlet::normalize(std::string_view input) {
    const std::vector<std::string> characters = text::charactersAsWritten(input);
    std::string prepared;
    for (std::size_t index = 0; index < characters.size(); ++index) {
        const std::string &character = characters[index];
        const bool digitFollows = index + 1 < characters.size() && isDecimalDigit(characters[index + 1]);
        if ((character == "〜" || character == "～") && digitFollows) {
            prepared += "から";
            continue;
        }
        const std::u32string scalars = text::unicodeScalars(character);
        const char32_t partner = scalars.size() == 1 ? phoneticExtensionPartner(scalars.front()) : 0;
        prepared += partner != 0 ? text::utf8FromScalar(partner) : character;
    }

    std::string output;
    std::string digits;
    // A whole run of digits is read as one number, so "12" is not read as 1 and 2. The call after
    // the loop handles a number at the end of the text.
    const auto flush = [&] {
        if (digits.empty())
            return;
        output += ' ';
        output += JapaneseNumberReader::hiragana(digits);
        digits.clear();
    };
    for (const std::string &character : text::charactersAsWritten(text::compatibilityComposed(prepared))) {
        if (character.size() == 1 && character[0] >= '0' && character[0] <= '9') {
            digits += character;
            continue;
        }
        flush();
        output += character;
    }
    flush();
    return output;
}

// The two blocks lie 0x60 apart: カ U+30AB becomes か U+304B. ー, ヽ and ヾ are above the range and
// stay, which is why singleMapping tests the katakana iteration marks too.
std::string JapaneseCutlet::katakanaToHiragana(std::string_view input) {
    std::u32string scalars = text::unicodeScalars(input);
    for (char32_t &scalar : scalars)
        if (scalar >= 0x30A1 && scalar <= 0x30F6)
            scalar -= 0x60;
    return text::utf8FromScalars(scalars);
}

// は is at position 15 of the plain row and gives ば from position 15 of the voiced row. A kana
// outside the plain row, including one already voiced, gives no value.
std::optional<std::string> JapaneseCutlet::addDakuten(const std::string &character) {
    const auto plain = text::scalarsAsWritten(kPlain);
    const auto voiced = text::scalarsAsWritten(kVoiced);
    const auto found = std::find(plain.begin(), plain.end(), character);
    if (found == plain.end())
        return std::nullopt;
    return voiced[static_cast<std::size_t>(found - plain.begin())];
}

// Returns what one kana adds to the word, given its neighbours. A pair with its own entry is
// spoken at its second kana and silent at its first: for きゃ, き gives nothing and ゃ gives "kʲa".
// The order of the tests matters, since several can apply to the same kana.
std::string JapaneseCutlet::singleMapping(const std::optional<std::string> &previous, const std::string &current,
                                          const std::optional<std::string> &next) {
    if (current == "ゝ" || current == "ヽ")
        return entryOrEmpty(previous);
    if (current == "ゞ" || current == "ヾ")
        return previous ? entryOrEmpty(addDakuten(*previous)) : std::string();
    if (current == "〃" || current == "々")
        return {};
    // Must come before the test that silences small kana, or the second half of a pair would be
    // lost.
    if (previous) {
        if (auto digraph = kanaPhonemes(*previous + current))
            return *digraph;
    }
    if (next) {
        if (kanaPhonemes(current + *next))
            return {};
        if (kSmallKana.count(*next) != 0) {
            if (current == "っ")
                return {};
            // The consonant of this kana carries the small kana's vowel (みぇ: mʲ + e). An entry may be
            // missing or empty; then only the small kana is heard.
            const std::string entry = entryOrEmpty(current);
            return (entry.empty() ? entry : droppingLastCharacter(entry)) + entryOrEmpty(next);
        }
    }
    // By now the small kana has been voiced together with the kana before it, or it opens the
    // word; it adds nothing in either case.
    if (kSmallKana.count(current) != 0)
        return {};
    if (current == "ー")
        return "ː";
    if (current == "っ")
        return "ʔ";
    if (current == "ん")
        return nasalBefore(entryOrEmpty(next));
    return entryOrEmpty(current);
}

// ASCII words pass unchanged, whatever their category. Category 3 is read from the surface, one
// character at a time, and category 6 from the hiragana reading with the neighbour rules. Any
// other category gives no phonemes.
std::string JapaneseCutlet::romajiWord(const Word &word) {
    if (isAsciiText(word.surface))
        return word.surface;
    std::string phonemes;
    if (word.charType == 3) {
        for (const std::string &character : text::characters(word.surface))
            phonemes += kanaPhonemes(character).value_or(character);
    } else if (word.charType == 6) {
        const std::vector<std::string> kana = text::characters(word.hira);
        for (std::size_t index = 0; index < kana.size(); ++index) {
            const auto previous = index > 0 ? std::optional<std::string>(kana[index - 1]) : std::nullopt;
            const auto next = index + 1 < kana.size() ? std::optional<std::string>(kana[index + 1]) : std::nullopt;
            phonemes += singleMapping(previous, kana[index], next);
        }
    }
    return phonemes;
}

// The flag on a token asks for a blank after it. An opening mark sets it on the token before and
// clears its own; a closing mark does the reverse. The words A, 「, B, 」 thus join as "A “B” ".
std::vector<JapaneseCutlet::Token> JapaneseCutlet::romajiTokens(const std::vector<Word> &words,
                                                                const WordList &dictionaryWords) {
    std::vector<Token> tokens;
    for (const Word &word : groupedWords(words, dictionaryWords)) {
        Token token{romajiWord(word), false};
        if (kOpeningSurfaces.count(word.surface) != 0 || kOpeningPhonemes.count(token.surface) != 0) {
            if (!tokens.empty())
                tokens.back().space = true;
            token.space = false;
        } else if (kClosingSurfaces.count(word.surface) != 0 || kClosingPhonemes.count(token.surface) != 0) {
            if (!tokens.empty())
                tokens.back().space = false;
            token.space = true;
        } else {
            token.space = token.surface != " ";
        }
        tokens.push_back(std::move(token));
    }
    // っ has no table entry, so a category 3 word carries the kana itself into its phonemes; it is
    // taken out here.
    for (Token &token : tokens)
        replaceAll(token.surface, "っ", "");
    return tokens;
}

std::string JapaneseCutlet::removingSpacesAroundGlottalStop(std::string_view input) {
    const std::vector<std::string> characters = text::charactersAsWritten(input);
    std::string output;
    for (std::size_t index = 0; index < characters.size(); ++index) {
        const std::string &character = characters[index];
        if (character != " ") {
            output += character;
            continue;
        }
        const std::string *previous = index > 0 ? &characters[index - 1] : nullptr;
        const std::string *next = index + 1 < characters.size() ? &characters[index + 1] : nullptr;
        // A blank before ʔ goes unless it opens the text or follows listed punctuation: "a ʔt"
        // becomes "aʔt", but ". ʔt" stays. A blank after ʔ goes unless an opening quote follows,
        // so one at the very end is dropped. Between two glottal stops the first rule applies and
        // removes it.
        bool keep = true;
        if (next != nullptr && *next == "ʔ")
            keep = previous == nullptr || kPunctuationBeforeBlank.count(*previous) != 0;
        else if (previous != nullptr && *previous == "ʔ")
            keep = next != nullptr && kAfterBlank.count(*next) != 0;
        if (keep)
            output += character;
    }
    return output;
}

std::string JapaneseCutlet::phonemize(std::string_view input, const JapaneseTokenizer &tokenizer,
                                      const WordList &words) {
    if (input.empty())
        return {};
    std::vector<Word> cutletWords;
    for (const auto &word : tokenizer.tokenize(normalize(input)))
        cutletWords.push_back(cutletWord(word));
    std::string joined;
    for (const Token &token : romajiTokens(cutletWords, words)) {
        joined += token.surface;
        if (token.space)
            joined += ' ';
    }
    // Must run before the glottal stop step, which looks at one character on each side and would
    // not see ʔ behind a second blank.
    std::string phonemes = collapsedBlanks(joined);
    // The parentheses change only now because romajiTokens recognizes "(" and ")" for spacing,
    // while the glottal stop step lists « and » instead.
    replaceAll(phonemes, "(", "«");
    replaceAll(phonemes, ")", "»");
    return removingSpacesAroundGlottalStop(phonemes);
}

} // namespace sonvale
