/*
 * Loads a token vocabulary from JSON and turns ids back into text. The constructor checks the
 * whole document, then files each piece under the id that idFromKey reads from its member name.
 * decode and piece only look ids up in that table, so neither can change it.
 */
#include "Sonvale/ASR/Parakeet/Streaming/Tokenizer.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/ModelJsonFile.hpp"
#include "Sonvale/Shared/ASRConstants.hpp"
#include "platform/text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <system_error>

namespace sonvale {

namespace {} // namespace

std::optional<std::int64_t> Tokenizer::idFromKey(std::string_view key) {
    // from_chars takes a "-" but not a "+"; the digits after the sign must be all that is left.
    if (!key.empty() && key.front() == '+') {
        key.remove_prefix(1);
        // Without this test "+-3" would pass as -3, because from_chars accepts the minus that is
        // left.
        if (!key.empty() && key.front() == '-')
            return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
    // An empty key or a number beyond 64 bits sets the error; "7a" parses as 7, but end stops at
    // the "a", so it is refused too.
    if (error != std::errc() || end != key.data() + key.size())
        return std::nullopt;
    return value;
}

Tokenizer::Tokenizer(const std::filesystem::path &vocabPath) {
    const nlohmann::json document = readModelJsonFile(vocabPath, "Invalid vocabulary");
    if (!document.is_object())
        throw ASRError::processingFailed("Vocabulary is not a JSON object: " + vocabPath.string());
    // Values are checked under names that are not ids as well, so a single non-string refuses the
    // file.
    for (const auto &[key, value] : document.items())
        if (!value.is_string())
            throw ASRError::processingFailed("Vocabulary entry \"" + key + "\" is not a string: " + vocabPath.string());
    for (const auto &[key, value] : document.items())
        if (const auto id = idFromKey(key))
            idToToken_[*id] = value.get<std::string>();
    // Without a single piece every transcript would come out empty.
    if (idToToken_.empty())
        throw ASRError::processingFailed("Vocabulary holds no entries: " + vocabPath.string());
}

std::string Tokenizer::decode(const std::vector<std::int64_t> &ids) const {
    std::string joined;
    for (const auto id : ids)
        if (const auto found = idToToken_.find(id); found != idToToken_.end())
            joined += found->second;
    std::string text;
    text.reserve(joined.size());
    // The marks are replaced after joining, so one split across two pieces is still found. "▁he",
    // "llo", "▁you" become " hello you", and the trim removes the first blank.
    for (std::size_t at = 0; at < joined.size();) {
        if (joined.compare(at, ASRConstants::sentencePieceWordBoundary.size(),
                           ASRConstants::sentencePieceWordBoundary) == 0) {
            text += ' ';
            at += ASRConstants::sentencePieceWordBoundary.size();
        } else {
            text += joined[at++];
        }
    }
    return platform::text::trimmedBlanks(text);
}

std::optional<std::string> Tokenizer::piece(std::int64_t id) const {
    const auto found = idToToken_.find(id);
    if (found == idToToken_.end())
        return std::nullopt;
    return found->second;
}

} // namespace sonvale
