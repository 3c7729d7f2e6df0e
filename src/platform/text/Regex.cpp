/*
 * Runs ICU regular expressions on UTF-8 text. The constructors compile the pattern once; each
 * search converts its input to UTF-16, makes a fresh matcher and turns ICU status codes into
 * exceptions through check. For searches that return matches, currentMatch copies out the group
 * texts and uses OffsetMap to turn UTF-16 positions into byte offsets. ICU's matcher refers to the
 * input string without copying it, so the converted text has to stay alive as long as the matcher.
 */
#include "platform/text/Regex.hpp"

#include "platform/text/Unicode.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <climits>
#include <stdexcept>

namespace sonvale::platform::text {

struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
    // In ICU's time limit units; zero or less leaves searches unlimited.
    int32_t timeLimit = 0; // none

    std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString &text) const;
};

namespace {

icu::UnicodeString unicodeText(std::string_view utf8) {
    if (utf8.size() > static_cast<std::size_t>(INT32_MAX))
        throw std::length_error("text too long for a regular expression");
    const std::string repaired = repairedUtf8(utf8);
    return icu::UnicodeString::fromUTF8(icu::StringPiece(repaired.data(), static_cast<int32_t>(repaired.size())));
}

std::string utf8Of(const icu::UnicodeString &text) {
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

// Byte length in UTF-8 of the UTF-16 units [from, to) of the text; a surrogate pair is four bytes.
std::size_t utf8Length(const icu::UnicodeString &text, int32_t from, int32_t to) {
    // For "é€😀", units [0, 4) count 2 + 3 + 4 = 9 bytes. The emoji takes two units, so the loop
    // steps over its trail surrogate.
    std::size_t bytes = 0;
    for (int32_t index = from; index < to; ++index) {
        const char16_t unit = text.charAt(index);
        if (unit < 0x80)
            bytes += 1;
        else if (unit < 0x800)
            bytes += 2;
        else if (U16_IS_LEAD(unit) && index + 1 < to && U16_IS_TRAIL(text.charAt(index + 1))) {
            bytes += 4;
            ++index;
        } else
            bytes += 3;
    }
    return bytes;
}

// Maps UTF-16 positions of one text to UTF-8 byte offsets, walking forward from the last position asked
// for, so the positions of a left-to-right search cost one pass over the text.
class OffsetMap {
public:
    // Keeps a reference, so the text must outlive the map.
    explicit OffsetMap(const icu::UnicodeString &text) : text_(text) {}

    std::size_t operator()(int32_t units) {
        // A position before the last one restarts the count at zero. After 2 and then 5 only units
        // 2 to 5 are walked, but a following 3 is counted from the start. Groups can cause this,
        // since a later group may begin before an earlier one.
        if (units < units_) {
            units_ = 0;
            bytes_ = 0;
        }
        bytes_ += utf8Length(text_, units_, units);
        units_ = units;
        return bytes_;
    }

private:
    const icu::UnicodeString &text_;
    int32_t units_ = 0;
    std::size_t bytes_ = 0;
};

void check(UErrorCode status, const char *what) {
    // A timeout is also a failure code, so it must be tested first; otherwise callers could not
    // catch it as RegexTimeout.
    if (status == U_REGEX_TIME_OUT)
        throw RegexTimeout(std::string(what) + " ran past its time limit");
    if (U_FAILURE(status))
        throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

Regex::Match currentMatch(const icu::RegexMatcher &matcher, OffsetMap &offsets) {
    UErrorCode status = U_ZERO_ERROR;
    Regex::Match match;
    // ICU's group count leaves out group 0, hence "<=".
    for (int32_t group = 0; group <= matcher.groupCount(); ++group) {
        const int32_t start = matcher.start(group, status);
        const int32_t end = matcher.end(group, status);
        check(status, "regular expression group");
        // ICU gives -1 for a group that took no part. Empty entries go into both vectors so that
        // their indexes stay aligned.
        if (start < 0) {
            match.groups.emplace_back();
            match.groupRanges.emplace_back();
            continue;
        }
        match.groups.emplace_back(utf8Of(matcher.group(group, status)));
        check(status, "regular expression group");
        const std::size_t begin = offsets(start);
        // The end is measured from the start instead of asking the map, which leaves the map at
        // the group's start. Asking for the end would move it past nested groups and force a
        // restart for them.
        match.groupRanges.push_back(Regex::Range{begin, begin + utf8Length(matcher.input(), start, end)});
    }
    // Group 0 always takes part in a successful match, so its range is present.
    match.begin = match.groupRanges.front()->begin;
    match.end = match.groupRanges.front()->end;
    return match;
}

uint32_t icuFlags(unsigned options) {
    uint32_t flags = 0;
    if (options & Regex::caseInsensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (options & Regex::multiline)
        flags |= UREGEX_MULTILINE;
    return flags;
}

} // namespace

// Both arms are unsigned, so this delegates to the options overload; passing a bool would pick
// this constructor again.
Regex::Regex(std::string_view pattern, bool caseInsensitive)
    : Regex(pattern, caseInsensitive ? unsigned{Regex::caseInsensitive} : 0u) {}

Regex::Regex(std::string_view pattern, unsigned options) : compiled_(std::make_unique<Compiled>()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    // ICU hands over ownership of the compiled pattern, which the unique_ptr takes at once.
    compiled_->pattern.reset(icu::RegexPattern::compile(unicodeText(pattern), icuFlags(options), parseError, status));
    if (U_FAILURE(status) || !compiled_->pattern)
        throw std::invalid_argument("invalid regular expression \"" + std::string(pattern) +
                                    "\": " + u_errorName(status));
}

Regex::Regex(std::string_view pattern, unsigned options, std::int32_t timeLimit) : Regex(pattern, options) {
    compiled_->timeLimit = timeLimit;
}

std::unique_ptr<icu::RegexMatcher> Regex::Compiled::matcher(const icu::UnicodeString &text) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> made(pattern->matcher(text, status));
    check(status, "regular expression matcher");
    // The limit belongs to a matcher, not to the pattern, so it is set again for each search.
    if (timeLimit > 0) {
        made->setTimeLimit(timeLimit, status);
        check(status, "regular expression time limit");
    }
    return made;
}

// Defined here, where Compiled is a complete type, because destroying its unique_ptr needs the
// full definition. A moved-from Regex holds no pattern and must not be searched until it is
// assigned again.
Regex::~Regex() = default;
Regex::Regex(Regex &&) noexcept = default;
Regex &Regex::operator=(Regex &&) noexcept = default;

std::optional<Regex::Match> Regex::firstMatch(std::string_view utf8) const {
    const icu::UnicodeString text = unicodeText(utf8);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher = compiled_->matcher(text);
    const bool found = matcher->find(status);
    check(status, "regular expression search");
    if (!found)
        return std::nullopt;
    OffsetMap offsets(text);
    return currentMatch(*matcher, offsets);
}

std::vector<Regex::Match> Regex::matches(std::string_view utf8) const {
    const icu::UnicodeString text = unicodeText(utf8);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher = compiled_->matcher(text);
    std::vector<Match> result;
    OffsetMap offsets(text);
    // The loop ends both when no match is left and when the search fails, so the check after it is
    // what tells the two apart; on failure the matches gathered so far are dropped. One map serves
    // all matches, which keeps offsets cheap from left to right.
    while (matcher->find(status))
        result.push_back(currentMatch(*matcher, offsets));
    check(status, "regular expression search");
    return result;
}

bool Regex::matchesWhole(std::string_view utf8) const {
    const icu::UnicodeString text = unicodeText(utf8);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher = compiled_->matcher(text);
    // Unlike find, this succeeds only if the match covers the entire input: "a+" accepts "aa" but
    // not "aab".
    const bool whole = matcher->matches(status);
    check(status, "regular expression match");
    return whole;
}

std::string Regex::replacingAll(std::string_view utf8, std::string_view replacement) const {
    const icu::UnicodeString text = unicodeText(utf8);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher = compiled_->matcher(text);
    // A reference to a group that the pattern does not have makes ICU set a failure status, which
    // check turns into an exception.
    const icu::UnicodeString replaced = matcher->replaceAll(unicodeText(replacement), status);
    check(status, "regular expression replacement");
    return utf8Of(replaced);
}

} // namespace sonvale::platform::text
