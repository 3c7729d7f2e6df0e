/*
 * Turns English text into a string of IPA phones, using a compressed tab-separated lexicon and a
 * JSON file of phrases, homographs, letter names and word sets, both read during construction.
 * phonemize normalizes the text, then phonemizeNormalized cuts it into tokens, gathers them into
 * clauses at punctuation and hands each clause to phonemizeClause. There words are grouped into
 * phrases, scanned left to right for grammar and pauses, then pronounced right to left, because a
 * word's form depends on the sound after it. Words the lexicon lacks go to oovPron, which strips
 * endings, splits or spells them. After construction the const methods only read the tables and
 * keep their working state in locals.
 */
#include "Sonvale/TTS/LuxTts/G2p/LuxTtsG2p.hpp"

#include "Sonvale/Shared/PackageResources.hpp"
#include "Sonvale/TTS/LuxTts/G2p/LuxTtsEnglishNormalizer.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsError.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/core/RawDeflate.hpp"
#include "platform/core/WholeFile.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <system_error>

namespace sonvale {
namespace {

namespace text = platform::text;
using nlohmann::json;

// Only a reservation hint that spares rehashing during the load; a lexicon with more or fewer rows
// loads just as well.
constexpr std::size_t expectedLexiconRows = 140000;
// The lexicon of some 140,000 rows is a few megabytes, compressed to about a third; the auxiliary tables
// are smaller still. Parsed as JSON, text of the bound stays below about a gigabyte.
constexpr std::uintmax_t kMaxResourceBytes = 32u << 20;
constexpr std::string_view primaryStress = "\u02C8";
constexpr std::string_view secondaryStress = "\u02CC";
constexpr std::string_view rhotic = "\u0279"; // ɹ
constexpr std::string_view flap = "\u027E";   // ɾ

// Compared against one whole character at a time, so a length mark after a vowel is a separate
// character and does not hide it.
constexpr std::array<std::string_view, 19> vowelScalars = {
    "a",      "e",      "i",      "o",      "u",      "\u00E6", "\u0251", "\u0250", "\u0254", "\u0259",
    "\u025B", "\u025C", "\u026A", "\u028A", "\u028C", "\u0289", "\u0252", "\u025A", "\u1D7B"};
constexpr std::array<std::string_view, 7> voiceless = {"p", "t", "k", "f", "\u03B8", "s", "\u0283"};
constexpr std::array<std::string_view, 4> sibilant = {"s", "z", "\u0283", "\u0292"};
constexpr std::array<std::string_view, 6> clausePunct = {",", ".", "!", "?", ";", ":"};
constexpr std::array<std::string_view, 8> quotesAndBrackets = {"\"", "'", "(", ")", "[", "]", "\u00AB", "\u00BB"};
// Contractions whose base is not what remains after cutting "n't": "won't" would leave "wo" and
// "can't" would leave "ca". flagWord tries these first.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> contractionBase = {
    std::pair{"won't", "will"}, {"can't", "can"}, {"shan't", "shall"}};

constexpr std::string_view ellipsis = "\u2026";
// Phones, not spelling: they enter a clause as literal items and are copied to the output
// unchanged.
constexpr std::string_view dotLiteral = "d\u02C8\u0251\u02D0t";
constexpr std::string_view exclamationLiteral = "\u02C8\u025Bkskl\u0259m\u02CCe\u026A\u0283\u0259n";

template <std::size_t N> bool isIn(const std::array<std::string_view, N> &set, std::string_view character) {
    return std::find(set.begin(), set.end(), character) != set.end();
}

bool isStressMark(std::string_view character) {
    return character == primaryStress || character == secondaryStress;
}
// An absent phone, as after the last word of a clause, counts as no vowel.
bool isVowel(const std::optional<std::string> &phone) {
    return phone && isIn(vowelScalars, *phone);
}

bool isAscii(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII text is folded byte by byte here, and only other text pays for the Unicode conversion.
// upper works the same way.
std::string lower(std::string_view value) {
    if (!isAscii(value))
        return text::lowercased(value);
    std::string lowered(value);
    for (char &c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

std::string upper(std::string_view value) {
    if (!isAscii(value))
        return text::uppercased(value);
    std::string raised(value);
    for (char &c : raised)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return raised;
}

// `from` must not be empty: an empty needle is found at `start` every time, and the loop would
// never advance.
std::string replacingAll(std::string_view value, std::string_view from, std::string_view to) {
    std::string result;
    result.reserve(value.size());
    std::size_t start = 0;
    for (std::size_t at = value.find(from); at != std::string_view::npos; at = value.find(from, start)) {
        result.append(value.substr(start, at - start)).append(to);
        start = at + from.size();
    }
    return result.append(value.substr(start));
}

// "’" read as the plain apostrophe.
std::string foldedApostrophes(std::string_view word) {
    return replacingAll(word, "\u2019", "'");
}

bool endsWith(std::string_view value, std::string_view suffix) {
    return value.size() >= suffix.size() && value.substr(value.size() - suffix.size()) == suffix;
}

std::string withoutLastCharacter(std::string_view value) {
    return std::string(value.substr(0, value.size() - text::lastCharacter(value).size()));
}

// The pieces are views into `value`, so the caller must keep that text alive and unmodified while
// using them.
std::vector<std::string_view> characterList(std::string_view value) {
    if (isAscii(value)) {
        std::vector<std::string_view> characters;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // A carriage return and line feed form one character.
            const std::size_t length = value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n' ? 2 : 1;
            characters.push_back(value.substr(i, length));
            i += length - 1;
        }
        return characters;
    }
    return text::characterViews(value);
}

// Empty pieces are kept because the lexicon's columns are known by position: "a", two tabs and "b"
// give three pieces, the middle one empty. An empty input gives one empty piece.
std::vector<std::string_view> splitKeepingEmpty(std::string_view value, char separator) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t at = value.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(value.substr(start));
            return pieces;
        }
        pieces.push_back(value.substr(start, at - start));
        start = at + 1;
    }
}

std::string joined(const std::vector<std::string> &pieces, std::string_view separator) {
    std::string result;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        result += (i == 0 ? "" : std::string(separator)) + pieces[i];
    return result;
}

// Gives null when the key is absent; otherwise the pointer refers into the map itself and copies
// nothing.
template <typename Map> const typename Map::mapped_type *found(const Map &map, const std::string &key) {
    const auto entry = map.find(key);
    return entry == map.end() ? nullptr : &entry->second;
}

// ---- Auxiliary tables

[[noreturn]] void malformedAux() {
    throw LuxTtsError::tokenizerFailed("malformed G2P aux JSON");
}

// Iterating a JSON object visits its values, not its keys, so `memberOk` judges each value. An
// empty object passes.
bool isObjectOf(const json &value, bool (*memberOk)(const json &)) {
    if (!value.is_object())
        return false;
    return std::all_of(value.begin(), value.end(), memberOk);
}

bool isString(const json &value) {
    return value.is_string();
}
bool isStringObject(const json &value) {
    return isObjectOf(value, isString);
}
bool isObject(const json &value) {
    return value.is_object();
}
bool isStringArray(const json &value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), isString);
}

// A member of another type is treated like a missing one, so a phrase merely lacks that form
// instead of failing the load.
std::optional<std::string> optionalText(const json &object, const char *key) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_string())
        return std::nullopt;
    return member->get<std::string>();
}

// A missing set is an empty set. The members are read as strings without a test because loadAux
// has already checked the shape of all the sets.
std::unordered_set<std::string> flagSet(const json &flagSets, const char *key) {
    std::unordered_set<std::string> set;
    const auto member = flagSets.find(key);
    if (member != flagSets.end())
        for (const json &word : *member)
            set.insert(word.get<std::string>());
    return set;
}

// A resource file, whole. One past the cap is the tokenizer's refusal, naming the file and its size;
// one that cannot be read at all is the file system's error.
std::string readResource(const std::filesystem::path &file) {
    try {
        return ::platform::readWholeFile(file, kMaxResourceBytes);
    } catch (const std::system_error &error) {
        if (error.code() != std::errc::file_too_large)
            throw;
        throw LuxTtsError::tokenizerFailed(error.what());
    }
}

} // namespace

// ---- Loading

LuxTtsG2p::LuxTtsG2p() {
    // Both resources must be found before either is read, so a missing one is reported without
    // first unpacking the lexicon.
    const auto lexicon = PackageResources::find(lexiconResourceName, lexiconResourceExtension);
    const auto aux = PackageResources::find(auxResourceName, auxResourceExtension);
    if (!lexicon || !aux)
        throw LuxTtsError::tokenizerFailed("bundled G2P resources missing");
    loadLexicon(*lexicon);
    loadAux(*aux);
}

LuxTtsG2p::LuxTtsG2p(const std::filesystem::path &lexiconFile, const std::filesystem::path &auxFile) {
    loadLexicon(lexiconFile);
    loadAux(auxFile);
}

void LuxTtsG2p::loadLexicon(const std::filesystem::path &file) {
    const std::string compressed = readResource(file);
    std::string contents;
    try {
        // The limit applies again to the unpacked size, since a small compressed file can expand
        // to far more than its own length.
        contents = ::platform::inflateRaw(compressed, kMaxResourceBytes);
    } catch (const ::platform::RawDeflateError &error) {
        throw LuxTtsError::tokenizerFailed(std::string("cannot decompress lexicon: ") + error.what());
    }
    if (!text::isValidUtf8(contents))
        throw LuxTtsError::tokenizerFailed("lexicon is not UTF-8");
    entries_.reserve(expectedLexiconRows);
    const std::string_view all(contents);
    std::size_t lineStart = 0;
    const auto takeLine = [this](std::string_view line) {
        if (line.empty())
            return;
        // Columns in order: word, mid, final, unstr, vowel, pause, start, rvar. The first two are
        // required, and a line with fewer is skipped without an error.
        const std::vector<std::string_view> fields = splitKeepingEmpty(line, '\t');
        if (fields.size() < 2)
            return;
        Row row;
        row.mid = std::string(fields[1]);
        // Must follow the column order of the file: field 2 goes to the first pointer, field 7 to
        // the last.
        std::optional<std::string> *positional[] = {&row.final, &row.unstr, &row.vowel,
                                                    &row.pause, &row.start, &row.rvar};
        // An empty column stays unset rather than becoming an empty string, which lets rowForm
        // fall back to another form. Columns past the eighth are ignored.
        for (std::size_t field = 2; field < std::min<std::size_t>(fields.size(), 8); ++field)
            if (!fields[field].empty())
                *positional[field - 2] = std::string(fields[field]);
        // If a word occurs twice, the later row replaces the earlier one.
        entries_.insert_or_assign(std::string(fields[0]), std::move(row));
    };
    // Lines end at line feeds; a carriage return right before one makes a single character with it, so
    // it does not end the line.
    for (std::size_t at = all.find('\n'); at != std::string_view::npos; at = all.find('\n', at + 1)) {
        if (at > 0 && all[at - 1] == '\r')
            continue;
        takeLine(all.substr(lineStart, at - lineStart));
        lineStart = at + 1;
    }
    // Takes the last line when the file does not end in a line feed; after a final line feed this
    // is empty and takeLine drops it.
    takeLine(all.substr(lineStart));
}

void LuxTtsG2p::loadAux(const std::filesystem::path &file) {
    const json root =
        ::platform::parseJson(readResource(file), ::platform::JsonLimits{}.maxDepth, file.filename().string());
    if (!root.is_object())
        malformedAux();
    const auto phrases = root.find("phrases");
    const auto homographs = root.find("homographs");
    const auto flagSets = root.find("flag_sets");
    const auto letters = root.find("letters");
    // Every section's shape is checked before any table is filled, so the typed reads below cannot
    // meet a value of the wrong type.
    if (phrases == root.end() || homographs == root.end() || flagSets == root.end() || letters == root.end() ||
        !isObjectOf(*phrases, isObject) || !isObjectOf(*homographs, isStringObject) ||
        !isObjectOf(*flagSets, isStringArray) || !isStringObject(*letters))
        malformedAux();

    for (const auto &[key, object] : phrases->items()) {
        PhraseEntry entry;
        entry.mid = optionalText(object, "mid");
        entry.midcap = optionalText(object, "midcap");
        entry.final = optionalText(object, "final");
        entry.vowel = optionalText(object, "vowel");
        entry.start = optionalText(object, "start");
        entry.startcap = optionalText(object, "startcap");
        entry.rvar = optionalText(object, "r");
        // Flags other than "$atend" are ignored, as are flag members that are not strings.
        const auto flags = object.find("flags");
        if (flags != object.end() && flags->is_array())
            entry.atEndOnly = std::any_of(flags->begin(), flags->end(),
                                          [](const json &flag) { return flag.is_string() && flag == "$atend"; });
        for (const std::string_view word : splitKeepingEmpty(key, ' '))
            if (!word.empty())
                entry.flagWords.emplace_back(word);
        // The longest phrase, in words, limits how far phonemizeClause looks ahead. If it were too
        // small, longer phrases would never be matched.
        maxPhraseLength_ = std::max(maxPhraseLength_, entry.flagWords.size());
        phrases_.insert_or_assign(key, std::move(entry));
    }
    for (const auto &[word, readings] : homographs->items())
        homographs_[word] = readings.get<std::unordered_map<std::string, std::string>>();
    letters_ = letters->get<std::unordered_map<std::string, std::string>>();

    verbf_ = flagSet(*flagSets, "verbf");
    verbsf_ = flagSet(*flagSets, "verbsf");
    nounf_ = flagSet(*flagSets, "nounf");
    pastf_ = flagSet(*flagSets, "pastf");
    verbextend_ = flagSet(*flagSets, "verbextend");
    pauseWords_ = flagSet(*flagSets, "pause");
    // Words of "pause" and "brk" are treated alike from here on.
    pauseWords_.merge(flagSet(*flagSets, "brk"));
    allcapsWords_ = flagSet(*flagSets, "allcaps");
    // allcapsWords_ holds words that are read as words even when written in capitals. Taking the
    // abbreviations out makes spellsAsLetters spell them, even if they are in both sets.
    for (const std::string &abbreviation : flagSet(*flagSets, "abbrev"))
        allcapsWords_.erase(abbreviation);
}

const LuxTtsG2p::Row *LuxTtsG2p::lookup(std::string_view word) const {
    // The spelling as written is tried before the lower-case one, so a capitalized entry can have
    // its own pronunciation, and a capital at the start of a sentence still finds the ordinary
    // word. Null means the word is in neither form.
    const std::string key = foldedApostrophes(word);
    if (const Row *row = found(entries_, key))
        return row;
    return found(entries_, lower(key));
}

// ---- Words outside the lexicon

std::string LuxTtsG2p::oovPron(std::string_view word) const {
    // Tries the cheapest explanation first: a known stem with an s ending, then capitals spelled
    // out, then the parts of a camel-case word, and at last letter names. Text without letters,
    // such as a digit run the lexicon lacks, ends up as an empty string.
    const std::string w = lower(foldedApostrophes(word));
    // Possessives such as "dog's" and "dogs'" both look up "dog" and add the ending by sound. An
    // unknown stem falls through to the later steps.
    for (const std::string_view ending : {std::string_view("'s"), std::string_view("s'")})
        if (endsWith(w, ending))
            if (const Row *row = lookup(std::string_view(w).substr(0, w.size() - ending.size())))
                return suffixS(row->mid);
    // Must come after the possessives: cutting only the "s" from "dog's" would look up "dog'" with
    // its apostrophe.
    if (text::lastCharacter(w) == "s")
        if (const Row *row = lookup(std::string_view(w).substr(0, w.size() - 1)))
            return suffixS(row->mid);
    if (characterList(word).size() >= 2 && upper(word) == word && word.find('\'') == std::string_view::npos)
        return spellLetters(word);
    // A single part means the split found nothing, and going on would call this method again with
    // the same word.
    const std::vector<std::string> parts = camelParts(word);
    if (parts.size() < 2)
        return spellLetters(word);
    std::vector<std::string> pronunciations;
    for (const std::string &part : parts) {
        // A lone letter is read by its name before the lexicon is asked, so a one-letter word does
        // not lend its own pronunciation to a part.
        if (characterList(part).size() == 1 && text::isLetter(part)) {
            const std::string *name = found(letters_, lower(part));
            pronunciations.push_back(letterNameWithStress(name != nullptr ? *name : "", primaryStress));
        } else if (const Row *row = lookup(part)) {
            pronunciations.push_back(row->mid);
        } else {
            // The recursion ends because there are at least two non-empty parts here, so each is
            // shorter than `word`.
            pronunciations.push_back(oovPron(part));
        }
    }
    return joined(pronunciations, " ");
}

std::string LuxTtsG2p::spellLetters(std::string_view word) const {
    // The letters collected below are views into this string, so it must outlive them. Characters
    // that are not letters are dropped first, so the last letter is the one stressed even if other
    // characters follow it.
    const std::string lowered = lower(word);
    std::vector<std::string_view> letters;
    for (const std::string_view character : characterList(lowered))
        if (text::isLetter(character))
            letters.push_back(character);
    std::string spelled;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        // The last letter carries the primary stress and those before it the secondary one: "USA"
        // gets a secondary mark on U and S and the primary mark on A.
        const std::string *name = found(letters_, std::string(letters[i]));
        spelled += letterNameWithStress(name != nullptr ? *name : "",
                                        i + 1 == letters.size() ? primaryStress : secondaryStress);
    }
    return spelled;
}

// Drops the stress marks a name already has and puts `mark` right before its first vowel: "bˈi"
// with the secondary mark becomes "bˌi". A name without a listed vowel gets the mark at its front.
std::string LuxTtsG2p::letterNameWithStress(std::string_view name, std::string_view mark) {
    std::string restressed;
    bool marked = false;
    for (const std::string_view character : characterList(name)) {
        if (isStressMark(character))
            continue;
        if (!marked && isIn(vowelScalars, character)) {
            restressed += mark;
            marked = true;
        }
        restressed += character;
    }
    return marked ? restressed : std::string(mark) + restressed;
}

// Chooses the spoken form of an s ending by the last phone: "kæt" gives "kæts", "dɔɡ" gives "dɔɡz"
// and "bʌs" gives "bʌsɪz".
std::string LuxTtsG2p::suffixS(std::string_view pronunciation) {
    if (pronunciation.empty())
        return "";
    const std::string_view last = text::lastCharacter(pronunciation);
    // Must be tested before the voiceless set, which also holds "s" and "ʃ"; otherwise "bʌs" would
    // become "bʌss".
    if (isIn(sibilant, last))
        return std::string(pronunciation) + "\u026Az";
    if (isIn(voiceless, last))
        return std::string(pronunciation) + "s";
    return std::string(pronunciation) + "z";
}

// Splits a word at its changes of case: "iPhone" gives "i" and "Phone", while "USA" stays whole.
// No character is lost or reordered, so the parts joined together are the word again.
std::vector<std::string> LuxTtsG2p::camelParts(std::string_view word) {
    const std::vector<std::string_view> characters = characterList(word);
    const auto isUpperLetter = [](std::string_view c) { return text::isLetter(c) && text::isUppercase(c); };
    const auto continuesPart = [](std::string_view c) {
        return c == "'" || (text::isLetter(c) && text::isLowercase(c));
    };
    std::vector<std::string> parts;
    // Empty parts do occur: a run of one capital before lower case, as in "Phone", leaves nothing
    // ahead of the carried letter.
    const auto emit = [&parts](std::string part) {
        if (!part.empty())
            parts.push_back(std::move(part));
    };
    std::string carried;
    std::size_t i = 0;
    while (i < characters.size()) {
        if (!isUpperLetter(characters[i])) {
            // A character other than a capital opens a part, led by the capital carried over from
            // the run before it, if there was one. Digits and other signs also start here, each
            // opening a new part.
            std::string part = carried + std::string(characters[i++]);
            while (i < characters.size() && continuesPart(characters[i]))
                part += characters[i++];
            emit(std::move(part));
            carried.clear();
            continue;
        }
        std::size_t runEnd = i;
        while (runEnd < characters.size() && isUpperLetter(characters[runEnd]))
            ++runEnd;
        std::string run;
        for (std::size_t k = i; k < runEnd; ++k)
            run += characters[k];
        // The last capital of a run belongs to the lower-case text after it. In "HTMLParser" the
        // run is "HTMLP": "HTML" is emitted, "P" is carried, and the next pass builds "Parser".
        if (runEnd < characters.size() && continuesPart(characters[runEnd])) {
            const std::string_view lastLetter = characters[runEnd - 1];
            emit(run.substr(0, run.size() - lastLetter.size()));
            carried = std::string(lastLetter);
        } else {
            emit(std::move(run));
        }
        i = runEnd;
    }
    return parts;
}

bool LuxTtsG2p::spellsAsLetters(std::string_view word) const {
    // Tells initials from words in capitals: "US" is spelled although the lexicon may know "us",
    // unless its lower-case form is in allcapsWords_. A single letter is never spelled by this
    // rule.
    const std::vector<std::string_view> characters = characterList(word);
    return characters.size() >= 2 && upper(word) == word &&
           std::all_of(characters.begin(), characters.end(), [](std::string_view c) { return text::isLetter(c); }) &&
           !allcapsWords_.contains(lower(word));
}

// ---- Clause pronunciation

std::optional<std::string> LuxTtsG2p::Counters::homographKey(std::string_view token) const {
    // The windows are read in a fixed order of precedence, so an open verb window wins over a past
    // or noun one. The result is a key into a word's homograph readings.
    if (verbWindow > 0)
        return "verb";
    // This window accepts only tokens that end in "s", and they share the "verb" reading; other
    // tokens go on to the windows below.
    if (verbsWindow > 0 && endsWith(lower(token), "s"))
        return "verb";
    if (pastWindow > 0)
        return "past";
    if (nounWindow > 0)
        return "noun";
    return std::nullopt;
}

// Reduces a word to the one that decides the grammar after it: "didn't" gives "did", "they'll"
// gives "will" and "he's" gives "is". Other words come back in lower case with plain apostrophes.
std::optional<std::string> LuxTtsG2p::flagWord(std::string_view word) {
    const std::string w = lower(foldedApostrophes(word));
    // Only the capital "I" can act as the pronoun. A small "i" gives nothing and so opens no
    // window, though applyFlagWord still counts the open ones down.
    if (w == "i" && word != "I")
        return std::nullopt;
    for (const auto &[contraction, base] : contractionBase)
        if (w == contraction)
            return std::string(base);
    if (endsWith(w, "n't"))
        return w.substr(0, w.size() - 3);
    if (endsWith(w, "'ll"))
        return "will";
    if (endsWith(w, "'ve"))
        return "have";
    if (endsWith(w, "'s"))
        return "is";
    return w;
}

// The first sound apart from stress marks, as the word to the left will meet it. A pronunciation
// that is empty or only marks gives nothing.
std::optional<std::string> LuxTtsG2p::firstPhone(std::string_view pronunciation) {
    for (const std::string_view character : characterList(pronunciation))
        if (!isStressMark(character))
            return std::string(character);
    return std::nullopt;
}

// Picks the form of a lexicon row that suits its surroundings; the order of the tests is the
// precedence, and an unset form falls through to a later one or to `mid`. `position.next` must
// point at an optional, even if that optional is empty.
std::string LuxTtsG2p::rowForm(const Row &row, const Position &position, bool startAllowed, bool *tookWeakForm) {
    if (tookWeakForm != nullptr)
        *tookWeakForm = false;
    if (position.atEnd)
        return row.final.value_or(row.mid);
    const std::optional<std::string> &next = *position.next;
    // The weak form needs three things: the row has one, no stress follows, and the next item is
    // not cut off by a break.
    if (row.unstr && !position.stressedAfter && !position.nextIsBreak) {
        if (tookWeakForm != nullptr)
            *tookWeakForm = true;
        const std::string &weak = *row.unstr;
        // The lexicon gives the form before a vowel only for the full pronunciation, so its change
        // of ending is carried over to the weak form. The test for an empty `mid` keeps the
        // last-character steps away from an empty string.
        if (row.vowel && isVowel(next) && !row.mid.empty()) {
            const std::string_view last = text::lastCharacter(row.mid);
            // Linking r: with mid "fˈɔː", vowel form "fˈɔːɹ" and weak form "fɔː", the result is
            // "fɔːɹ".
            if (*row.vowel == row.mid + std::string(rhotic) && endsWith(weak, last))
                return weak + std::string(rhotic);
            // Flapped ending: with mid "ðˈæt", vowel form "ðˈæɾ" and weak form "ðət", the last "t"
            // is replaced and the result is "ðəɾ".
            if (*row.vowel == withoutLastCharacter(row.mid) + std::string(flap) && endsWith(weak, last))
                return withoutLastCharacter(weak) + std::string(flap);
        }
        return weak;
    }
    if (position.nextIsBreak)
        return row.pause.value_or(row.mid);
    if (next && *next == rhotic && row.rvar)
        return *row.rvar;
    if (isVowel(next) && row.vowel)
        return *row.vowel;
    if (startAllowed && position.atStart && row.start)
        return *row.start;
    return row.mid;
}

std::string LuxTtsG2p::selectPhrase(const PhraseEntry &entry, const std::vector<std::string> &tokens, bool atEnd,
                                    bool atStart, const std::optional<std::string> &nextFirstPhone,
                                    bool nextIsBreak) const {
    // Chooses a phrase's stored form by its place in the clause and the sound after it. The start
    // forms come first, so a phrase that fills a whole clause takes its start form before its
    // final one.
    const std::vector<std::string_view> firstCharacters =
        tokens.empty() ? std::vector<std::string_view>{} : characterList(tokens.front());
    // Only the first character of the first token decides between the capitalized and the plain
    // forms.
    const bool firstCap = !firstCharacters.empty() && text::isLetter(firstCharacters.front()) &&
                          text::isUppercase(firstCharacters.front());
    if (atStart) {
        if (firstCap && entry.startcap)
            return *entry.startcap;
        if (entry.start)
            return *entry.start;
    }
    if (atEnd && entry.final)
        return *entry.final;
    if (nextFirstPhone && !atEnd && !nextIsBreak) {
        if (*nextFirstPhone == rhotic && entry.rvar)
            return *entry.rvar;
        if (isVowel(nextFirstPhone) && entry.vowel)
            return *entry.vowel;
    }
    // At the end of a clause the mid forms are passed over on purpose; the word-by-word reading
    // below can use the last word's own final form.
    if (!atEnd) {
        if (firstCap && entry.midcap)
            return *entry.midcap;
        if (entry.mid)
            return *entry.mid;
    }
    // Reached when the phrase matched but none of its forms fits here, for example when it has
    // only a vowel form and a consonant follows. The words are then pronounced one by one.
    std::vector<std::string> words;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Row *row = lookup(tokens[i]);
        if (row == nullptr)
            words.push_back(oovPron(tokens[i]));
        else
            words.push_back(atEnd && i + 1 == tokens.size() ? row->final.value_or(row->mid) : row->mid);
    }
    return joined(words, " ");
}

std::string LuxTtsG2p::selectHyph(const std::vector<std::string> &parts, const std::optional<std::string> &flag,
                                  bool atEnd, bool atStart, const std::optional<std::string> &nextFirstPhone,
                                  bool nextIsBreak, bool stressedAfter) const {
    // Holds the address of the caller's optional, so it must not be kept beyond this call.
    const Position position{atEnd, atStart, &nextFirstPhone, nextIsBreak, stressedAfter};
    const std::string whole = joined(parts, "-");
    // A compound listed as a whole, hyphens included, takes precedence over its parts.
    if (const Row *row = lookup(whole)) {
        if (flag)
            if (const auto *readings = found(homographs_, lower(whole)))
                if (const std::string *reading = found(*readings, *flag))
                    return *reading;
        return rowForm(*row, position, true, nullptr);
    }
    std::string pronunciation;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string &part = parts[i];
        const Row *row = lookup(part);
        // Parts before the last use their mid form because the next part follows directly. Only
        // the last part meets the sound after the compound, and it may not take the start form
        // because it never opens the clause.
        if (i + 1 < parts.size())
            pronunciation += row != nullptr ? row->mid : oovPron(part);
        else if (spellsAsLetters(part))
            pronunciation += spellLetters(part);
        else
            pronunciation += row != nullptr ? rowForm(*row, position, false, nullptr) : oovPron(part);
    }
    return pronunciation;
}

// Opens a grammar window after certain words and counts the open ones down, one step per word. If
// "to" is in verbf_, it sets the verb window to 2 and the countdown below makes it 1; the next
// word "record" sees it open and is read as a verb, and its own call then brings it to 0.
void LuxTtsG2p::applyFlagWord(Counters &counters, std::string_view word) const {
    const std::optional<std::string> flag = flagWord(word);
    if (flag) {
        if (pastf_.contains(*flag)) {
            // Opened at 3, so after this word's own countdown it covers the next two words, where
            // the other windows cover one.
            counters.pastWindow = 3;
            counters.verbWindow = counters.nounWindow = 0;
        } else if (verbf_.contains(*flag)) {
            counters.verbWindow = 2;
            counters.verbsWindow = counters.nounWindow = 0;
        } else if (verbsf_.contains(*flag)) {
            counters.verbsWindow = 2;
            counters.pastWindow = counters.verbWindow = counters.nounWindow = 0;
        } else if (nounf_.contains(*flag)) {
            counters.nounWindow = 2;
            counters.pastWindow = counters.verbsWindow = counters.verbWindow = 0;
        }
    }
    // Words in verbextend_ skip the countdown, so a window stays open across them for the word
    // that follows.
    if (flag && verbextend_.contains(*flag))
        return;
    for (int *window : {&counters.verbWindow, &counters.verbsWindow, &counters.nounWindow, &counters.pastWindow})
        if (*window > 0)
            --*window;
}

// Returns one pronunciation per unit, not per item, since a phrase takes up several items. Three
// passes do the work: grouping into units, then homographs and pauses from left to right, then
// pronunciation from right to left.
std::vector<std::string> LuxTtsG2p::phonemizeClause(const std::vector<Item> &items, bool clauseInitial,
                                                    const std::vector<bool> &breakBefore) const {
    struct Unit {
        const PhraseEntry *phrase = nullptr;
        Item::Kind kind = Item::Kind::word;
        std::size_t start = 0;
        std::size_t length = 1;
        std::optional<std::string> homographKey;
        bool pauseBefore = false;
    };
    const std::size_t count = items.size();
    // A list shorter than `items` is allowed; positions beyond its end have no break.
    const auto breaksBefore = [&breakBefore](std::size_t i) { return i < breakBefore.size() && breakBefore[i]; };

    std::vector<Unit> units;
    for (std::size_t j = 0; j < count;) {
        Unit unit{nullptr, items[j].kind, j, 1, std::nullopt, false};
        if (items[j].kind == Item::Kind::word) {
            const std::size_t longest = std::min(count - j, maxPhraseLength_);
            // Tries the longest phrase first and shortens it until one fits, so a long phrase wins
            // over a shorter one with the same beginning. Single words are never looked up as
            // phrases.
            for (std::size_t length = longest; length >= 2 && unit.phrase == nullptr; --length) {
                std::string key = lower(items[j].text);
                bool allWords = true;
                for (std::size_t k = j + 1; k < j + length && allWords; ++k) {
                    // A phrase may not run across a quotation mark or bracket, nor include a
                    // hyphenated or literal item. A break before its first word does no harm.
                    allWords = items[k].kind == Item::Kind::word && !breaksBefore(k);
                    key += " " + lower(items[k].text);
                }
                const PhraseEntry *entry = allWords ? found(phrases_, key) : nullptr;
                if (entry == nullptr)
                    continue;
                const bool endsClause = j + length == count;
                // A match counts only if some form could apply here: a phrase with nothing but a
                // final form needs the clause end, and one with only start forms needs its
                // beginning. Otherwise shorter phrases are still tried.
                const bool usable =
                    entry->mid || entry->midcap || entry->vowel || entry->rvar || (endsClause && entry->final) ||
                    (j == 0 && clauseInitial && (entry->start || entry->startcap) && (!entry->atEndOnly || endsClause));
                if (usable) {
                    unit.phrase = entry;
                    unit.length = length;
                }
            }
        }
        units.push_back(unit);
        j += unit.length;
    }

    Counters counters;
    std::size_t wordsSinceBreak = 0;
    for (Unit &unit : units) {
        if (breaksBefore(unit.start))
            wordsSinceBreak = 0;
        if (unit.phrase == nullptr && unit.kind == Item::Kind::word) {
            const std::string &word = items[unit.start].text;
            // Read before this word's own call to applyFlagWord, so a word is judged only by those
            // before it.
            unit.homographKey = counters.homographKey(word);
            // A pause needs at least two words since the last break and a word after it. If "and"
            // is a pause word, "red apples and pears" gets a pause before "and"; "apples and
            // pears" gets none. It writes nothing to the output and only changes the form of the
            // word before it.
            if (pauseWords_.contains(lower(word)) && wordsSinceBreak >= 2 && unit.start + 1 != count) {
                unit.pauseBefore = true;
                wordsSinceBreak = 0;
            }
        }
        // The words inside a phrase open and count down windows too, so a homograph after a phrase
        // still sees its context.
        for (std::size_t k = unit.start; k < unit.start + unit.length; ++k)
            if (items[k].kind == Item::Kind::word)
                applyFlagWord(counters, items[k].text);
        // A word that has a pause before it does not count toward the next two.
        if (!unit.pauseBefore)
            wordsSinceBreak += unit.length;
    }

    std::vector<std::string> pronunciations(units.size());
    std::optional<std::string> nextFirstPhone;
    bool nextIsBreak = false;
    bool stressedAfter = false;
    bool anyStressAfter = false;
    // Runs from the last unit to the first because each needs the first phone, the break and the
    // stress to its right. The variables above carry these leftward and start out describing the
    // end of the clause.
    for (std::size_t u = units.size(); u-- > 0;) {
        const Unit &unit = units[u];
        const bool atEnd = unit.start + unit.length == count;
        const bool atStart = unit.start == 0 && clauseInitial;
        const Item &item = items[unit.start];
        std::string pronunciation;
        if (unit.phrase != nullptr) {
            std::vector<std::string> tokens;
            for (std::size_t k = unit.start; k < unit.start + unit.length; ++k)
                tokens.push_back(items[k].text);
            pronunciation = selectPhrase(*unit.phrase, tokens, atEnd, atStart, nextFirstPhone, nextIsBreak);
        } else if (item.kind == Item::Kind::word) {
            const std::string &word = item.text;
            const auto *readings = unit.homographKey ? found(homographs_, lower(word)) : nullptr;
            const std::string *reading = readings != nullptr ? found(*readings, *unit.homographKey) : nullptr;
            // Spelling comes first, then the homograph reading, then the lexicon row, then the
            // rules for unknown words. Asking the lexicon first would read "US" as "us".
            if (spellsAsLetters(word)) {
                pronunciation = spellLetters(word);
            } else if (reading != nullptr) {
                pronunciation = *reading;
            } else if (const Row *row = lookup(word)) {
                bool weak = false;
                pronunciation =
                    rowForm(*row, Position{atEnd, atStart, &nextFirstPhone, nextIsBreak, stressedAfter}, true, &weak);
                if (weak)
                    stressedAfter = false;
            } else {
                pronunciation = oovPron(word);
            }
        } else if (item.kind == Item::Kind::hyph) {
            // No homograph key is passed, so a compound found whole in the lexicon uses the forms
            // of its row.
            pronunciation =
                selectHyph(item.parts, std::nullopt, atEnd, atStart, nextFirstPhone, nextIsBreak, anyStressAfter);
            stressedAfter = anyStressAfter;
        } else {
            // A literal already consists of phones.
            pronunciation = item.text;
        }
        // From here on the values describe this unit for the one to its left, so they may change
        // only after its own pronunciation is chosen.
        nextFirstPhone = firstPhone(pronunciation);
        nextIsBreak = unit.pauseBefore || breaksBefore(unit.start);
        if (pronunciation.find(primaryStress) != std::string::npos)
            stressedAfter = anyStressAfter = true;
        pronunciations[u] = std::move(pronunciation);
    }
    return pronunciations;
}

// ---- Tokens and clauses

std::vector<LuxTtsG2p::RawToken> LuxTtsG2p::rawTokens(std::string_view input) {
    // Offsets count Unicode scalars, not bytes. White space yields no token and shows only as a
    // gap between one token's end and the next one's start: "it's 42" gives "it's" at 0 to 4 and
    // "42" at 5 to 7.
    const std::u32string scalars = text::unicodeScalars(input);
    const auto isAsciiLetter = [](char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); };
    std::vector<RawToken> tokens;
    for (std::size_t i = 0; i < scalars.size();) {
        const char32_t first = scalars[i];
        if (text::isWhiteSpace(first)) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        // Only ASCII letters form runs, with apostrophes after the first letter, so "don't" is one
        // token. Any other character that is not a digit becomes a token by itself.
        if (isAsciiLetter(first)) {
            while (end < scalars.size() && (isAsciiLetter(scalars[end]) || scalars[end] == U'\''))
                ++end;
        } else if (text::isDecimalDigit(first)) {
            while (end < scalars.size() && text::isDecimalDigit(scalars[end]))
                ++end;
        }
        tokens.push_back({text::utf8FromScalars(std::u32string_view(scalars).substr(i, end - i)), i, end});
        i = end;
    }
    return tokens;
}

std::string LuxTtsG2p::phonemize(std::string_view input) const {
    // Punctuation is mapped first, so the abbreviation and number steps work on text whose
    // typographic marks are already ASCII.
    const std::string punctuated = LuxTtsEnglishNormalizer::mapPunctuations(input);
    const std::string expanded = LuxTtsEnglishNormalizer::expandAbbreviations(punctuated);
    return phonemizeNormalized(LuxTtsEnglishNormalizer::normalizeNumbers(expanded));
}

std::string LuxTtsG2p::phonemizeNormalized(std::string_view input) const {
    struct Unit {
        std::optional<Item> item;
        std::string punct;
        std::size_t start = 0;
        std::size_t end = 0;
    };
    const auto startsWithLetter = [](const RawToken &token) {
        const std::u32string first = text::unicodeScalars(token.text);
        return !first.empty() && text::isInLetterSet(first.front());
    };
    const auto startsWithDigit = [](const RawToken &token) {
        const std::u32string first = text::unicodeScalars(token.text);
        return !first.empty() && text::isDecimalDigit(first.front());
    };

    const std::vector<RawToken> tokens = rawTokens(input);
    std::vector<Unit> units;
    for (std::size_t i = 0; i < tokens.size();) {
        const RawToken &token = tokens[i];
        // Equal offsets mean the hyphen touches both neighbours: "well-known" is a compound and
        // "well - known" is not. The part after the hyphen must begin with a letter, so a number
        // after it stays a separate word.
        const auto continuesCompound = [&](std::size_t last) {
            return last + 2 < tokens.size() && tokens[last + 1].text == "-" &&
                   tokens[last + 1].start == tokens[last].end && tokens[last + 2].start == tokens[last + 1].end &&
                   startsWithLetter(tokens[last + 2]);
        };
        if (startsWithLetter(token) && continuesCompound(i)) {
            std::vector<std::string> parts{token.text};
            std::size_t last = i;
            while (continuesCompound(last)) {
                // Steps over the hyphen to the next part, so "mother-in-law" gathers three parts
                // in one item.
                last += 2;
                parts.push_back(tokens[last].text);
            }
            units.push_back({Item::hyph(std::move(parts)), "", token.start, tokens[last].end});
            i = last + 1;
            continue;
        }
        if (startsWithLetter(token) || startsWithDigit(token))
            units.push_back({Item::word(token.text), "", token.start, token.end});
        else
            units.push_back({std::nullopt, token.text, token.start, token.end});
        ++i;
    }

    std::vector<Item> clause;
    std::vector<bool> clauseBreaks;
    bool pendingBreak = false;
    std::string output;
    // Pronounces the gathered clause and resets all clause state, so a break still pending never
    // reaches the next clause. Empty pronunciations are left out and so add no stray spaces.
    const auto flush = [&] {
        if (!clause.empty()) {
            std::string pronounced;
            for (const std::string &pronunciation : phonemizeClause(clause, true, clauseBreaks))
                if (!pronunciation.empty())
                    pronounced += (pronounced.empty() ? "" : " ") + pronunciation;
            output += pronounced;
        }
        clause.clear();
        clauseBreaks.clear();
        pendingBreak = false;
    };
    for (std::size_t u = 0; u < units.size(); ++u) {
        const Unit &unit = units[u];
        if (unit.item) {
            clause.push_back(*unit.item);
            // `clause` and `clauseBreaks` grow together; entry i tells whether a break stands
            // before item i.
            clauseBreaks.push_back(pendingBreak);
            pendingBreak = false;
            continue;
        }
        // Dashes act as semicolons: they end the clause and are written as one.
        const std::string mark = unit.punct == "\u2014" || unit.punct == "\u2013" ? ";" : unit.punct;
        // True only if the mark touches a unit on both sides, as in "example.com", and not at the
        // end of a sentence.
        const bool attached =
            u > 0 && u + 1 < units.size() && units[u - 1].end == unit.start && units[u + 1].start == unit.end;
        if (isIn(clausePunct, mark) || mark == ellipsis) {
            // A dot or exclamation mark inside a word is spoken, not treated as the end of a
            // clause: "example.com" stays one clause with "dˈɑːt" between its words.
            if (attached && (mark == "." || mark == "!")) {
                clause.push_back(Item::literal(std::string(mark == "." ? dotLiteral : exclamationLiteral)));
                clauseBreaks.push_back(false);
            } else if (attached && mark == ",") {
            } else if (attached && mark == "?") {
                flush();
            } else {
                flush();
                // An ellipsis ends the clause but leaves no mark of its own in the output.
                if (mark != ellipsis)
                    output += mark;
                if (mark == "," || mark == ";" || mark == ":")
                    output += " ";
            }
        } else if (isIn(quotesAndBrackets, mark)) {
            if (!clause.empty())
                pendingBreak = true;
        }
    }
    flush();

    // Erases one space and searches again from the same place, so a run of three or more also
    // shrinks to one.
    for (std::size_t at = output.find("  "); at != std::string::npos; at = output.find("  ", at))
        output.erase(at, 1);
    // Output made only of spaces and tabs comes back empty, which also keeps the substring call
    // below from starting at an invalid position.
    const std::size_t first = output.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return output.substr(first, output.find_last_not_of(" \t") - first + 1);
}

} // namespace sonvale
