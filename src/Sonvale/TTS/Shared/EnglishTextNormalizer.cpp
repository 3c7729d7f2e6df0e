/*
 * Rewrites English text so that numbers, Roman list markers and the signs for percent, per mille
 * and degrees become words for a phonemizer. The text is repaired to valid UTF-8, list markers are
 * spelled over the whole of it, ranges before a sign are opened, and then the grammar runs;
 * pattern rules take up what the grammar left. Each rule pairs a pattern with a transform through
 * apply, and a transform that returns nothing leaves its match for later rules. The piecewise
 * entry runs the same stages, but spells the markers before it splits the text.
 */
#include "Sonvale/TTS/Shared/EnglishTextNormalizer.hpp"

#include "Sonvale/TTS/SSML/SayAsInterpreter.hpp"
#include "Sonvale/TTS/Shared/FrontendPieces.hpp"
#include "Sonvale/TTS/Shared/NemoTextNormalizer.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/Unicode.hpp"
#include "platform/text/UnicodeCategories.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace sonvale {

namespace text = platform::text;

namespace {

using Groups = EnglishTextNormalizer::Groups;

// The lookbehind and lookaheads of the numeric patterns keep digits that touch letters, digits, or a
// point, comma or colon before a digit out of every rewrite: parts of version numbers, grouped numbers
// (1,000) and clock times without a.m. or p.m. stay as written.
struct Patterns {
    text::Regex romanParenthesized{R"((?<!\p{L})\(([ivx]{1,7}|[IVX]{1,7})\)(?![\p{L}0-9]))"};
    // Group 1 is the lead-in (line start with its blanks, or a mark and one blank), group 2 the
    // numeral, group 3 the closing mark. The blank after a point is only looked at, so it stays in
    // the text.
    text::Regex romanEnumerator{R"((^[ \t]*|[;:,.]\s)([ivx]{1,7}|[IVX]{1,7})(\)(?![\p{L}0-9])|\.(?=\s)))",
                                text::Regex::multiline};
    // Splits an upper-case numeral into tens (group 1) and units (group 2), up to XXXIX. It
    // matches the empty string too, so callers check that the value is above 0.
    text::Regex romanForm{R"(^(X{0,3})(IX|IV|V?I{0,3})$)"};
    text::Regex meridiemTime{
        R"((?<![A-Za-z0-9.,:])(1[0-2]|[1-9]):([0-5][0-9])\s*([AaPp])(?:\.[Mm]\.?|[Mm])(?![A-Za-z]))"};
    text::Regex decade{R"((?<![A-Za-z0-9.,:])'?([0-9]{4}|[0-9]{2})s(?![A-Za-z0-9]))"};
    text::Regex decimal{R"((?<![A-Za-z0-9.,:])([0-9]+)\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))"};
    text::Regex ordinal{R"((?<![A-Za-z0-9.,:])([0-9]+)(st|nd|rd|th)(?![A-Za-z]))"};
    text::Regex leadingZero{R"((?<![A-Za-z0-9.,:])(0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))"};
    text::Regex year{R"((?<![A-Za-z0-9.,:])([0-9]{4})(?![A-Za-z0-9])(?![.,:][0-9]))"};
    // The lookaheads also stop a partial match: in "12.5" the 12 is refused because ".5" follows,
    // and shrinking to 1 fails because a digit follows.
    text::Regex cardinal{R"((?<![A-Za-z0-9.,:])([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9]))"};
    // "5-10%", "20-25°C": the range of the sign, read "5 to 10%".
    text::Regex signedRange{
        R"((?<![A-Za-z0-9.,:\-])([0-9]+(?:\.[0-9]+)?)\s*[-\x{2013}]\s*([0-9]+(?:\.[0-9]+)?)(?=\s*(?:%|\x{2030}|\x{00B0})))"};
    // Parts of a version: "2.0.1".
    text::Regex dottedNumber{R"((?<![0-9.])([0-9]+(?:\.[0-9]+){2,})(?![0-9]))"};
    // A word in which digits touch letters: "4B", "mp3", "R2D2", "COVID19".
    text::Regex lettersAndDigits{R"([A-Za-z0-9]*(?:[A-Za-z][0-9]|[0-9][A-Za-z])[A-Za-z0-9]*)"};
    text::Regex digitRun{R"([0-9]+)"};
    text::Regex percent{R"(\s*%)"};
    text::Regex perMille{R"(\s*\x{2030})"};
    text::Regex degrees{R"(\s*\x{00B0}\s*([CF](?![A-Za-z]))?)"};
};

const Patterns &patterns() {
    static const Patterns compiled;
    return compiled;
}

// Index 0 is the whole match. A group that took no part becomes an empty string, so indices stay
// aligned with the pattern and transforms can test them with empty().
Groups groupList(const text::Regex::Match &match) {
    Groups groups;
    groups.reserve(match.groups.size());
    for (const auto &group : match.groups)
        groups.push_back(group.value_or(""));
    return groups;
}

// Rewrites every match of the pattern by the transform's text; a match for which it gives none stays.
// Matches are replaced from the last, so the ranges of earlier ones still refer to the input.
template <typename Transform>
std::string apply(const text::Regex &pattern, const std::string &input, Transform transform) {
    const auto matches = pattern.matches(input);
    if (matches.empty())
        return input;
    std::string buffer = input;
    for (auto match = matches.rbegin(); match != matches.rend(); ++match)
        if (const auto replacement = transform(groupList(*match)))
            buffer.replace(match->begin, match->end - match->begin, *replacement);
    return buffer;
}

std::string interpret(std::string_view content, std::string_view kind) {
    return SayAsInterpreter::interpret(content, kind, std::nullopt);
}

std::string hyphensAsBlanks(std::string words) {
    std::replace(words.begin(), words.end(), '-', ' ');
    return words;
}

// Words for the rewrites: hyphens as blanks, none when a number character is left in them.
std::optional<std::string> digitFree(std::string words) {
    // Returning nothing makes apply keep the match as written, so a reading that still holds
    // digits never replaces the text.
    if (EnglishTextNormalizer::containsDigit(words))
        return std::nullopt;
    return words;
}

// Turns a Roman numeral into cardinal words. Without `force` only a self-evident numeral is read;
// `force` skips that test but not the check of the form, so "iix" is refused either way.
std::optional<std::string> spell(const std::string &token, bool force) {
    if (!force && !EnglishTextNormalizer::isSelfEvidentEnumerator(token))
        return std::nullopt;
    const auto form = patterns().romanForm.firstMatch(text::uppercased(token));
    if (!form)
        return std::nullopt;
    const auto units = EnglishTextNormalizer::romanUnits(form->groups[2].value_or(""));
    if (!units)
        return std::nullopt;
    // "xxiv" splits into XX and IV: 4 + 10 * 2 = 24.
    const int value = *units + 10 * static_cast<int>(form->groups[1].value_or("").size());
    if (value <= 0)
        return std::nullopt;
    return digitFree(hyphensAsBlanks(interpret(std::to_string(value), "cardinal")));
}

std::optional<std::string> unreadableByGrammars(const std::string &) {
    return std::nullopt;
}

// The stages after the list markers: ranges, the grammar stage, the rewrites of what it leaves.
std::string normalizedAfterEnumerators(std::string_view enumerated, EnglishTextNormalizer::GrammarNormalizer grammar) {
    using Normalizer = EnglishTextNormalizer;
    // Numbers the grammar leaves as digits are still spelled, so the phonemizer sees only words.
    const std::string ranged = Normalizer::readSignedRanges(enumerated);
    // No result and a canonically equal one are treated alike: the grammar changed nothing, so the
    // numeric rules read the text. After a real rewrite they run only if digits remain.
    if (const auto rewritten = grammar(ranged); rewritten && !text::canonicallyEqual(*rewritten, ranged))
        return Normalizer::spellWhatIsLeft(
            Normalizer::containsDigit(*rewritten) ? Normalizer::spellNumericForms(*rewritten) : *rewritten);
    return Normalizer::spellWhatIsLeft(Normalizer::spellNumericForms(ranged));
}

// The grammars drop the white space that ends a text. That which ends a piece followed by another is
// inside the whole text, which keeps it: the normalized piece gets it back.
std::string withBlanksThatEnd(std::string normalized, std::string_view piece) {
    if (!normalized.empty() && text::isWhitespace(text::lastCharacter(normalized)))
        return normalized;
    const std::vector<std::string_view> characters = text::characterViews(piece);
    auto blank = characters.rbegin();
    while (blank != characters.rend() && text::isWhitespace(*blank))
        ++blank;
    // The views point into `piece`, so the pointer distance is a byte offset: in "one \n" the last
    // non-blank is "e" at 2, and the tail from 2 + 1 = 3 is added back.
    if (blank != characters.rend())
        normalized += piece.substr(static_cast<std::size_t>(blank->data() - piece.data()) + blank->size());
    return normalized;
}

} // namespace

// The position in `forms` is the value, so the order of its entries matters. The empty form gives
// 0, which lets a numeral of tens alone, such as "XX", pass.
std::optional<int> EnglishTextNormalizer::romanUnits(std::string_view units) {
    static constexpr std::array<std::string_view, 10> forms = {"",  "I",  "II",  "III",  "IV",
                                                               "V", "VI", "VII", "VIII", "IX"};
    const auto found = std::find(forms.begin(), forms.end(), units);
    if (found == forms.end())
        return std::nullopt;
    return static_cast<int>(found - forms.begin());
}

bool EnglishTextNormalizer::containsDigit(std::string_view text) {
    const auto characters = text::characterViews(text);
    return std::any_of(characters.begin(), characters.end(), [](std::string_view c) { return text::isNumber(c); });
}

// Judges a marker that has no second one to back it up: "i", "ii" and "iv" pass, while "v", "x",
// "xx" and anything with a capital do not. Whether the token is a numeral at all is checked in
// spell.
bool EnglishTextNormalizer::isSelfEvidentEnumerator(std::string_view token) {
    if (text::lowercased(token) != token)
        return false;
    if (token == "i")
        return true;
    if (text::characterViews(token).size() < 2)
        return false;
    return token.find_first_not_of('x') != std::string_view::npos;
}

// Lists the well-formed numerals of both patterns, parenthesized ones first, so not in text order.
// None is counted twice: romanEnumerator needs its lead-in right before the numeral, where a
// parenthesized one has its bracket.
std::vector<std::string> EnglishTextNormalizer::romanEnumeratorMatches(std::string_view input) {
    const std::string source(input);
    std::vector<std::string> candidates;
    for (const auto &match : patterns().romanParenthesized.matches(source))
        candidates.push_back(match.groups[1].value_or(""));
    for (const auto &match : patterns().romanEnumerator.matches(source))
        candidates.push_back(match.groups[2].value_or(""));
    std::vector<std::string> numerals;
    for (std::string &candidate : candidates) {
        const auto form = patterns().romanForm.firstMatch(text::uppercased(candidate));
        // An ill-formed candidate such as "iix" must not raise the count, or it would force a lone
        // marker elsewhere to be spelled.
        if (!form)
            continue;
        const auto units = romanUnits(form->groups[2].value_or(""));
        if (units && *units + 10 * static_cast<int>(form->groups[1].value_or("").size()) > 0)
            numerals.push_back(std::move(candidate));
    }
    return numerals;
}

std::string EnglishTextNormalizer::spellRomanEnumerators(std::string_view input) {
    const std::string source(input);
    const std::size_t candidates = romanEnumeratorMatches(source).size();
    if (candidates == 0)
        return source;
    // Two markers vouch for each other: "I." and "II." in one text are both spelled, while "I."
    // alone stays. The count is taken before the first pass removes any marker, so both passes
    // share one answer.
    const bool force = candidates >= 2;
    const std::string parenthesized =
        apply(patterns().romanParenthesized, source, [force](const Groups &groups) -> std::optional<std::string> {
            const auto words = spell(groups[1], force);
            if (!words)
                return std::nullopt;
            return "(" + *words + ")";
        });
    return apply(patterns().romanEnumerator, parenthesized,
                 [force](const Groups &groups) -> std::optional<std::string> {
                     const auto words = spell(groups[2], force);
                     if (!words)
                         return std::nullopt;
                     return groups[1] + *words + groups[3];
                 });
}

std::optional<std::string> EnglishTextNormalizer::englishGrammar(const std::string &text) {
    if (text.find('\0') != std::string::npos)
        return std::nullopt;
    return NemoTextNormalizer::normalize(text, NemoTextNormalizer::Language::english);
}

std::string EnglishTextNormalizer::normalizeForFrontend(std::string_view text) {
    return normalizeForFrontend(text, englishGrammar);
}

std::string EnglishTextNormalizer::normalizeForFrontend(std::string_view input, GrammarNormalizer grammar) {
    // Match offsets refer to valid UTF-8.
    return normalizedAfterEnumerators(spellRomanEnumerators(text::repairedUtf8(input)), grammar);
}

// Calls `onPiece` once per piece, in text order, before the next piece is normalized. Cancellation
// is checked ahead of each piece, so earlier ones may already have been delivered when it throws.
void EnglishTextNormalizer::normalizeForFrontendInPieces(
    std::string_view input, const platform::CancellationToken &cancellation,
    const std::function<void(const std::string &normalized)> &onPiece) {
    // A list marker is read by the whole list ("I." is a number where "II." follows, maybe in a later
    // piece), and the list pattern would take a piece's start for a line start: the markers are spelled
    // here, once, and not again in the pieces.
    const std::string enumerated = spellRomanEnumerators(text::repairedUtf8(input));
    // The grammars cannot read a text that holds a NUL: all of it is then read by the rules, as it is
    // whole, not only the piece with the NUL.
    const GrammarNormalizer grammar =
        enumerated.find('\0') == std::string::npos ? englishGrammar : unreadableByGrammars;
    const std::vector<std::string_view> pieces = FrontendPieces::split(enumerated, FrontendPieces::targetBytes());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        cancellation.throwIfCancelled();
        std::string normalized = normalizedAfterEnumerators(pieces[i], grammar);
        // The last piece does not get its blanks back, because the end of the whole text loses
        // them to the grammar as well.
        onPiece(i + 1 < pieces.size() ? withBlanksThatEnd(std::move(normalized), pieces[i]) : normalized);
    }
}

// The sign is only looked at, so "5-10%" becomes "5 to 10%" and the sign is left for the grammar
// or spellWhatIsLeft. A range with no such sign after it is not touched.
std::string EnglishTextNormalizer::readSignedRanges(std::string_view input) {
    return apply(patterns().signedRange, std::string(input),
                 [](const Groups &groups) -> std::optional<std::string> { return groups[1] + " to " + groups[2]; });
}

std::string EnglishTextNormalizer::spellWhatIsLeft(std::string_view input) {
    const Patterns &p = patterns();
    std::string text(input);
    // The order matters: digitRun has no guards and takes digits anywhere, so run first it would
    // break up "2.0.1" and "4B" before their own patterns saw them.
    text = apply(p.dottedNumber, text, spellDottedNumber);
    text = apply(p.lettersAndDigits, text, spellLettersAndDigits);
    text = apply(p.digitRun, text, spellDigitRun);
    text = apply(p.percent, text, [](const Groups &) -> std::optional<std::string> { return " percent"; });
    text = apply(p.perMille, text, [](const Groups &) -> std::optional<std::string> { return " per mille"; });
    return apply(p.degrees, text, [](const Groups &groups) -> std::optional<std::string> {
        if (groups[1].empty())
            return " degrees";
        return groups[1] == "C" ? " degrees Celsius" : " degrees Fahrenheit";
    });
}

// Reads each part between points on its own: in "10.15.07" the 10 and 15 are read as numbers and
// 07 digit by digit. If one part gets no words, the whole match is left as it was.
std::optional<std::string> EnglishTextNormalizer::spellDottedNumber(const Groups &groups) {
    std::string words;
    std::size_t start = 0;
    const std::string &number = groups[1];
    while (start <= number.size()) {
        const std::size_t end = std::min(number.find('.', start), number.size());
        const auto part = spellDigitRun({number.substr(start, end - start)});
        if (!part)
            return std::nullopt;
        words += (words.empty() ? "" : " point ") + *part;
        start = end + 1;
    }
    return words;
}

// Cuts the word where letters and digits meet: "COVID19" gives "COVID" and 19, "R2D2" gives four
// runs. The pattern admits only ASCII letters and digits, at least two of them, so comparing bytes
// is enough and `words` is not empty at the join.
std::optional<std::string> EnglishTextNormalizer::spellLettersAndDigits(const Groups &groups) {
    std::vector<std::string> words;
    const std::string &word = groups[0];
    for (std::size_t start = 0; start < word.size();) {
        const bool digits = word[start] >= '0' && word[start] <= '9';
        std::size_t end = start;
        while (end < word.size() && (word[end] >= '0' && word[end] <= '9') == digits)
            ++end;
        const std::string run = word.substr(start, end - start);
        if (digits) {
            const auto spoken = spellDigitRun({run});
            if (!spoken)
                return std::nullopt;
            words.push_back(*spoken);
        } else {
            words.push_back(lettersAsSpoken(run));
        }
        start = end;
    }
    std::string joined = words.front();
    for (std::size_t i = 1; i < words.size(); ++i)
        joined += " " + words[i];
    return joined;
}

// Expects ASCII letters, since length and spelling go byte by byte. "mp" becomes "M P"; "COVID"
// stays a word, having vowels and more than three letters. The letter y counts as a vowel.
std::string EnglishTextNormalizer::lettersAsSpoken(std::string_view letters) {
    const bool upper = text::uppercased(letters) == letters;
    const bool vowel = letters.find_first_of("aeiouyAEIOUY") != std::string_view::npos;
    // Short capitals ("BA", "R", "K") and vowelless pieces ("mp") are letter names; words stay words.
    if ((upper && letters.size() <= 3) || !vowel) {
        std::string spelled;
        for (char letter : text::uppercased(letters))
            spelled += (spelled.empty() ? "" : " ") + std::string(1, letter);
        return spelled;
    }
    return std::string(letters);
}

// Reads group 0, so spellDottedNumber and spellLettersAndDigits can pass a bare run as a one-entry
// list. "0" and "19" are read as numbers, "07" and "737" digit by digit.
std::optional<std::string> EnglishTextNormalizer::spellDigitRun(const Groups &groups) {
    const std::string &digits = groups[0];
    // A short count reads as a number ("COVID19": nineteen); codes and long runs digit by digit.
    const bool number = digits.size() <= 2 && !(digits.size() == 2 && digits.front() == '0');
    return digitFree(hyphensAsBlanks(interpret(digits, number ? "cardinal" : "digits")));
}

std::string EnglishTextNormalizer::spellNumericForms(std::string_view input) {
    const Patterns &p = patterns();
    std::string text = text::repairedUtf8(input);
    // leadingZero and year must run before cardinal, which would otherwise take "007" and "1999"
    // as plain counts.
    text = apply(p.meridiemTime, text, spellMeridiemTime);
    text = apply(p.decade, text, spellDecade);
    text = apply(p.decimal, text, spellDecimal);
    text = apply(p.ordinal, text, spellOrdinal);
    text = apply(p.leadingZero, text, spellLeadingZeros);
    text = apply(p.year, text, spellYear);
    return apply(p.cardinal, text, spellCardinal);
}

std::optional<std::string> EnglishTextNormalizer::spellMeridiemTime(const Groups &groups) {
    const auto clock = digitFree(hyphensAsBlanks(interpret(groups[1] + ":" + groups[2], "time")));
    if (!clock)
        return std::nullopt;
    return *clock + (text::lowercased(groups[3]) == "p" ? " p m" : " a m");
}

// Takes round decades only: "1990s" is read as a year and "'90s" as a cardinal before the plural
// is formed, while "1995s" and "00s" are refused.
std::optional<std::string> EnglishTextNormalizer::spellDecade(const Groups &groups) {
    const std::string &digits = groups[1];
    const auto value = SayAsInterpreter::readInteger(digits);
    if (digits.empty() || digits.back() != '0' || !value || *value == 0)
        return std::nullopt;
    const auto words = digitFree(hyphensAsBlanks(interpret(digits, digits.size() == 4 ? "year" : "cardinal")));
    if (!words || words->empty())
        return std::nullopt;
    return pluralizeLastWord(*words);
}

// The whole part is read as one number and the fraction as single digits, so "3.14" is 3, point,
// 1, 4. If either part gets no words, the match stays as written.
std::optional<std::string> EnglishTextNormalizer::spellDecimal(const Groups &groups) {
    const auto whole = digitFree(hyphensAsBlanks(interpret(groups[1], "cardinal")));
    const auto fraction = digitFree(interpret(groups[2], "digits"));
    if (!whole || !fraction)
        return std::nullopt;
    return *whole + " point " + *fraction;
}

std::optional<std::string> EnglishTextNormalizer::spellOrdinal(const Groups &groups) {
    const auto number = SayAsInterpreter::readInteger(groups[1]);
    if (!number)
        return std::nullopt;
    // The suffix must fit the number: 21 ends in 1 and takes "st", but 112 has 12 as its last two
    // digits and takes "th" in spite of the final 2. A misfit such as "21th" is refused.
    const std::int64_t lastTwo = *number % 100;
    const std::int64_t lastDigit = *number % 10;
    std::string_view expected = "th";
    if (lastTwo < 11 || lastTwo > 13) {
        if (lastDigit == 1)
            expected = "st";
        else if (lastDigit == 2)
            expected = "nd";
        else if (lastDigit == 3)
            expected = "rd";
    }
    if (text::lowercased(groups[2]) != expected)
        return std::nullopt;
    return digitFree(hyphensAsBlanks(interpret(groups[1], "ordinal")));
}

std::optional<std::string> EnglishTextNormalizer::spellLeadingZeros(const Groups &groups) {
    return digitFree(interpret(groups[1], "digits"));
}

// A matched number from 1000 to 2099 is read as a year whatever the words around it; 2100 and
// above are left for spellCardinal, which runs next.
std::optional<std::string> EnglishTextNormalizer::spellYear(const Groups &groups) {
    const auto year = SayAsInterpreter::readInteger(groups[1]);
    if (!year || *year < 1000 || *year > 2099)
        return std::nullopt;
    return digitFree(hyphensAsBlanks(interpret(groups[1], "year")));
}

std::optional<std::string> EnglishTextNormalizer::spellCardinal(const Groups &groups) {
    return digitFree(hyphensAsBlanks(interpret(groups[1], "cardinal")));
}

// "nineteen ninety" becomes "nineteen nineties" and "two thousand" becomes "two thousands". Pieces
// are rejoined with single blanks, so runs of blanks shrink to one; text without any word is
// returned unchanged.
std::string EnglishTextNormalizer::pluralizeLastWord(std::string_view words) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= words.size()) {
        const std::size_t end = std::min(words.find(' ', start), words.size());
        if (end > start)
            pieces.emplace_back(words.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.empty())
        return std::string(words);
    std::string &last = pieces.back();
    if (last.back() == 'y')
        last.replace(last.size() - 1, 1, "ies");
    else
        last += 's';
    std::string joined = pieces.front();
    for (std::size_t i = 1; i < pieces.size(); ++i)
        joined += " " + pieces[i];
    return joined;
}

} // namespace sonvale
