#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonvale {

class KokoroAneLexicon;

// The Spanish front end of the Kokoro engine: normalized Spanish text (numbers already spelled out) to
// one phoneme string. Words come from the lexicon when it has them and they carry primary stress; all
// others are transcribed by spelling rules. Pure functions over constant tables; never fails.
namespace SpanishG2P {

enum class Stress { primary, secondary, none };
enum class SegmentKind { consonant, vowel, glide };

struct Token {
    std::string text;
    bool isWord = false;
};

struct Segment {
    std::u32string phone; // may be empty (a silent "h" between vowels)
    SegmentKind kind = SegmentKind::consonant;
    bool accented = false;
};

// Indices into the word's segment list.
struct Syllable {
    std::vector<size_t> onset;
    std::vector<size_t> nucleus;
    std::vector<size_t> coda;
};

using Piece = std::pair<bool, std::string>; // (isWord, text)

// ---- Sentence level
std::string phonemize(std::string_view text, const KokoroAneLexicon &lexicon);
std::vector<Token> tokenize(std::string_view text);
bool isAcronym(std::string_view word);
// The phonemes of the word's letter names, the last name carrying the primary stress.
std::string spell(std::string_view word);
std::string join(const std::vector<Piece> &pieces);

// ---- Word level
std::string phonemizeWord(std::string_view word, Stress stress);
// The lower-case word reduced to Spanish letters (foreign accents removed, other letters dropped).
std::u32string foldForeign(std::string_view lowerWord);
char32_t stripAccent(char32_t letter);
std::vector<Segment> segment(const std::u32string &letters);
// May turn glides into vowels; none when the word has no nucleus.
std::optional<std::vector<Syllable>> syllabify(std::vector<Segment> &segments);
size_t stressedSyllable(std::string_view word, const std::vector<Segment> &segments,
                        const std::vector<Syllable> &syllables);
// The nucleus split around the stress mark: (before the mark, after it).
std::pair<std::u32string, std::u32string> nucleus(const Syllable &syllable, const std::vector<Segment> &segments);
// The context-dependent consonant variants; `previous` is the last phone written before the word.
std::string applyAllophones(std::string_view phonemes, std::optional<char32_t> previous, bool firstPhoneOnly);

} // namespace SpanishG2P
} // namespace sonvale
