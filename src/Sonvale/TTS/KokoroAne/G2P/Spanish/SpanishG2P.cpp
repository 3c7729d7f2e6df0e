/*
 * Turns Spanish text into one phoneme string. phonemize() normalizes and tokenizes the input,
 * gives words a stress level, then takes their phones from spelled letter names, the lexicon or
 * the spelling rules. The rules run in a fixed order: fold foreign letters, map letters to
 * segments, group these into syllables, find the stressed one and write it out. Syllables hold
 * indices into the segment list, and syllabify() also settles which glides are vowels, so the
 * later steps need that same list after the call. The last phone of a word is carried to the next
 * one, so that sounds adapt across word boundaries.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"

#include "Sonvale/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace sonvale::SpanishG2P {
namespace {

namespace text = platform::text;

constexpr char32_t primaryMark = U'ˈ';
constexpr char32_t secondaryMark = U'ˌ';

bool isStressMark(char32_t c) {
    return c == primaryMark || c == secondaryMark;
}

bool contains(std::u32string_view set, char32_t c) {
    return set.find(c) != std::u32string_view::npos;
}

constexpr std::u32string_view spanishLetters = U"abcdefghijklmnopqrstuvwxyzáéíóúüñ";
constexpr std::u32string_view vowelLetters = U"aeiouáéíóúü";
constexpr std::u32string_view frontVowelLetters = U"eiéí";
constexpr std::u32string_view nasals = U"mnɲŋ";
// Includes I, W and A, which fallingDiphthongs() writes for ai, au and ei, so a d or ɡ before such
// a diphthong still counts as standing before a vowel.
constexpr std::u32string_view vocalicPhones = U"aeiouɛIAWOɪʊ";

// Consonant pairs that syllabify() keeps together at the start of a syllable. The keys are phones
// as segment() writes them, not letters: ɡ is the phonetic character, and a written v matches
// through b.
const std::unordered_set<std::u32string> &onsetClusters() {
    static const std::unordered_set<std::u32string> clusters{U"pɾ", U"bɾ", U"tɾ", U"dɾ", U"kɾ", U"ɡɾ", U"fɾ",
                                                             U"pl", U"bl", U"kl", U"ɡl", U"fl", U"tl"};
    return clusters;
}

// Keyed by the vowel's phone followed by the glide's phone, before nucleus() turns glides into j
// or w. A final y counts as i, so "rey" finds "ei".
const std::unordered_map<std::u32string, std::u32string> &fallingDiphthongs() {
    static const std::unordered_map<std::u32string, std::u32string> table{
        {U"ai", U"I"}, {U"au", U"W"}, {U"ei", U"A"}, {U"oi", U"oɪ"}, {U"eu", U"eʊ"}, {U"ui", U"uj"}, {U"ou", U"oʊ"}};
    return table;
}

// Compared with the lower-case word, accents included: "el" and "si" match, while "él" and "sí" do
// not and keep primary stress.
const std::unordered_set<std::string> &unstressedWords() {
    static const std::unordered_set<std::string> words{"de", "la",  "el",  "en",   "que", "y",     "los", "a",   "las",
                                                       "se", "del", "con", "su",   "por", "o",     "al",  "sus", "si",
                                                       "lo", "le",  "sin", "tras", "e",   "quien", "u",   "nos", "mis",
                                                       "me", "te",  "mi",  "tu",   "tus", "les",   "os"};
    return words;
}

const std::unordered_set<std::string> &secondaryWords() {
    static const std::unordered_set<std::string> words{
        "para",   "como",     "entre",   "pero",    "cuando",   "sobre", "desde",
        "hacia",  "hasta",    "quienes", "bajo",    "aunque",   "donde", "mientras",
        "porque", "nuestros", "nuestra", "nuestro", "nuestras", "ante",  "cuanto"};
    return words;
}

const std::unordered_set<std::string> &pauseMarks() {
    static const std::unordered_set<std::string> marks{",", ".", "!", "?", ";",  ":",      "\u2014", "\u2026",
                                                       "(", ")", "«", "»", "\"", "\u201C", "\u201D"};
    return marks;
}

// Marks written without a blank before them. The long dash and the straight quote are in neither
// this set nor attachRight(), so join() leaves blanks on both sides of them.
const std::unordered_set<std::string> &attachLeft() {
    static const std::unordered_set<std::string> marks{",", ".", "!", "?", ";", ":", "\u2026", ")", "»", "\u201D"};
    return marks;
}

const std::unordered_set<std::string> &attachRight() {
    static const std::unordered_set<std::string> marks{"¿", "¡", "(", "«", "\u201C"};
    return marks;
}

// The names are ordinary Spanish spelling, not phonemes; spell() sends them through the word
// rules. Accented vowels have no entry, which also keeps words containing them from passing as
// acronyms.
const std::unordered_map<std::string, std::string> &letterNames() {
    static const std::unordered_map<std::string, std::string> names{
        {"a", "a"},    {"b", "be"},  {"c", "ce"},       {"d", "de"},    {"e", "e"},       {"f", "efe"}, {"g", "ge"},
        {"h", "ache"}, {"i", "i"},   {"j", "jota"},     {"k", "ka"},    {"l", "ele"},     {"m", "eme"}, {"n", "ene"},
        {"ñ", "eñe"},  {"o", "o"},   {"p", "pe"},       {"q", "cu"},    {"r", "ere"},     {"s", "ese"}, {"t", "te"},
        {"u", "u"},    {"v", "uve"}, {"w", "uvedoble"}, {"x", "equis"}, {"y", "igriega"}, {"z", "zeta"}};
    return names;
}

std::u32string withoutStressMarks(std::u32string_view phones) {
    std::u32string bare;
    for (char32_t c : phones)
        if (!isStressMark(c))
            bare += c;
    return bare;
}

std::u32string phonesOf(const std::vector<Segment> &segments, const std::vector<size_t> &indices) {
    std::u32string out;
    for (size_t index : indices)
        out += segments[index].phone;
    return out;
}

bool isConsonant(const std::vector<Segment> &segments, size_t index) {
    return segments[index].kind == SegmentKind::consonant;
}

// Decides which of the i and u glides carry a syllable of their own. The list must not be empty.
// The loops run in this order because later ones look at kinds already settled by earlier ones. A
// silent h inside a word counts as a consonant, so the i of "ahijado" stands between consonants
// and becomes a vowel.
void promoteGlides(std::vector<Segment> &segments) {
    const size_t count = segments.size();
    auto isGlide = [&](size_t k) { return segments[k].kind == SegmentKind::glide; };
    if (isGlide(0) && (count == 1 || isConsonant(segments, 1)))
        segments[0].kind = SegmentKind::vowel;
    if (count < 2)
        return;
    // A glide after a consonant and before another one, or at the end, is the only possible
    // nucleus there: the u of "lunes", the i of "casi".
    for (size_t k = 1; k < count; ++k) {
        if (!isGlide(k) || !isConsonant(segments, k - 1))
            continue;
        if (k == count - 1 || isConsonant(segments, k + 1))
            segments[k].kind = SegmentKind::vowel;
    }
    // After l, r or ɾ, a glide before a vowel becomes a vowel if that consonant starts the word,
    // follows another consonant or is the trill: "cliente" gives kli-en-te. In "diario" the ɾ
    // follows a vowel, so its i stays a glide.
    for (size_t k = 1; k + 1 < count; ++k) {
        if (!isGlide(k) || segments[k + 1].kind != SegmentKind::vowel)
            continue;
        const std::u32string &before = segments[k - 1].phone;
        if (before != U"l" && before != U"r" && before != U"ɾ")
            continue;
        if (k == 1 || isConsonant(segments, k - 2) || before == U"r")
            segments[k].kind = SegmentKind::vowel;
    }
    // Of two glides in a row the second becomes the vowel: "ruido" ends up with u as glide and i
    // as vowel, in one nucleus.
    for (size_t k = 1; k < count; ++k)
        if (isGlide(k) && isGlide(k - 1))
            segments[k].kind = SegmentKind::vowel;
}

// Collects runs of vowels and glides between consonants, with at most one vowel in a group. A
// second vowel opens a new group, so "leer" has two nuclei, and a glide between two vowels stays
// with the first: "paranoia" ends in [o i][a].
std::vector<std::vector<size_t>> nucleiOf(const std::vector<Segment> &segments) {
    std::vector<std::vector<size_t>> nuclei;
    bool building = false;
    bool holdsVowel = false;
    for (size_t k = 0; k < segments.size(); ++k) {
        const SegmentKind kind = segments[k].kind;
        if (kind == SegmentKind::consonant) {
            building = false;
            continue;
        }
        if (!building || (kind == SegmentKind::vowel && holdsVowel)) {
            nuclei.emplace_back();
            building = true;
            holdsVowel = false;
        }
        nuclei.back().push_back(k);
        holdsVowel = holdsVowel || kind == SegmentKind::vowel;
    }
    return nuclei;
}

// Walks the phones once, choosing the variant from the phone written before and the phone to come.
// Stress marks are copied and are invisible as neighbours. With firstPhoneOnly, everything after
// the first real phone is copied unchanged.
std::u32string applyAllophonesScalars(std::u32string_view p, std::optional<char32_t> previous, bool firstPhoneOnly) {
    std::u32string out;
    std::optional<char32_t> prev = previous;
    bool handledOne = false;
    for (size_t i = 0; i < p.size(); ++i) {
        const char32_t m = p[i];
        if (isStressMark(m)) {
            out += m;
            continue;
        }
        if (firstPhoneOnly && handledOne) {
            out += m;
            continue;
        }
        std::optional<char32_t> next;
        for (size_t j = i + 1; j < p.size(); ++j)
            if (!isStressMark(p[j])) {
                next = p[j];
                break;
            }
        // Softening needs a preceding phone that is not a nasal. After a pause there is none, so
        // "dedo" at the start of a sentence keeps its first d and softens the second: dˈeðo.
        const bool soft = prev && !contains(nasals, *prev);
        auto isNext = [&](std::u32string_view set) { return next && contains(set, *next); };
        std::u32string written(1, m);
        switch (m) {
        // Unlike d and ɡ below, b needs no following phone, so it softens at the end of a word
        // too.
        case U'b':
            written = soft && next != U't' ? U"β" : U"b";
            break;
        case U'd':
        // Softens before a vowel or one of ɾ, l, w, j and r. A word-final d stays plain here;
        // assimilateBoundary() may still change it once the next word is known.
        case U'ɡ': {
            const char32_t lenis = m == U'd' ? U'ð' : U'ɣ';
            bool lenited = false;
            if (!next)
                lenited = false;
            else if (isNext(vocalicPhones))
                lenited = soft;
            else
                lenited = soft && isNext(U"ɾlwjr");
            if (lenited)
                written = std::u32string(1, lenis);
            break;
        }
        // The nasal takes the place of the consonant after it. The b in "inbjˈeɾno" then sees m
        // before it, still a nasal, and stays hard: imbjˈeɾno.
        case U'n':
            if (isNext(U"bpf"))
                written = U"m";
            else if (isNext(U"ɡx"))
                written = U"ŋ";
            break;
        case U'p':
            if (next == U't')
                written = U"pː";
            break;
        default:
            break;
        }
        out += written;
        // Later phones see what was written, not what was read.
        prev = written.back();
        handledOne = true;
    }
    return out;
}

std::string wordPhonemes(const std::string &lower, Stress stress);

Stress stressOf(const std::string &lower) {
    if (unstressedWords().count(lower))
        return Stress::none;
    if (secondaryWords().count(lower))
        return Stress::secondary;
    return Stress::primary;
}

enum class ItemKind { word, acronym, punctuation };

// For words and acronyms the text is lower case; for punctuation it is the token as it stood. The
// stress matters for the word kind alone.
struct Item {
    ItemKind kind;
    std::string text;
    Stress stress;
};

// Composing comes first because the letter tables and switches compare single code points, and an
// accent stored apart from its vowel would match none of them. An apostrophe becomes a blank and
// so separates two words.
std::string normalizedInput(std::string_view input) {
    const std::u32string scalars = text::unicodeScalars(text::canonicallyComposed(input));
    std::u32string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars) {
        if (c == U'«')
            out += U'\u201C';
        else if (c == U'»')
            out += U'\u201D';
        else if (c == U'\'')
            out += U' ';
        else
            out += c;
    }
    return text::utf8FromScalars(out);
}

std::vector<Item> itemsOf(const std::vector<Token> &tokens) {
    std::vector<Item> items;
    items.reserve(tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token &token = tokens[i];
        if (!token.isWord) {
            items.push_back({ItemKind::punctuation, token.text, Stress::primary});
            continue;
        }
        std::string lower = text::lowercased(token.text);
        Stress stress = stressOf(lower);
        // The end of the text counts as a full stop, so a final function word is handled like one
        // before a pause. Both branches yield a temporary string, whose life the reference
        // extends.
        const std::string &following = i + 1 < tokens.size() ? tokens[i + 1].text : std::string(".");
        // A function word before a pause gets full stress. That also opens the lexicon to it,
        // since phonemize() looks up primary words only.
        if (stress != Stress::primary && pauseMarks().count(following))
            stress = Stress::primary;
        // Needs the token in its original case; the lower-cased copy would not pass as an acronym.
        const ItemKind kind = isAcronym(token.text) ? ItemKind::acronym : ItemKind::word;
        items.push_back({kind, std::move(lower), stress});
    }
    return items;
}

// Rewrites the end of the previous word for the first phone of the next one (n+p -> m, n+g -> ŋ,
// d+vowel -> ð).
void assimilateBoundary(std::string &previousPiece, char32_t first) {
    std::u32string scalars = text::unicodeScalars(previousPiece);
    if (scalars.empty())
        return;
    // The allophone step saw no phone after the end of this word, so a final n or d was not
    // adapted there to what follows. The swap keeps a nasal a nasal and d a non-nasal, so the
    // softening already chosen for the next word still holds.
    const char32_t last = scalars.back();
    char32_t replacement = 0;
    if (last == U'n' && (first == U'p' || first == U'b'))
        replacement = U'm';
    else if (last == U'n' && (first == U'ɡ' || first == U'x'))
        replacement = U'ŋ';
    else if (last == U'd' && contains(U"aeiou", first))
        replacement = U'ð';
    if (replacement == 0)
        return;
    scalars.back() = replacement;
    previousPiece = text::utf8FromScalars(scalars);
}

} // namespace

char32_t stripAccent(char32_t letter) {
    switch (letter) {
    case U'á':
        return U'a';
    case U'é':
        return U'e';
    case U'í':
        return U'i';
    case U'ó':
        return U'o';
    case U'ú':
    case U'ü':
        return U'u';
    default:
        return letter;
    }
}

// Letters of the Spanish alphabet keep their accents, because the accent later decides the stress.
// Another character is decomposed and loses its diacritics, so ê becomes e; if anything outside
// the alphabet remains, the whole character is dropped.
std::u32string foldForeign(std::string_view lowerWord) {
    std::u32string out;
    for (const std::string &character : text::characters(lowerWord)) {
        const std::u32string scalars = text::unicodeScalars(character);
        if (scalars.size() == 1 && contains(spanishLetters, scalars[0])) {
            out += scalars[0];
            continue;
        }
        std::u32string kept;
        for (char32_t c : text::unicodeScalars(text::canonicallyDecomposed(character)))
            if (!text::isDiacritic(c))
                kept += c;
        const bool allSpanish =
            std::all_of(kept.begin(), kept.end(), [](char32_t c) { return contains(spanishLetters, c); });
        if (!kept.empty() && allSpanish)
            out += kept;
    }
    return out;
}

// Expects the lower-case letters that foldForeign() returns. Most letters give one segment;
// digraphs such as ch, ll and rr consume two letters for one segment, and x gives two.
std::vector<Segment> segment(const std::u32string &letters) {
    std::vector<Segment> segments;
    auto add = [&](std::u32string phone, SegmentKind kind = SegmentKind::consonant, bool accented = false) {
        segments.push_back({std::move(phone), kind, accented});
    };
    const size_t n = letters.size();
    for (size_t i = 0; i < n; ++i) {
        const char32_t letter = letters[i];
        const bool isLast = i + 1 == n;
        // Zero at the end of the word matches no letter, so the digraph tests below need no check
        // of their own.
        const char32_t next = isLast ? 0 : letters[i + 1];
        const bool nextIsFront = !isLast && contains(frontVowelLetters, next);
        switch (letter) {
        case U'a':
        case U'e':
        case U'o':
            add(std::u32string(1, letter), SegmentKind::vowel);
            break;
        case U'á':
        case U'é':
        case U'ó':
        case U'í':
        case U'ú':
            add(std::u32string(1, stripAccent(letter)), SegmentKind::vowel, true);
            break;
        // These start as glides; promoteGlides() makes them vowels where the neighbours require
        // it. An accented í or ú is a vowel from the start, so it cannot merge into a glide.
        case U'i':
        case U'u':
        case U'ü':
            add(std::u32string(1, stripAccent(letter)), SegmentKind::glide);
            break;
        // Before a vowel y is a consonant. At the end after u, as in "muy", the u becomes the
        // vowel and y a closing j. Otherwise it behaves like the letter i, as in "rey".
        case U'y':
            if (!isLast && contains(vowelLetters, next)) {
                add(U"ʝ");
            } else if (isLast && !segments.empty() && segments.back().phone == U"u") {
                segments.back().kind = SegmentKind::vowel;
                add(U"j");
            } else {
                add(U"i", SegmentKind::glide);
            }
            break;
        case U'c':
            if (next == U'h') {
                add(U"ʧ");
                ++i;
            } else {
                add(nextIsFront ? U"θ" : U"k");
            }
            break;
        case U'q':
            add(U"k");
            if (next == U'u')
                ++i;
            break;
        case U'g':
            // A final ng becomes one phone by rewriting the n already stored, so no segment is
            // added for the g.
            if (isLast && !segments.empty() && segments.back().phone == U"n") {
                segments.back().phone = U"ŋ";
            } else if (nextIsFront) {
                // In gue and gui the u is skipped as silent. A ü is not equal to u, so "pingüino"
                // keeps its glide.
                add(U"x");
            } else if (next == U'u' && i + 2 < n && contains(frontVowelLetters, letters[i + 2])) {
                add(U"ɡ");
                ++i;
            } else {
                add(U"ɡ");
            }
            break;
        case U'j':
            add(U"x");
            break;
        // Silent at either end of the word. Inside, it leaves a consonant without a phone, which
        // prints nothing but keeps the vowels around it in separate nuclei.
        case U'h':
            if (i != 0 && !isLast)
                add(U"");
            break;
        case U'l':
            if (next == U'l') {
                add(U"ʎ");
                ++i;
            } else {
                add(U"l");
            }
            break;
        // The trill is written for rr, at the start of the word and after n, l or s; elsewhere r
        // is a tap. The stored phone is tested, not the letter.
        case U'r':
            if (next == U'r') {
                add(U"r");
                ++i;
            } else if (i == 0 ||
                       (!segments.empty() && (segments.back().phone == U"n" || segments.back().phone == U"l" ||
                                              segments.back().phone == U"s"))) {
                add(U"r");
            } else {
                add(U"ɾ");
            }
            break;
        case U'ñ':
            add(U"ɲ");
            break;
        case U'v':
            add(U"b");
            break;
        case U'z':
            add(U"θ");
            break;
        // Two segments, so that the syllable break can fall between them: "taxi" divides into
        // tak-si.
        case U'x':
            add(U"k");
            add(U"s");
            break;
        default:
            add(std::u32string(1, letter));
            break;
        }
    }
    return segments;
}

// Builds one syllable per nucleus and shares out the consonants between neighbours. Segment kinds
// may change here, so the same list has to be passed on to stressedSyllable() and nucleus().
std::optional<std::vector<Syllable>> syllabify(std::vector<Segment> &segments) {
    if (segments.empty())
        return std::nullopt;
    promoteGlides(segments);
    const std::vector<std::vector<size_t>> nuclei = nucleiOf(segments);
    if (nuclei.empty())
        return std::nullopt;
    std::vector<Syllable> syllables;
    size_t consonantStart = 0;
    for (const std::vector<size_t> &nucleusIndices : nuclei) {
        std::vector<size_t> between;
        for (size_t k = consonantStart; k < nucleusIndices.front(); ++k)
            between.push_back(k);
        Syllable syllable;
        syllable.nucleus = nucleusIndices;
        // The first syllable takes all leading consonants, and a single consonant between two
        // nuclei opens the later syllable.
        if (syllables.empty() || between.size() < 2) {
            syllable.onset = between;
        } else {
            // With two or more consonants, the last two open the syllable if they form a known
            // cluster, otherwise just the last; the rest close the previous syllable. "hombre" has
            // m, b, ɾ and gives om-bɾe; "instante" has n, s, t and gives ins-tan-te.
            const size_t c = between.size();
            const std::u32string lastTwo = segments[between[c - 2]].phone + segments[between[c - 1]].phone;
            const size_t onsetSize = onsetClusters().count(lastTwo) ? 2 : 1;
            syllables.back().coda.assign(between.begin(), between.end() - static_cast<std::ptrdiff_t>(onsetSize));
            syllable.onset.assign(between.end() - static_cast<std::ptrdiff_t>(onsetSize), between.end());
        }
        syllables.push_back(std::move(syllable));
        consonantStart = nucleusIndices.back() + 1;
    }
    // Consonants after the last nucleus close the last syllable, which exists because nuclei is
    // not empty.
    for (size_t k = consonantStart; k < segments.size(); ++k)
        syllables.back().coda.push_back(k);
    return syllables;
}

// A written accent wins. Without one, words ending in a plain vowel, n or s are stressed on the
// last syllable but one, others on the last: "casas" gives index 0, "ciudad" index 1. A final y is
// not in the set, so "estoy" is stressed at the end.
size_t stressedSyllable(std::string_view word, const std::vector<Segment> &segments,
                        const std::vector<Syllable> &syllables) {
    if (syllables.empty())
        return 0;
    for (size_t j = 0; j < syllables.size(); ++j)
        for (size_t index : syllables[j].nucleus)
            if (segments[index].accented)
                return j;
    if (syllables.size() == 1)
        return 0;
    const std::u32string scalars = text::unicodeScalars(word);
    // The return for one syllable above keeps this subtraction from wrapping.
    if (!scalars.empty() && contains(U"aeiouns", scalars.back()))
        return syllables.size() - 2;
    return syllables.size() - 1;
}

std::pair<std::u32string, std::u32string> nucleus(const Syllable &syllable, const std::vector<Segment> &segments) {
    std::vector<std::u32string> texts;
    for (size_t index : syllable.nucleus) {
        const Segment &s = segments[index];
        if (s.kind == SegmentKind::glide)
            texts.push_back(s.phone == U"i" ? U"j" : U"w");
        else
            texts.push_back(s.phone);
    }
    auto joined = [&](size_t from, size_t to) {
        std::u32string out;
        for (size_t k = from; k < to; ++k)
            out += texts[k];
        return out;
    };
    const size_t count = syllable.nucleus.size();
    // A closing vowel and glide found in the table become one unit behind the mark. In "buey" the
    // nucleus u, e, i gives "w" before the mark and "A" after it.
    if (count >= 2) {
        const Segment &last = segments[syllable.nucleus[count - 1]];
        const Segment &before = segments[syllable.nucleus[count - 2]];
        if (last.kind == SegmentKind::glide && before.kind == SegmentKind::vowel) {
            const auto found = fallingDiphthongs().find(before.phone + last.phone);
            if (found != fallingDiphthongs().end())
                return {joined(0, count - 2), found->second};
        }
    }
    // Otherwise the split falls before the first vowel: "tiene" gives "j" and "e". Without a vowel
    // the last symbol goes behind the mark, and an empty nucleus gives two empty strings.
    size_t k = count == 0 ? 0 : count - 1;
    for (size_t i = 0; i < count; ++i)
        if (segments[syllable.nucleus[i]].kind == SegmentKind::vowel) {
            k = i;
            break;
        }
    return {joined(0, k), joined(k, count)};
}

// Composes and lower-cases first, since the rules compare lower-case single code points.
std::string phonemizeWord(std::string_view word, Stress stress) {
    return wordPhonemes(text::lowercased(text::canonicallyComposed(word)), stress);
}

namespace {

// Runs the spelling rules for one word. The mark is written directly before the vowel, after the
// onset and any leading glide, so "tiene" becomes tjˈene.
std::string wordPhonemes(const std::string &w, Stress stress) {
    constexpr std::string_view adverbEnding = "mente";
    // Adverbs in -mente have two primary stresses: the stem is transcribed as a word of its own
    // and a fixed ending is added, so "lentamente" gives lˈɛntamˈente. Seven letters leave a stem
    // of at least two.
    if (stress == Stress::primary && w.size() > adverbEnding.size() && w.ends_with(adverbEnding) &&
        text::unicodeScalars(w).size() >= 7)
        return wordPhonemes(w.substr(0, w.size() - adverbEnding.size()), Stress::primary) + "mˈente";

    std::vector<Segment> segments = segment(foldForeign(w));
    const std::optional<std::vector<Syllable>> syllables = syllabify(segments);
    std::u32string out;
    // A word without a nucleus, such as "sr", is written as its bare consonants with no mark; one
    // with no usable letters gives an empty string.
    if (!syllables) {
        for (const Segment &s : segments)
            out += s.phone;
        return text::utf8FromScalars(out);
    }
    const size_t stressed = stressedSyllable(w, segments, *syllables);
    for (size_t j = 0; j < syllables->size(); ++j) {
        const Syllable &syllable = (*syllables)[j];
        auto [pre, rest] = nucleus(syllable, segments);
        std::u32string mark;
        if (j == stressed) {
            if (stress == Stress::primary) {
                mark = U"ˈ";
                // A stressed e opens to ɛ when n closes its syllable and another consonant comes
                // after: "lento" changes, while "bien", ending in the n, keeps e.
                const bool closedByN = !syllable.coda.empty() && segments[syllable.coda[0]].phone == U"n";
                const bool onsetFollows = j + 1 < syllables->size() && !(*syllables)[j + 1].onset.empty();
                if (rest == U"e" && closedByN && (syllable.coda.size() >= 2 || onsetFollows))
                    rest = U"ɛ";
            } else if (stress == Stress::secondary) {
                mark = U"ˌ";
            }
        } else if (stress == Stress::primary && j + 1 < stressed && j % 2 == 0) {
            // Counting from zero, even syllables at least two places before the stress get the
            // secondary mark: "presidente" is stressed on index 2, so index 0 is marked, giving
            // pɾˌesidˈɛnte.
            mark = U"ˌ";
        }
        out += phonesOf(segments, syllable.onset) + pre + mark + rest + phonesOf(segments, syllable.coda);
    }
    return text::utf8FromScalars(out);
}

} // namespace

std::string applyAllophones(std::string_view phonemes, std::optional<char32_t> previous, bool firstPhoneOnly) {
    return text::utf8FromScalars(applyAllophonesScalars(text::unicodeScalars(phonemes), previous, firstPhoneOnly));
}

// Runs of letters become words and other characters one-character punctuation tokens. Blanks,
// digits and underscores end a word and leave no token.
std::vector<Token> tokenize(std::string_view input) {
    std::vector<Token> tokens;
    std::string current;
    auto endWord = [&] {
        if (!current.empty())
            tokens.push_back({std::move(current), true});
        current.clear();
    };
    for (const std::string &character : text::characters(input)) {
        if (text::isLetterCharacter(character)) {
            current += character;
            continue;
        }
        endWord();
        if (text::isWhitespace(character) || text::isNumberCharacter(character) || character == "_")
            continue;
        tokens.push_back({character, false});
    }
    endWord();
    return tokens;
}

// Accepts upper-case words that have to be read letter by letter: two to five letters without a
// vowel or y, or a single consonant. "DVD" passes; "ONU" is read as a word.
bool isAcronym(std::string_view word) {
    const std::string lower = text::lowercased(word);
    // The second test rejects text without case, where upper and lower forms are equal.
    if (text::uppercased(word) != word || lower == word)
        return false;
    const std::vector<std::string> characters = text::characters(lower);
    for (const std::string &character : characters)
        if (!letterNames().count(character))
            return false;
    // A lone vowel or y stays an ordinary word, since "a", "o" and "y" are words in Spanish.
    if (characters.size() == 1)
        return std::string_view("aeiouy").find(characters[0]) == std::string_view::npos;
    if (characters.size() > 5)
        return false;
    for (const std::string &character : characters) {
        const std::u32string scalars = text::unicodeScalars(character);
        if (scalars.size() == 1 && (contains(vowelLetters, scalars[0]) || scalars[0] == U'y'))
            return false;
    }
    return true;
}

// Letters without a name are skipped. Stress is passed in directly, so the name "de" is stressed
// here although the word "de" is not.
std::string spell(std::string_view word) {
    std::vector<std::string> names;
    for (const std::string &character : text::characters(text::lowercased(word))) {
        const auto found = letterNames().find(character);
        if (found != letterNames().end())
            names.push_back(phonemizeWord(found->second, Stress::primary));
    }
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string name = names[i];
        if (i + 1 < names.size()) {
            // Primary marks become secondary in all names but the last: "dvd" gives dˌeˌubedˈe.
            for (size_t at = name.find("ˈ"); at != std::string::npos; at = name.find("ˈ", at))
                name.replace(at, std::string_view("ˈ").size(), "ˌ");
        }
        out += name;
    }
    return out;
}

std::string join(const std::vector<Piece> &pieces) {
    std::string out;
    for (const auto &[isWord, piece] : pieces) {
        if (isWord) {
            out += piece + ' ';
        } else if (attachLeft().count(piece)) {
            // Removes the blank left by the previous piece, so the mark touches the word before
            // it.
            while (!out.empty() && out.back() == ' ')
                out.pop_back();
            out += piece + ' ';
        } else if (attachRight().count(piece)) {
            out += piece;
        } else {
            out += piece + ' ';
        }
    }
    return text::trimmedBlanksAndLineEnds(out);
}

std::string phonemize(std::string_view input, const KokoroAneLexicon &lexicon) {
    const std::vector<Item> items = itemsOf(tokenize(normalizedInput(input)));
    std::vector<Piece> pieces;
    char32_t previous = 0; // none at the start and after a pause
    for (const Item &item : items) {
        if (item.kind == ItemKind::punctuation) {
            pieces.emplace_back(false, item.text);
            // Other marks, such as ¿, keep the previous phone. The next word can then still soften
            // its first consonant, but the word before the mark is not rewritten, because the last
            // piece is no longer a word.
            if (pauseMarks().count(item.text))
                previous = 0;
            continue;
        }
        std::string phones;
        // A lexicon entry is taken as written, apart from its first phone, which adapts to the
        // word before.
        bool firstPhoneOnly = false;
        std::optional<std::string> entry;
        if (item.kind == ItemKind::acronym)
            phones = spell(item.text);
        else if (item.stress == Stress::primary && (entry = lexicon.lookup(item.text)))
            phones = *entry, firstPhoneOnly = true;
        else
            phones = item.text == "y" ? std::string("i") : phonemizeWord(item.text, item.stress);
        const std::u32string q = applyAllophonesScalars(
            text::unicodeScalars(phones), previous ? std::optional(previous) : std::nullopt, firstPhoneOnly);
        // Boundary phones are taken without marks: a word such as ˈube begins with a mark, which
        // would hide the vowel that matters to its neighbour.
        const std::u32string bare = withoutStressMarks(q);
        if (previous != 0 && !pieces.empty() && pieces.back().first && !bare.empty())
            assimilateBoundary(pieces.back().second, bare.front());
        // A word without phones still adds an empty piece but leaves the previous phone as it was;
        // assimilateBoundary() ignores such a piece.
        pieces.emplace_back(true, text::utf8FromScalars(q));
        if (!bare.empty())
            previous = bare.back();
    }
    return join(pieces);
}

} // namespace sonvale::SpanishG2P
