#include "platform/text/Regex.hpp"

#include "platform/text/Unicode.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <climits>
#include <stdexcept>

namespace sonvale::platform::text {

struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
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

// Byte length of the first `units` UTF-16 units of the text.
std::size_t utf8Offset(const icu::UnicodeString &text, int32_t units) {
    return utf8Of(text.tempSubString(0, units)).size();
}

void check(UErrorCode status, const char *what) {
    if (U_FAILURE(status))
        throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

Regex::Match currentMatch(const icu::RegexMatcher &matcher, const icu::UnicodeString &text) {
    UErrorCode status = U_ZERO_ERROR;
    Regex::Match match;
    for (int32_t group = 0; group <= matcher.groupCount(); ++group) {
        const int32_t start = matcher.start(group, status);
        check(status, "regular expression group");
        if (start < 0) {
            match.groups.emplace_back();
            continue;
        }
        match.groups.emplace_back(utf8Of(matcher.group(group, status)));
        check(status, "regular expression group");
    }
    match.begin = utf8Offset(text, matcher.start(status));
    match.end = utf8Offset(text, matcher.end(status));
    check(status, "regular expression match");
    return match;
}

} // namespace

Regex::Regex(std::string_view pattern, bool caseInsensitive) : compiled_(std::make_unique<Compiled>()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    compiled_->pattern.reset(icu::RegexPattern::compile(
        unicodeText(pattern), caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
    if (U_FAILURE(status) || !compiled_->pattern)
        throw std::invalid_argument("invalid regular expression \"" + std::string(pattern) +
                                    "\": " + u_errorName(status));
}

Regex::~Regex() = default;
Regex::Regex(Regex &&) noexcept = default;
Regex &Regex::operator=(Regex &&) noexcept = default;

std::optional<Regex::Match> Regex::firstMatch(std::string_view utf8) const {
    const icu::UnicodeString text = unicodeText(utf8);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(text, status));
    check(status, "regular expression matcher");
    if (!matcher->find(status))
        return std::nullopt;
    return currentMatch(*matcher, text);
}

std::vector<Regex::Match> Regex::matches(std::string_view utf8) const {
    const icu::UnicodeString text = unicodeText(utf8);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(text, status));
    check(status, "regular expression matcher");
    std::vector<Match> result;
    while (matcher->find(status))
        result.push_back(currentMatch(*matcher, text));
    check(status, "regular expression search");
    return result;
}

bool Regex::matchesWhole(std::string_view utf8) const {
    const icu::UnicodeString text = unicodeText(utf8);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(text, status));
    check(status, "regular expression matcher");
    const bool whole = matcher->matches(status);
    check(status, "regular expression match");
    return whole;
}

std::string Regex::replacingAll(std::string_view utf8, std::string_view replacement) const {
    const icu::UnicodeString text = unicodeText(utf8);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(text, status));
    check(status, "regular expression matcher");
    const icu::UnicodeString replaced = matcher->replaceAll(unicodeText(replacement), status);
    check(status, "regular expression replacement");
    return utf8Of(replaced);
}

} // namespace sonvale::platform::text
