#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale::platform::text {

// A compiled ICU regular expression over UTF-8 text. Immutable after construction; each search makes
// its own matcher, so one pattern may be shared between threads.
class Regex {
public:
    // One match: the whole match is group 0; a group that took no part in the match has no text.
    struct Match {
        std::vector<std::optional<std::string>> groups;
        // Byte offsets of the whole match in the searched text.
        std::size_t begin = 0;
        std::size_t end = 0;

        const std::string &text() const { return *groups.front(); }
    };

    // Throws std::invalid_argument naming the pattern when it does not compile.
    explicit Regex(std::string_view pattern, bool caseInsensitive = false);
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
