#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace sonvale {

// The LuxTTS English grapheme-to-phoneme converter: a pronunciation lexicon with positional forms and
// auxiliary tables (multi-word phrases, homographs, flag words, letter names), loaded once and read-only
// afterwards, so one converter may serve any number of threads. It has no letter-to-sound rules: words
// the lexicon lacks are built from lexicon parts or spelled.
class LuxTtsG2p {
public:
    static constexpr const char *lexiconResourceName = "luxtts_en_us_lexicon.tsv";
    static constexpr const char *lexiconResourceExtension = "zz";
    static constexpr const char *auxResourceName = "luxtts_en_us_g2p_aux";
    static constexpr const char *auxResourceExtension = "json";

    // One lexicon entry: the default form and the forms for special positions.
    struct Row {
        std::string mid;
        std::optional<std::string> final;
        std::optional<std::string> unstr;
        std::optional<std::string> vowel;
        std::optional<std::string> pause;
        std::optional<std::string> start;
        std::optional<std::string> rvar;
    };

    struct PhraseEntry {
        std::optional<std::string> mid;
        std::optional<std::string> midcap;
        std::optional<std::string> final;
        std::optional<std::string> vowel;
        std::optional<std::string> start;
        std::optional<std::string> startcap;
        std::optional<std::string> rvar;
        // Usable at the clause start through its start forms only when it also ends the clause.
        bool atEndOnly = false;
        std::vector<std::string> flagWords;
    };

    // One word-like unit of a clause.
    struct Item {
        enum class Kind { word, hyph, literal };
        Kind kind = Kind::word;
        std::string text;               // the word, or the ready pronunciation of a literal
        std::vector<std::string> parts; // a hyphenated compound's parts, without the hyphens

        static Item word(std::string text) { return {Kind::word, std::move(text), {}}; }
        static Item hyph(std::vector<std::string> parts) { return {Kind::hyph, {}, std::move(parts)}; }
        static Item literal(std::string pronunciation) { return {Kind::literal, std::move(pronunciation), {}}; }
    };

    // A token of the input; offsets count Unicode scalars, `end` exclusive.
    struct RawToken {
        std::string text;
        std::size_t start = 0;
        std::size_t end = 0;
    };

    // The reading windows that choose a homograph's reading from the words before it.
    struct Counters {
        int verbWindow = 0;
        int verbsWindow = 0;
        int nounWindow = 0;
        int pastWindow = 0;

        std::optional<std::string> homographKey(std::string_view token) const;
    };

    // The two files of the package's resource folder; throws LuxTtsError::tokenizerFailed
    // "bundled G2P resources missing" when either is absent.
    LuxTtsG2p();
    LuxTtsG2p(const std::filesystem::path &lexiconFile, const std::filesystem::path &auxFile);

    // Normalizes the text, then phonemizes it.
    std::string phonemize(std::string_view text) const;
    // The phoneme string of normalized text: clause marks after their clause, one blank after "," ";"
    // ":", none after "." "!" "?", dashes as ";", no blank at either end.
    std::string phonemizeNormalized(std::string_view text) const;
    static std::vector<RawToken> rawTokens(std::string_view text);

    // One pronunciation per unit of the clause (a phrase covers several items), empty where a unit
    // yields nothing.
    std::vector<std::string> phonemizeClause(const std::vector<Item> &items, bool clauseInitial,
                                             const std::vector<bool> &breakBefore) const;

    // The row of a word as written, else of its lower case; "’" reads as "'".
    const Row *lookup(std::string_view word) const;

    std::string oovPron(std::string_view word) const;
    std::string spellLetters(std::string_view word) const;
    static std::string letterNameWithStress(std::string_view name, std::string_view mark);
    static std::string suffixS(std::string_view pronunciation);
    static std::vector<std::string> camelParts(std::string_view word);

    // The form under which a word is looked up in the flag sets.
    static std::optional<std::string> flagWord(std::string_view word);
    // The first character of a pronunciation that is not a stress mark.
    static std::optional<std::string> firstPhone(std::string_view pronunciation);

    std::string selectPhrase(const PhraseEntry &entry, const std::vector<std::string> &tokens, bool atEnd, bool atStart,
                             const std::optional<std::string> &nextFirstPhone, bool nextIsBreak) const;
    std::string selectHyph(const std::vector<std::string> &parts, const std::optional<std::string> &flag, bool atEnd,
                           bool atStart, const std::optional<std::string> &nextFirstPhone, bool nextIsBreak,
                           bool stressedAfter) const;

    const std::unordered_map<std::string, Row> &entries() const noexcept { return entries_; }
    const std::unordered_map<std::string, PhraseEntry> &phrases() const noexcept { return phrases_; }
    std::size_t maxPhraseLength() const noexcept { return maxPhraseLength_; }
    const std::unordered_set<std::string> &pauseWords() const noexcept { return pauseWords_; }
    const std::unordered_set<std::string> &allcapsWords() const noexcept { return allcapsWords_; }

private:
    // Context of one row-form choice.
    struct Position {
        bool atEnd = false;
        bool atStart = false;
        const std::optional<std::string> *next = nullptr;
        bool nextIsBreak = false;
        bool stressedAfter = false;
    };

    void loadLexicon(const std::filesystem::path &file);
    void loadAux(const std::filesystem::path &file);
    // Row form by position; `tookWeakForm` tells whether the weak path was taken.
    static std::string rowForm(const Row &row, const Position &position, bool startAllowed, bool *tookWeakForm);
    bool spellsAsLetters(std::string_view word) const;
    void applyFlagWord(Counters &counters, std::string_view word) const;

    std::unordered_map<std::string, Row> entries_;
    std::unordered_map<std::string, PhraseEntry> phrases_;
    std::size_t maxPhraseLength_ = 1;
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> homographs_;
    std::unordered_set<std::string> verbf_;
    std::unordered_set<std::string> verbsf_;
    std::unordered_set<std::string> nounf_;
    std::unordered_set<std::string> pastf_;
    std::unordered_set<std::string> verbextend_;
    std::unordered_set<std::string> pauseWords_;
    std::unordered_set<std::string> allcapsWords_;
    std::unordered_map<std::string, std::string> letters_;
};

} // namespace sonvale
