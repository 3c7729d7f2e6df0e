#pragma once

#include "platform/core/Error.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonvale {

// The Mandarin characters with more than one reading and the readings each may take
// ("POLYPHONIC_CHARS.txt": one "<hanzi> <bopomofo>" line per reading). Every distinct reading is a
// label; the labels, sorted by their scalars, are the output classes of the polyphone model, so its
// logit at index i scores label i. Immutable once built.
class MandarinPolyphoneCatalog {
public:
    // "POLYPHONIC_CHARS.txt parse error: <message>"
    class LoadError : public platform::Error {
    public:
        static constexpr const char *errorDomain = "Sonvale.MandarinPolyphoneCatalog.LoadError";

        static LoadError malformed(const std::string &message);
        const std::string &message() const noexcept { return message_; }

    private:
        explicit LoadError(std::string message);
        std::string message_;
    };

    MandarinPolyphoneCatalog() = default;
    // Lines split at CR and LF, trimmed of blanks; empty lines and "#" comments skipped. The first
    // malformed line throws LoadError.
    explicit MandarinPolyphoneCatalog(std::string_view text);
    // Reads the file as UTF-8 text; a read failure is thrown as it comes.
    static MandarinPolyphoneCatalog load(const std::filesystem::path &file);

    const std::vector<std::string> &chars() const noexcept { return chars_; }
    const std::vector<std::string> &labels() const noexcept { return labels_; }
    const std::unordered_map<std::string, std::vector<int>> &candidatesByChar() const noexcept {
        return candidatesByChar_;
    }
    const std::unordered_map<std::string, int> &charIndex() const noexcept { return charIndex_; }

    // The label indices of the character's readings in file order; none when it is not listed.
    const std::vector<int> *candidates(const std::string &character) const;
    std::optional<std::string> bopomofo(int label) const;
    std::optional<std::string> bopomofoDigitForm(int label) const;

    // The tone mark at the end of a reading as a digit (ˊ 2, ˇ 3, ˋ 4, ˙ 5), or "1" appended when it
    // ends in no mark; empty text stays empty.
    static std::string toneDigitForm(std::string_view reading);

private:
    std::vector<std::string> chars_;
    std::vector<std::string> labels_;
    std::unordered_map<std::string, std::vector<int>> candidatesByChar_;
    std::unordered_map<std::string, int> charIndex_;
};

} // namespace sonvale
