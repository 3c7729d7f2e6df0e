#pragma once

#include "platform/core/CancellationToken.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

// Prepares English text for grapheme-to-phoneme conversion so that the phonemizers see only words: roman
// list markers ("(iv)", "II." at a line start) are spelled first; then the English grammars of dictel
// rewrite the text; only when they change nothing do seven rewrites spell the numeric forms that are
// left (times with a.m./p.m., decades, decimals, ordinals, leading zeros, years, cardinals); last, digits
// that touch letters and the signs beside numbers are spelled, so no digit is left. Never fails;
// no state beyond patterns compiled once; every member may be used from any thread.
class EnglishTextNormalizer {
public:
    // The grammar stage: the rewritten text, or none when the grammars cannot answer.
    using GrammarNormalizer = std::optional<std::string> (*)(const std::string &text);
    // A group list: index 0 the whole match, index n group n, "" for a group that took no part.
    using Groups = std::vector<std::string>;

    EnglishTextNormalizer() = delete;

    static std::string normalizeForFrontend(std::string_view text);
    // The same with another grammar stage in place of dictel's English grammars.
    static std::string normalizeForFrontend(std::string_view text, GrammarNormalizer grammar);

    // The same a piece at a time (FrontendPieces::split at FrontendPieces::targetBytes()), so that a long
    // text can be cancelled between pieces (CancellationError before each one): `onPiece` gets each
    // piece's normalized form, in order. The pieces read as the whole text does: what a rule decides from
    // the whole text (which roman numerals are list markers, whether the grammars can read it) is decided
    // once, before the cut, and each piece gets only the stages that read it sentence by sentence.
    static void normalizeForFrontendInPieces(std::string_view text, const platform::CancellationToken &cancellation,
                                             const std::function<void(const std::string &normalized)> &onPiece);

    // dictel's English grammars (`nemo_tn_fst` with "en"); none for NULL, and for a text holding a NUL
    // character, which the library would cut short.
    static std::optional<std::string> englishGrammar(const std::string &text);

    // Stage 1: the roman-numeral enumerators spelled; a lone numeral only when it is self-evident.
    static std::string spellRomanEnumerators(std::string_view text);
    // The enumerator candidates of a text that are numerals from 1 to 39.
    static std::vector<std::string> romanEnumeratorMatches(std::string_view text);
    // Whether a lone numeral reads as a number without the support of a second one: lower-case only,
    // "i", or two characters or more that are not all "x".
    static bool isSelfEvidentEnumerator(std::string_view token);
    // The value of the units part of a numeral ("" 0, "I" 1 ... "IX" 9), or none.
    static std::optional<int> romanUnits(std::string_view units);

    // Stage 3: the fallback rewrites, in order.
    static std::string spellNumericForms(std::string_view text);
    static std::optional<std::string> spellMeridiemTime(const Groups &groups);
    static std::optional<std::string> spellDecade(const Groups &groups);
    static std::optional<std::string> spellDecimal(const Groups &groups);
    static std::optional<std::string> spellOrdinal(const Groups &groups);
    static std::optional<std::string> spellLeadingZeros(const Groups &groups);
    static std::optional<std::string> spellYear(const Groups &groups);
    static std::optional<std::string> spellCardinal(const Groups &groups);
    static std::string pluralizeLastWord(std::string_view text);

    // Before the grammars: "5-10%" and "20-25°C" become ranges ("5 to 10%").
    static std::string readSignedRanges(std::string_view text);
    // Last: what no earlier stage read, so that no digit and no %, ‰ or ° reaches a phonemizer: dotted
    // numbers ("2.0.1"), words in which digits touch letters ("4B", "mp3", "H2O"), any digit run, and the
    // signs beside numbers.
    static std::string spellWhatIsLeft(std::string_view text);
    static std::optional<std::string> spellDottedNumber(const Groups &groups);
    static std::optional<std::string> spellLettersAndDigits(const Groups &groups);
    // A run of digits: one or two (without a leading zero) as a number, longer ones digit by digit.
    static std::optional<std::string> spellDigitRun(const Groups &groups);
    // A letter run beside digits: short capitals and vowelless runs as letter names, others as written.
    static std::string lettersAsSpoken(std::string_view letters);

    // True when any character has a Unicode numeric type, not only 0 to 9.
    static bool containsDigit(std::string_view text);
};

} // namespace sonvale
