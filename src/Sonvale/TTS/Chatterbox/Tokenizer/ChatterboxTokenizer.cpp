/*
 * Turns text into token ids with the vocabulary, merges and added tokens of a JSON file, and
 * separately normalises a text's punctuation for speech. The constructor fills the tables or
 * throws, and encode() just reads them. encode() builds one tagged string, lets split() cut the
 * added tokens out of it, and sends the runs between them through appendRuns() and appendWord(),
 * which push onto the same id list and so keep text order. puncNorm() is static and not called by
 * encode(), so a caller who wants both applies it first.
 */
#include "Sonvale/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"

#include "Sonvale/Shared/StringUtils.hpp"
#include "Sonvale/TTS/Chatterbox/Assets/AssetFileReader.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonvale/TTS/Chatterbox/Tokenizer/ChatterboxTextShaping.hpp"
#include "Sonvale/TTS/Shared/BlankText.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace sonvale {
namespace {

using nlohmann::json;
namespace text = platform::text;
using ChatterboxTextShaping::capitalisedFirstCharacter;
using ChatterboxTextShaping::collapsedWhiteSpace;
using ChatterboxTextShaping::integerValue;

// A missing list, or one holding anything but objects, gives no added tokens, while an object
// without a string content and an integral id throws. An id written 5.0 is taken as 5.
std::vector<ChatterboxTokenizer::AddedToken> readAddedTokens(const json &root) {
    const auto list = root.find("added_tokens");
    if (list == root.end() || !list->is_array() ||
        !std::all_of(list->begin(), list->end(), [](const json &item) { return item.is_object(); }))
        return {};
    std::vector<ChatterboxTokenizer::AddedToken> tokens;
    for (const auto &item : *list) {
        const auto content = item.find("content");
        const auto id = item.find("id");
        std::optional<std::int64_t> value;
        if (id != item.end())
            value = integerValue(*id);
        if (content == item.end() || !content->is_string() || !value)
            throw ChatterboxError::malformedAsset("tokenizer json: malformed added_tokens entry");
        tokens.push_back({content->get<std::string>(), *value});
    }
    return tokens;
}

BpeRankMerger::Ranks readMerges(const json &model) {
    BpeRankMerger::Ranks ranks;
    const auto merges = model.find("merges");
    if (merges == model.end() || !merges->is_array())
        return ranks;
    int position = 0;
    for (const auto &element : *merges) {
        if (element.is_string())
            ranks.insert_or_assign(element.get<std::string>(), position);
        else if (element.is_array() && element.size() == 2 && element[0].is_string() && element[1].is_string())
            ranks.insert_or_assign(element[0].get<std::string>() + " " + element[1].get<std::string>(), position);
        // Counting skipped elements too keeps each rank equal to the element's position in the
        // file: in ["h e", 7, ["l", "l"]] the pairs get 0 and 2. A pair listed twice takes its
        // later position.
        ++position;
    }
    return ranks;
}

// The input must not be empty, since characters.back() is read without a check; puncNorm() returns
// early for an empty result.
bool endsWithSentenceMark(const std::string &input) {
    static constexpr std::array<std::string_view, 10> marks{".",      "!",      "?",      "-",      ",",
                                                            "\u3001", "\uFF0C", "\u3002", "\uFF1F", "\uFF01"};
    const auto characters = text::charactersAsWritten(input);
    return std::find(marks.begin(), marks.end(), characters.back()) != marks.end();
}

} // namespace

ChatterboxTokenizer::ChatterboxTokenizer(const std::filesystem::path &tokenizerJsonURL) {
    const std::string text = AssetFileReader::readAll(tokenizerJsonURL, AssetFileReader::kMaxTokenizerBytes);
    const std::string name = tokenizerJsonURL.filename().string();
    if (::platform::isBlankJsonText(text))
        throw ChatterboxError::malformedAsset(name + " is empty");
    const json root = ::platform::parseJson(text, ::platform::JsonLimits{}.maxDepth, name);
    const auto model = root.is_object() ? root.find("model") : root.end();
    // The tests run left to right: a root that is no object yields end(), and the const operator[]
    // may be used only once contains() has found the key.
    if (model == root.end() || !model->is_object() || !model->contains("vocab") || !(*model)["vocab"].is_object())
        throw ChatterboxError::malformedAsset("tokenizer json missing model.vocab");
    for (const auto &[token, value] : (*model)["vocab"].items()) {
        const auto id = integerValue(value);
        if (!id)
            throw ChatterboxError::malformedAsset("tokenizer json: non-integer id for vocab entry '" + token + "'");
        vocab_.emplace(token, *id);
    }
    if (vocab_.empty())
        throw ChatterboxError::malformedAsset("tokenizer json model.vocab has no entries");
    addedTokens_ = ChatterboxAddedTokens(readAddedTokens(root));
    mergeRank_ = readMerges(*model);
    const auto unknown = vocab_.find("[UNK]");
    // Without an "[UNK]" entry the id falls back to 1, which need not belong to the vocabulary;
    // validate() therefore checks it apart.
    unkId_ = unknown == vocab_.end() ? 1 : unknown->second;
}

std::vector<std::int64_t> ChatterboxTokenizer::encode(std::string_view input, std::string_view languageId) const {
    // Lower-casing comes before the spaces are replaced, or "[SPACE]" itself would be lowered and
    // no longer match. "Hi you" with "EN" becomes "[en]hi[SPACE]you". A no-break space also ends
    // as "[SPACE]", because the decomposition turns it into a plain one.
    std::string prepared =
        "[" + text::lowercased(languageId) + "]" + text::compatibilityDecomposed(text::lowercased(input));
    StringUtils::replaceAll(prepared, " ", "[SPACE]");
    std::vector<std::int64_t> ids;
    // Added tokens are only looked for where a "[" starts them.
    addedTokens_.split(prepared, "[", ids,
                       [this](const std::string &run, std::vector<std::int64_t> &out) { appendRuns(run, out); });
    return ids;
}

// The runs of word characters and the runs of other non-space characters, each merged on its own.
void ChatterboxTokenizer::appendRuns(const std::string &segment, std::vector<std::int64_t> &ids) const {
    const auto scalars = text::unicodeScalars(segment);
    for (std::size_t i = 0; i < scalars.size();) {
        // The class of the first scalar decides how far the run reaches: "hi!?" gives "hi" and
        // "!?", and no merge can cross the border. White space separates runs and gives no id.
        const bool word = text::isWordScalar(scalars[i]);
        if (!word && text::isWhiteSpace(scalars[i])) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < scalars.size() && (word ? text::isWordScalar(scalars[end])
                                             : !text::isWordScalar(scalars[end]) && !text::isWhiteSpace(scalars[end])))
            ++end;
        appendWord(scalars.substr(i, end - i), ids);
        i = end;
    }
}

void ChatterboxTokenizer::appendWord(const std::u32string &word, std::vector<std::int64_t> &ids) const {
    std::vector<std::string> symbols;
    symbols.reserve(word.size());
    for (const char32_t scalar : word)
        symbols.push_back(platform::text::utf8FromScalar(scalar));
    for (const auto &symbol : BpeRankMerger::merge(std::move(symbols), mergeRank_)) {
        const auto found = vocab_.find(symbol);
        ids.push_back(found == vocab_.end() ? unkId_ : found->second);
    }
}

void ChatterboxTokenizer::validate(std::int64_t embeddingRows) const {
    addedTokens_.checkIdsInRange(vocab_, embeddingRows, "tokenizer ");
    if (unkId_ < 0 || unkId_ >= embeddingRows)
        throw ChatterboxError::malformedAsset("tokenizer [UNK] id " + std::to_string(unkId_) + " out of range");
}

std::string ChatterboxTokenizer::puncNorm(std::string_view input) {
    if (input.empty())
        return "You need to add some text for me to talk.";
    // Zero-width and format characters alone are as blank as white space: nothing is left to say.
    if (isBlankText(input))
        return ".";
    std::string result = collapsedWhiteSpace(capitalisedFirstCharacter(input));
    // The pairs run in order over the whole text, and later ones see what earlier ones wrote:
    // "Well : yes" becomes "Well , yes" and then "Well, yes". The spaced hyphen is handled before
    // the long dashes, so "a — b" ends as "a - b", not "a, b".
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> replacements{{
        {"...", ", "},
        {"\u2026", ", "},
        {":", ","},
        {" - ", ", "},
        {";", ", "},
        {"\u2014", "-"},
        {"\u2013", "-"},
        {" ,", ","},
        {"\u201C", "\""},
        {"\u201D", "\""},
        {"\u2018", "'"},
        {"\u2019", "'"},
    }};
    for (const auto &[from, to] : replacements)
        StringUtils::replaceAll(result, from, to);
    // "Hmm..." is "Hmm, " by now; without its trailing space it ends in a comma, which counts as a
    // sentence mark, so no full stop is added.
    while (!result.empty() && result.back() == ' ')
        result.pop_back();
    if (result.empty())
        return ".";
    if (!endsWithSentenceMark(result))
        result += ".";
    return result;
}

} // namespace sonvale
