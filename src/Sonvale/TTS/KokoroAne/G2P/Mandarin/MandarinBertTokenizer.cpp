/*
 * Reads a vocabulary file into a token-to-id map and encodes characters as fixed-length model
 * input. load numbers the lines and hands the map to the constructor, which takes out the four
 * special ids that encode relies on. An object therefore exists only if all four were found, and
 * encode needs no check for them.
 */
#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.hpp"

#include "platform/core/RegularFile.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <cstdint>

namespace sonvale {

// The kind is stored as the integer code of the base error, from which kind() casts it back.
MandarinBertTokenizer::LoadError::LoadError(LoadErrorCode kind, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)) {}

MandarinBertTokenizer::LoadError MandarinBertTokenizer::LoadError::missingSpecialToken(const std::string &token) {
    return LoadError(LoadErrorCode::missingSpecialToken,
                     "BERT vocab is missing required special token '" + token + "'");
}

MandarinBertTokenizer::LoadError MandarinBertTokenizer::LoadError::emptyVocab(const std::filesystem::path &file) {
    return LoadError(LoadErrorCode::emptyVocab, "BERT vocab at " + file.string() + " is empty");
}

MandarinBertTokenizer::MandarinBertTokenizer(std::unordered_map<std::string, std::int32_t> vocab)
    : vocab_(std::move(vocab)) {
    const auto idOf = [&](const char *token) {
        const auto found = vocab_.find(token);
        if (found == vocab_.end())
            throw LoadError::missingSpecialToken(token);
        return found->second;
    };
    clsId_ = idOf("[CLS]");
    sepId_ = idOf("[SEP]");
    padId_ = idOf("[PAD]");
    unkId_ = idOf("[UNK]");
}

MandarinBertTokenizer MandarinBertTokenizer::load(const std::filesystem::path &vocabFile) {
    // A BERT vocabulary of some 20,000 pieces is a few hundred kilobytes.
    constexpr std::uintmax_t maxVocabBytes = 8u << 20;
    const std::string text = ::platform::readRegularFile(vocabFile, maxVocabBytes);
    if (!platform::text::isValidUtf8(text))
        throw ::platform::FileReadError(::platform::FileReadError::Reason::unreadable,
                                        vocabFile.filename().string() + " is not UTF-8 text");
    // Only a file of zero bytes counts as empty. One with just a line break passes here and fails
    // in the constructor for lack of [CLS].
    if (text.empty())
        throw LoadError::emptyVocab(vocabFile);
    std::unordered_map<std::string, std::int32_t> vocab;
    std::int32_t id = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        std::string_view line = std::string_view(text).substr(start, last ? std::string::npos : end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // Skips just the empty piece behind a final line break. An empty line elsewhere is stored
        // like any token. "a\r\nb\n" gives a = 0 and b = 1.
        if (!(last && line.empty()))
            vocab[std::string(line)] = id;
        if (last)
            break;
        // Counts each line, duplicates included, so the ids of later tokens stay equal to their
        // line numbers.
        ++id;
        start = end + 1;
    }
    return MandarinBertTokenizer(std::move(vocab));
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(const std::vector<std::string> &chars,
                                                             int maxLength) const {
    // At least 2, so that [CLS] and [SEP] fit and the unsigned subtraction below cannot wrap
    // around.
    const std::size_t length = static_cast<std::size_t>(std::max(maxLength, 2));
    const std::size_t kept = std::min(chars.size(), length - 2);
    Encoded encoded;
    encoded.inputIds.reserve(length);
    encoded.inputIds.push_back(clsId_);
    for (std::size_t index = 0; index < kept; ++index) {
        const auto found = vocab_.find(chars[index]);
        encoded.inputIds.push_back(found == vocab_.end() ? unkId_ : found->second);
        // Characters cut off by the limit get no entry, so this list can be shorter than `chars`.
        encoded.tokenPositionForChar.push_back(static_cast<std::int32_t>(index + 1));
    }
    encoded.inputIds.push_back(sepId_);
    // Must come before the padding, while the ids hold real tokens only. Three characters with a
    // maxLength of 6 give five ones here and one zero for the [PAD] added next.
    encoded.attentionMask.assign(encoded.inputIds.size(), 1);
    encoded.inputIds.resize(length, padId_);
    encoded.attentionMask.resize(length, 0);
    encoded.tokenTypeIds.assign(length, 0);
    return encoded;
}

} // namespace sonvale
