#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace sonvale {

// A pronunciation lexicon of whole words (the French and Spanish lexicon caches). Words are kept
// canonically composed, so a word is found whatever canonically equivalent spelling it is written in.
class KokoroAneLexicon {
public:
    using Entries = std::unordered_map<std::string, std::string>;

    KokoroAneLexicon() = default;
    KokoroAneLexicon(const Entries &lower, const Entries &caseSensitive,
                     const std::unordered_set<std::string> &hAspireWords);

    // Reads a lexicon cache: "lower" (required) and "caseSensitive" (optional) map words to arrays of
    // phoneme pieces, joined without separator; "hAspire" (optional) lists words. Any failure throws
    // KokoroAneError::inputProcessingFailed naming the file.
    explicit KokoroAneLexicon(const std::filesystem::path &file);

    static const KokoroAneLexicon &empty();

    // The case-sensitive entry of the word when there is one, else the entry of its lower-case form.
    std::optional<std::string> lookup(std::string_view word) const;

    const Entries &lower() const noexcept { return lower_; }
    const Entries &caseSensitive() const noexcept { return caseSensitive_; }
    // Words beginning with an aspirated h (they block liaison and elision in French).
    const std::unordered_set<std::string> &hAspireWords() const noexcept { return hAspireWords_; }

private:
    Entries lower_;
    Entries caseSensitive_;
    std::unordered_set<std::string> hAspireWords_;
};

} // namespace sonvale
