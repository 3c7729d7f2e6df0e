/*
 * Loads a model folder's token table in stages: a size-limited read, a blank check, the parse, a
 * check of the overall form and the conversion to a map. Each stage relies on the one before it,
 * and failures found here leave as ASRError, so a caller gets either a table with at least one
 * entry or an exception.
 */
#include "Sonvale/ASR/Shared/TokenVocabularyFile.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/Shared/StringUtils.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/core/RegularFile.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace sonvale {

namespace {

ASRError parseFailure() {
    return ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
}

} // namespace

std::unordered_map<int, std::string> readTokenVocabulary(const std::filesystem::path &folder) {
    const std::filesystem::path file = folder / "vocab.json";
    std::string text;
    try {
        text = ::platform::readRegularFile(file, kMaxTokenVocabularyBytes);
    } catch (const ::platform::FileReadError &error) {
        throw ASRError::processingFailed("Failed to read " + file.string() + ": " + error.what());
    }
    // Tested before the parse, so that a blank file is reported as empty and not as malformed.
    if (::platform::isBlankJsonText(text))
        throw ASRError::processingFailed("vocab.json at " + file.string() + " is empty");
    nlohmann::json json;
    try {
        json = ::platform::parseJsonText(text);
    } catch (const std::exception &) {
        throw parseFailure();
    }
    // True for an empty array or object as well, so those pass the form check and are refused by
    // the final test for no tokens.
    const auto allText = [&] {
        return std::all_of(json.begin(), json.end(), [](const auto &value) { return value.is_string(); });
    };
    std::unordered_map<int, std::string> vocabulary;
    if (json.is_array() && allText()) {
        for (std::size_t i = 0; i < json.size(); ++i)
            vocabulary[static_cast<int>(i)] = json[i].get<std::string>();
    } else if (json.is_object() && allText()) {
        // Ids come from the keys, not from the order of entries, and may leave gaps.
        for (const auto &[key, piece] : json.items())
            if (const auto id = StringUtils::decimalInt(key))
                vocabulary[*id] = piece.get<std::string>();
    } else {
        throw parseFailure();
    }
    // A table without a single piece would turn every utterance into an empty transcript.
    if (vocabulary.empty())
        throw ASRError::processingFailed("vocab.json at " + file.string() + " holds no tokens");
    return vocabulary;
}

} // namespace sonvale
