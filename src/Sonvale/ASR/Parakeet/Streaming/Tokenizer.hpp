#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sonvale {

// A transducer model's vocabulary: token id → text piece, read from a JSON object whose member names
// are decimal ids ("+7", "-3" and "007" count; anything else is skipped) and whose values are the
// pieces. Never changes after construction, so one tokenizer may serve several engines and threads.
class Tokenizer {
public:
    using Vocabulary = std::unordered_map<std::int64_t, std::string>;

    // Throws the file's read error, or ASRError::processingFailed naming the file when it holds no JSON
    // or the document is not an object of strings.
    explicit Tokenizer(const std::filesystem::path &vocabPath);
    explicit Tokenizer(Vocabulary vocabulary) : idToToken_(std::move(vocabulary)) {}

    // The pieces of the known ids joined, every "▁" made a blank, and blanks and tabs (not line breaks)
    // trimmed at both ends. No id is special: callers leave out blank or control ids themselves.
    std::string decode(const std::vector<std::int64_t> &ids) const;
    // The piece as stored (with its "▁"), or none for an unknown id.
    std::optional<std::string> piece(std::int64_t id) const;
    std::optional<std::string> rawToken(std::int64_t id) const { return piece(id); }
    const Vocabulary &vocabulary() const noexcept { return idToToken_; }

    // The id a member name denotes, or none.
    static std::optional<std::int64_t> idFromKey(std::string_view key);

private:
    Vocabulary idToToken_;
};

} // namespace sonvale
