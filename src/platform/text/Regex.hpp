#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale::platform::text {

// A search that ran past the pattern's time limit (see Regex's constructor).
class RegexTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A compiled ICU regular expression over UTF-8 text. Immutable after construction; each search makes
// its own matcher, so one pattern may be shared between threads.
class Regex {
public:
    // Byte offsets [begin, end) in the searched text.
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
    };

    // One match: the whole match is group 0; a group that took no part in the match has no text.
    // Offsets refer to the searched text (after repair with U+FFFD when it was not valid UTF-8); ICU
    // matches in UTF-16 units, which are mapped back to UTF-8 bytes here.
    struct Match {
        std::vector<std::optional<std::string>> groups;
        // The range of each group, in the order of `groups`; none for a group that took no part.
        std::vector<std::optional<Range>> groupRanges;
        // Byte offsets of the whole match in the searched text.
        std::size_t begin = 0;
        std::size_t end = 0;

        const std::string &text() const { return *groups.front(); }
    };

    enum Option : unsigned {
        caseInsensitive = 1u << 0,
        // "^" and "$" also match at the start and end of every line.
        multiline = 1u << 1,
    };

    // Throws std::invalid_argument naming the pattern when it does not compile.
    explicit Regex(std::string_view pattern, bool caseInsensitive = false);
    // `options` is a combination of `Option` values.
    Regex(std::string_view pattern, unsigned options);
    // A pattern from outside the program: every search stops with RegexTimeout once the match engine has
    // taken `timeLimit` steps of its own (ICU's unit, in the order of a millisecond each) on one match.
    Regex(std::string_view pattern, unsigned options, std::int32_t timeLimit);
    ~Regex();
    Regex(Regex &&) noexcept;
    Regex &operator=(Regex &&) noexcept;

    std::optional<Match> firstMatch(std::string_view utf8) const;
    // Every non-overlapping match, left to right.
    std::vector<Match> matches(std::string_view utf8) const;
    bool matchesWhole(std::string_view utf8) const;
    // Replaces every match; "$1" in the replacement stands for group 1.
    std::string replacingAll(std::string_view utf8, std::string_view replacement) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

} // namespace sonvale::platform::text
