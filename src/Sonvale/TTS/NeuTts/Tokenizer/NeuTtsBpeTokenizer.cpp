/*
 * Loads a tokenizer description from JSON once, in the constructor, and answers from the resulting
 * tables afterwards. Loading fails when a required part is absent (a root object, a vocabulary
 * with a usable id, a merge list) but passes over single malformed entries. Encoding runs text
 * through the split pattern, the rank merger and the vocabulary in that order, while the lookup of
 * a single token matches its whole string.
 */
#include "Sonvale/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

#include "Sonvale/TTS/Chatterbox/Assets/AssetFileReader.hpp"
#include "Sonvale/TTS/NeuTts/Tokenizer/NeuTtsTokenizerError.hpp"
#include "Sonvale/TTS/Shared/ByteLevelCharacters.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/text/Regex.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace sonvale {
namespace {

using nlohmann::json;

// A JSON integer that fits a signed 64-bit id.
std::optional<std::int64_t> integerId(const json &value) {
    // Unsigned values go first because nlohmann's is_number_integer is true for them too, and a
    // value of 2^63 or more would then be converted without the range check.
    if (value.is_number_unsigned()) {
        const auto id = value.get<std::uint64_t>();
        if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(id);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

// Entry i ranks i: "a b" as it stands, ["a", "b"] as "a b"; other entries keep their index unused.
BpeRankMerger::Ranks mergeRanks(const json &merges) {
    BpeRankMerger::Ranks ranks;
    int rank = 0;
    // The rank advances for skipped entries too: "a b", 7, ["c", "d"] gives "a b" rank 0 and "c d"
    // rank 2. A repeated pair keeps its last rank.
    for (const auto &entry : merges) {
        if (entry.is_string())
            ranks.insert_or_assign(entry.get<std::string>(), rank);
        else if (entry.is_array() && entry.size() == 2 && entry[0].is_string() && entry[1].is_string())
            ranks.insert_or_assign(entry[0].get<std::string>() + " " + entry[1].get<std::string>(), rank);
        ++rank;
    }
    return ranks;
}

// An absent list gives an empty map, and an entry without a string content or a fitting integer id
// is skipped. If a content appears twice, the later id wins.
std::unordered_map<std::string, std::int64_t> addedTokenIds(const json &root) {
    std::unordered_map<std::string, std::int64_t> added;
    const auto tokens = root.find("added_tokens");
    if (tokens == root.end() || !tokens->is_array())
        return added;
    for (const auto &token : *tokens) {
        if (!token.is_object())
            continue;
        const auto content = token.find("content");
        const auto id = token.find("id");
        if (content == token.end() || !content->is_string() || id == token.end())
            continue;
        if (const auto value = integerId(*id))
            added.insert_or_assign(content->get<std::string>(), *value);
    }
    return added;
}

std::optional<std::string> splitPatternOf(const json &step) {
    if (!step.is_object())
        return std::nullopt;
    const auto type = step.find("type");
    const auto pattern = step.find("pattern");
    if (type == step.end() || *type != "Split" || pattern == step.end() || !pattern->is_object())
        return std::nullopt;
    // A pattern stored under another key counts as none, so the search goes on to the next step or
    // ends at the built-in pattern.
    const auto regex = pattern->find("Regex");
    if (regex == pattern->end() || !regex->is_string())
        return std::nullopt;
    return regex->get<std::string>();
}

} // namespace

const std::string &NeuTtsBpeTokenizer::builtInPattern() {
    // Alternatives are tried left to right, so their order matters. "Hi 12" splits into "Hi", " ",
    // "1", "2": a letter run can take one leading space, but digits stand alone. In "a  b" the
    // lookahead gives back the last space, leaving "a", " ", " b".
    static const std::string pattern =
        R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";
    return pattern;
}

std::optional<std::string> NeuTtsBpeTokenizer::extractSplitPattern(const json &root) {
    const auto preTokenizer = root.find("pre_tokenizer");
    if (preTokenizer == root.end() || !preTokenizer->is_object())
        return std::nullopt;
    if (auto own = splitPatternOf(*preTokenizer))
        return own;
    const auto steps = preTokenizer->find("pretokenizers");
    if (steps == preTokenizer->end() || !steps->is_array())
        return std::nullopt;
    // Only direct steps are examined; a sequence nested inside a step is not searched.
    for (const auto &step : *steps)
        if (auto pattern = splitPatternOf(step))
            return pattern;
    return std::nullopt;
}

NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(const std::filesystem::path &tokenizerJsonURL) {
    const std::string text = AssetFileReader::readAll(tokenizerJsonURL, AssetFileReader::kMaxTokenizerBytes);
    // Checked before parsing so that an empty file is reported by name instead of as a syntax
    // error.
    if (::platform::isBlankJsonText(text))
        throw NeuTtsTokenizerError::malformedTokenizerJson(tokenizerJsonURL.filename().string() + " is empty");
    const json root = ::platform::parseJsonText(text);
    if (!root.is_object())
        throw NeuTtsTokenizerError::malformedTokenizerJson("root is not an object");
    const auto model = root.find("model");
    const bool hasModel = model != root.end() && model->is_object();
    // Without a model, root.end() is only a placeholder: the next test checks hasModel first and
    // so never dereferences model.
    const auto vocab = hasModel ? model->find("vocab") : root.end();
    if (!hasModel || vocab == model->end() || !vocab->is_object())
        throw NeuTtsTokenizerError::malformedTokenizerJson("missing model.vocab");
    for (const auto &[token, value] : vocab->items())
        if (const auto id = integerId(value))
            vocab_.insert_or_assign(token, *id);
    // Tests the filled map, not the JSON object, so a vocabulary whose ids are all unusable fails
    // here as well.
    if (vocab_.empty())
        throw NeuTtsTokenizerError::malformedTokenizerJson("model.vocab has no entries");
    const auto merges = model->find("merges");
    if (merges == model->end() || !merges->is_array())
        throw NeuTtsTokenizerError::malformedTokenizerJson("missing model.merges");
    mergeRank_ = mergeRanks(*merges);
    addedTokens_ = addedTokenIds(root);
    const std::string pattern = extractSplitPattern(root).value_or(builtInPattern());
    // Compiled last, so a pattern that does not compile makes construction throw, and encode can
    // use the pointer without a null check.
    splitRegex_ = std::make_unique<platform::text::Regex>(pattern, 0u, splitTimeLimit);
}

// Defined here because the header only declares Regex, and unique_ptr needs the complete type to
// delete it.
NeuTtsBpeTokenizer::~NeuTtsBpeTokenizer() = default;

std::vector<std::int64_t> NeuTtsBpeTokenizer::encode(std::string_view text) const {
    std::vector<std::int64_t> ids;
    if (text.empty())
        return ids;
    std::vector<platform::text::Regex::Match> pieces;
    try {
        // Only matched text is encoded; characters that a file's own pattern leaves between
        // matches yield no ids.
        pieces = splitRegex_->matches(text);
    } catch (const platform::text::RegexTimeout &) {
        throw NeuTtsTokenizerError::malformedTokenizerJson("split pattern ran past its time limit");
    }
    // Merging works on one piece at a time, so no symbol spans two pieces and the ids follow the
    // order of the text.
    for (const auto &piece : pieces)
        for (const auto &symbol : BpeRankMerger::merge(ByteLevelCharacters::map(piece.text()), mergeRank_))
            if (const auto found = vocab_.find(symbol); found != vocab_.end())
                ids.push_back(found->second);
    return ids;
}

std::optional<std::int64_t> NeuTtsBpeTokenizer::tokenId(std::string_view token) const {
    const std::string key(token);
    // When both maps hold the same string under different ids, the added token's id is returned.
    if (const auto added = addedTokens_.find(key); added != addedTokens_.end())
        return added->second;
    if (const auto found = vocab_.find(key); found != vocab_.end())
        return found->second;
    return std::nullopt;
}

} // namespace sonvale
