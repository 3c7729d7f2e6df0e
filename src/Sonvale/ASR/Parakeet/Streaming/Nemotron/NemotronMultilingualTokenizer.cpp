/*
 * Splits decoded token ids into text and language tags. Ids in the tag set are held back from the
 * base tokenizer and can name the detected language; the rest are decoded together and their blank
 * runs collapsed. The reverse lookup finds the tag id for a language code.
 */
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"

namespace sonvale {

namespace {

// Drops a blank only when the last character kept is a blank, so one blank of each run stays.
// Other bytes pass unchanged, multi-byte UTF-8 characters included.
std::string collapseBlankRuns(const std::string &text) {
    std::string collapsed;
    collapsed.reserve(text.size());
    for (const char character : text)
        if (character != ' ' || collapsed.empty() || collapsed.back() != ' ')
            collapsed += character;
    return collapsed;
}

} // namespace

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path &vocabPath,
                                                             std::set<std::int64_t> langTagTokenIds)
    : NemotronMultilingualTokenizer(Tokenizer(vocabPath), std::move(langTagTokenIds)) {}

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(Tokenizer base, std::set<std::int64_t> langTagTokenIds)
    : base_(std::move(base)), langTagTokenIds_(std::move(langTagTokenIds)) {}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(const std::vector<std::int64_t> &ids) const {
    NemotronMultilingualDecoded decoded;
    std::vector<std::int64_t> textIds;
    textIds.reserve(ids.size());
    for (const auto id : ids) {
        if (!langTagTokenIds_.count(id)) {
            textIds.push_back(id);
        } else if (!decoded.detectedLanguage) {
            // A tag without a piece leaves the language unset, so a later tag can still supply it.
            if (const auto piece = base_.piece(id))
                decoded.detectedLanguage = stripAngleBrackets(*piece);
        }
    }
    decoded.text = collapseBlankRuns(base_.decode(textIds));
    return decoded;
}

std::optional<std::int64_t> NemotronMultilingualTokenizer::langTagTokenId(const std::string &languageCode) const {
    const std::string tag = "<" + languageCode + ">";
    // A std::set iterates in ascending order, so the first match is the smallest id.
    for (const auto id : langTagTokenIds_)
        if (base_.piece(id) == tag)
            return id;
    return std::nullopt;
}

std::string NemotronMultilingualTokenizer::stripAngleBrackets(const std::string &text) {
    // The size test comes first because front() and back() need a non-empty string. "<>" becomes
    // an empty string.
    if (text.size() >= 2 && text.front() == '<' && text.back() == '>')
        return text.substr(1, text.size() - 2);
    return text;
}

} // namespace sonvale
