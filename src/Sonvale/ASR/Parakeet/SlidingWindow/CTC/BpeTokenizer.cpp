/*
 * Reads a BPE vocabulary, its merge rules and added tokens from a folder's tokenizer.json, and
 * turns text into token ids with them. Loading checks the JSON step by step and throws a
 * BpeTokenizerError at the first part it cannot use; the constructor then ranks the merge rules by
 * their position. Encoding folds the text, marks word boundaries, splits it into characters, joins
 * neighbours by rank until no rule applies, and looks up an id for each remaining piece. Encoding
 * changes no member, so the ranks stay as the constructor built them.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/BpeTokenizer.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/BpeTokenizerError.hpp"
#include "Sonvale/Shared/ASRConstants.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/core/RegularFile.hpp"
#include "platform/text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace sonvale {

namespace fs = std::filesystem;

namespace {

constexpr const char *kUnknown = "<unk>";

// A rule written "left right": spaces before the left piece are skipped; everything after the first
// space that ends it, further spaces included, is the right piece. Other strings give no rule.
std::optional<BpeTokenizer::Merge> parsedMerge(const std::string &rule) {
    const std::size_t start = rule.find_first_not_of(' ');
    if (start == std::string::npos)
        return std::nullopt;
    const std::size_t space = rule.find(' ', start);
    // No second space, or nothing after it, means no right piece. " ab c d" has start 1 and space
    // 3, giving "ab" and "c d"; "ab " gives no rule.
    if (space == std::string::npos || space + 1 == rule.size())
        return std::nullopt;
    return BpeTokenizer::Merge{rule.substr(start, space - start), rule.substr(space + 1)};
}

// A tokenizer of the largest vocabularies takes some ten megabytes; parsed, a file of the bound stays
// below about a gigabyte.
constexpr std::uintmax_t kMaxTokenizerBytes = 32u << 20;

// An unreadable or oversized file is reported as invalidJSON too, with the reader's own message.
nlohmann::json readJson(const fs::path &file) {
    try {
        return ::platform::parseJson(::platform::readRegularFile(file, kMaxTokenizerBytes),
                                     ::platform::JsonLimits{}.maxDepth, file.filename().string());
    } catch (const ::platform::FileReadError &error) {
        throw BpeTokenizerError::invalidJSON(error.what());
    } catch (const ::platform::JsonReadError &error) {
        throw BpeTokenizerError::invalidJSON(error.what());
    }
}

// Whether the number fits a 32-bit int, so that get<int>() cannot cut it. Unsigned values are
// compared as unsigned: read as int64, 18446744073709551615 would turn into -1 and pass.
bool isIntegerNumber(const nlohmann::json &value) {
    return value.is_number_integer() && (value.is_number_unsigned() ? value.get<std::uint64_t>() <= INT32_MAX
                                                                    : value.get<std::int64_t>() >= INT32_MIN &&
                                                                          value.get<std::int64_t>() <= INT32_MAX);
}

std::unordered_map<std::string, int> vocabFrom(const nlohmann::json &model) {
    const auto found = model.find("vocab");
    if (found == model.end() || !found->is_object())
        throw BpeTokenizerError::missingField("model.vocab");
    std::unordered_map<std::string, int> vocab;
    for (const auto &[piece, id] : found->items()) {
        // One unusable id fails the whole load, whereas addedTokensFrom skips such an entry.
        if (!isIntegerNumber(id))
            throw BpeTokenizerError::missingField("model.vocab");
        vocab[piece] = id.get<int>();
    }
    return vocab;
}

std::vector<BpeTokenizer::Merge> mergesFrom(const nlohmann::json &model) {
    const auto found = model.find("merges");
    if (found == model.end() || !found->is_array())
        throw BpeTokenizerError::missingField("model.merges");
    std::vector<BpeTokenizer::Merge> merges;
    for (const auto &rule : *found) {
        if (!rule.is_string())
            throw BpeTokenizerError::missingField("model.merges");
        // A string that gives no rule is dropped and the later ones move up, so ranks count the
        // kept rules; their relative order, which is what merging depends on, stays the same.
        if (auto merge = parsedMerge(rule.get<std::string>()))
            merges.push_back(std::move(*merge));
    }
    return merges;
}

// Added tokens are optional: a missing or mistyped list gives an empty map, and an entry without a
// string content and a fitting id is passed over. For a repeated content the last id wins.
std::unordered_map<std::string, int> addedTokensFrom(const nlohmann::json &root) {
    std::unordered_map<std::string, int> added;
    const auto found = root.find("added_tokens");
    if (found == root.end() || !found->is_array())
        return added;
    for (const auto &token : *found) {
        if (!token.is_object())
            continue;
        const auto content = token.find("content");
        const auto id = token.find("id");
        if (content != token.end() && content->is_string() && id != token.end() && isIntegerNumber(*id))
            added[content->get<std::string>()] = id->get<int>();
    }
    return added;
}

} // namespace

BpeTokenizer::BpeTokenizer(std::unordered_map<std::string, int> vocab, std::vector<Merge> merges,
                           std::unordered_map<std::string, int> addedTokens)
    : vocab_(std::move(vocab)), merges_(std::move(merges)), addedTokens_(std::move(addedTokens)) {
    // Reads the member, as the parameter has been moved from. A lower rank merges earlier, so a
    // rule listed at 0 and again at 5 keeps 0.
    for (std::size_t rank = 0; rank < merges_.size(); ++rank)
        ranks_.emplace(merges_[rank], rank); // emplace keeps the first occurrence
}

std::shared_ptr<const BpeTokenizer> BpeTokenizer::load(const fs::path &directory) {
    const fs::path file = directory / "tokenizer.json";
    std::error_code ignored;
    // With the error code, a path that cannot be examined counts as absent instead of throwing a
    // filesystem error.
    if (!fs::exists(file, ignored))
        throw BpeTokenizerError::fileNotFound(file);
    const nlohmann::json root = readJson(file);
    if (!root.is_object())
        throw BpeTokenizerError::invalidJSON("Root is not a dictionary");
    const auto model = root.find("model");
    if (model == root.end() || !model->is_object())
        throw BpeTokenizerError::missingField("model");
    const auto type = model->find("type");
    if (type == model->end() || !type->is_string())
        throw BpeTokenizerError::missingField("model.type");
    if (type->get<std::string>() != "BPE")
        throw BpeTokenizerError::unsupportedTokenizerType(type->get<std::string>());
    auto vocab = vocabFrom(*model);
    auto merges = mergesFrom(*model);
    return std::make_shared<const BpeTokenizer>(std::move(vocab), std::move(merges), addedTokensFrom(root));
}

std::vector<int> BpeTokenizer::encode(std::string_view text, bool /*addSpecialTokens*/,
                                      bool prependWordBoundary) const {
    const std::string folded = platform::text::compatibilityComposed(platform::text::lowercased(text));
    std::string marked = prependWordBoundary ? std::string(ASRConstants::sentencePieceWordBoundary) : std::string();
    // Going byte by byte is sound in UTF-8, where a space byte is never part of a longer
    // character. Each space gets its own marker, so a leading space after a prepended boundary
    // gives two in a row.
    for (const char c : folded) {
        if (c == ' ')
            marked += ASRConstants::sentencePieceWordBoundary;
        else
            marked += c;
    }
    std::vector<int> ids;
    for (const auto &piece : mergedPieces(platform::text::charactersAsWritten(marked)))
        ids.push_back(idOf(piece));
    return ids;
}

// Applies one rule per pass, the lowest-ranked among all neighbouring pairs, and searches again
// because a join creates new pairs. With "a b" at rank 0 and "ab c" at rank 1, a, b, c becomes ab,
// c and then abc. Each pass removes at least one piece, so the loop ends.
std::vector<std::string> BpeTokenizer::mergedPieces(std::vector<std::string> pieces) const {
    while (pieces.size() >= 2) {
        std::size_t bestRank = std::numeric_limits<std::size_t>::max();
        const Merge *best = nullptr;
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
            const auto found = ranks_.find({pieces[i], pieces[i + 1]});
            if (found != ranks_.end() && found->second < bestRank) {
                bestRank = found->second;
                best = &found->first;
            }
        }
        if (best == nullptr)
            break;
        std::vector<std::string> merged;
        merged.reserve(pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            // Joins every occurrence from left to right without overlap: for the rule "a a", the
            // pieces a, a, a become aa, a. Skipping the right piece keeps it from being used
            // twice.
            if (i + 1 < pieces.size() && pieces[i] == best->first && pieces[i + 1] == best->second) {
                merged.push_back(pieces[i] + pieces[i + 1]);
                ++i;
            } else {
                merged.push_back(std::move(pieces[i]));
            }
        }
        pieces = std::move(merged);
    }
    return pieces;
}

// Added tokens take precedence over the vocabulary, for the piece itself and then for the unknown
// token. If neither map holds that token, the id is 0.
int BpeTokenizer::idOf(const std::string &piece) const {
    for (const auto *map : {&addedTokens_, &vocab_})
        if (const auto found = map->find(piece); found != map->end())
            return found->second;
    for (const auto *map : {&addedTokens_, &vocab_})
        if (const auto found = map->find(kUnknown); found != map->end())
            return found->second;
    return 0;
}

} // namespace sonvale
