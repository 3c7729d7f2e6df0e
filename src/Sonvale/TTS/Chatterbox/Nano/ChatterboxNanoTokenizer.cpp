/*
 * The constructor reads all three asset files into lookup tables, and encode afterwards only reads
 * those tables. Text passes through the added-token splitter, which hands the runs between added
 * tokens to appendPieces for splitting, byte mapping, merging and lookup. puncNorm stands apart:
 * encode does not call it, so a caller wanting normalised speech text applies it first. The id
 * range check is separate too and has to be asked for through validate.
 */
#include "Sonvale/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"

#include "Sonvale/Shared/StringUtils.hpp"
#include "Sonvale/TTS/Chatterbox/Assets/AssetFileReader.hpp"
#include "Sonvale/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonvale/TTS/Chatterbox/Tokenizer/ChatterboxTextShaping.hpp"
#include "Sonvale/TTS/Shared/BlankText.hpp"
#include "Sonvale/TTS/Shared/ByteLevelCharacters.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <optional>

namespace sonvale {
namespace {

using nlohmann::json;
namespace text = platform::text;

// The alternatives are tried in order, and a word takes one leading space with it. The lookahead
// leaves the last space of a run to the word after it: "it's  ok" with two spaces splits into
// "it", "'s", " " and " ok".
constexpr std::string_view kSplitPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// The members of a JSON object of integer ids, in file order.
std::vector<std::pair<std::string, std::int64_t>> readIdObject(const std::filesystem::path &file) {
    const std::string name = file.filename().string();
    const std::string text = AssetFileReader::readAll(file, AssetFileReader::kMaxTokenizerBytes);
    if (::platform::isBlankJsonText(text))
        throw ChatterboxError::malformedAsset(name + " is empty");
    const json root = ::platform::parseJson(text, ::platform::JsonLimits{}.maxDepth, name);
    if (!root.is_object())
        throw ChatterboxError::malformedAsset(name + ": not an object");
    std::vector<std::pair<std::string, std::int64_t>> members;
    for (const auto &[key, value] : root.items()) {
        // One bad id refuses the whole file, since skipping the entry would silently lose a token.
        const auto id = ChatterboxTextShaping::integerValue(value);
        if (!id)
            throw ChatterboxError::malformedAsset(name + ": non-integer id for '" + key + "'");
        members.emplace_back(key, *id);
    }
    return members;
}

// Every non-empty line that is not a "#" comment, kept whole, ranked by its position among them.
BpeRankMerger::Ranks readMergeLines(const std::filesystem::path &file) {
    BpeRankMerger::Ranks ranks;
    const std::string contents = AssetFileReader::readUtf8Text(file, AssetFileReader::kMaxTokenizerBytes);
    const std::string_view all(contents);
    int rank = 0;
    for (std::size_t start = 0; start < all.size();) {
        // A last line without a newline is cut at the end of the text, and start then passes the
        // size and ends the loop.
        const std::size_t end = std::min(all.find('\n', start), all.size());
        const std::string_view line = all.substr(start, end - start);
        // Skipped lines use up no rank: "#version", "a b", "c d" give ranks 0 and 1. A repeated
        // line takes its later rank.
        if (!line.empty() && line.front() != '#')
            ranks.insert_or_assign(std::string(line), rank++);
        start = end + 1;
    }
    return ranks;
}

// The input must not be empty. Comparing the last byte is enough because the marks are ASCII, and
// the last byte of a longer UTF-8 character can't equal one.
bool endsWithSentenceMark(const std::string &input) {
    static constexpr std::array<char, 5> marks{'.', '!', '?', '-', ','};
    return std::find(marks.begin(), marks.end(), input.back()) != marks.end();
}

} // namespace

ChatterboxNanoTokenizer::ChatterboxNanoTokenizer(const std::filesystem::path &vocabURL,
                                                 const std::filesystem::path &mergesURL,
                                                 const std::filesystem::path &addedTokensURL) {
    for (auto &[token, id] : readIdObject(vocabURL))
        vocab_.insert_or_assign(std::move(token), id);
    // Every piece of text would be a run of unknown ids.
    if (vocab_.empty())
        throw ChatterboxError::malformedAsset(vocabURL.filename().string() + ": no entries");
    mergeRank_ = readMergeLines(mergesURL);
    std::vector<AddedToken> added;
    for (auto &[content, id] : readIdObject(addedTokensURL))
        added.push_back({std::move(content), id});
    addedTokens_ = ChatterboxAddedTokens(std::move(added));
    splitRegex_ = std::make_unique<text::Regex>(kSplitPattern);
}

// Defined here because the header only forward-declares Regex, and unique_ptr needs the complete
// type to delete it.
ChatterboxNanoTokenizer::~ChatterboxNanoTokenizer() = default;

std::vector<std::int64_t> ChatterboxNanoTokenizer::encode(std::string_view input) const {
    std::vector<std::int64_t> ids;
    addedTokens_.split(input, {}, ids,
                       [this](const std::string &run, std::vector<std::int64_t> &out) { appendPieces(run, out); });
    return ids;
}

void ChatterboxNanoTokenizer::appendPieces(const std::string &segment, std::vector<std::int64_t> &ids) const {
    if (segment.empty())
        return;
    for (const auto &match : splitRegex_->matches(segment)) {
        // The piece keeps its leading space through the byte mapping, so " ok" and "ok" are looked
        // up as different symbols.
        for (const auto &symbol : BpeRankMerger::merge(ByteLevelCharacters::map(match.text()), mergeRank_)) {
            const auto found = vocab_.find(symbol);
            if (found != vocab_.end())
                ids.push_back(found->second);
        }
    }
}

void ChatterboxNanoTokenizer::validate(std::int64_t embeddingRows) const {
    addedTokens_.checkIdsInRange(vocab_, embeddingRows, "");
}

std::string ChatterboxNanoTokenizer::puncNorm(std::string_view input) {
    // A blank text is an empty one, however its blanks are written: without this line the model would
    // speak from no text tokens at all.
    if (isBlankText(input))
        return "You need to add some text for me to talk.";
    std::string result =
        ChatterboxTextShaping::collapsedWhiteSpace(ChatterboxTextShaping::capitalisedFirstCharacter(input));
    // The pairs run in this order on purpose: "Wait : now" first becomes "Wait , now", and the
    // later " ," pair then closes the gap to give "Wait, now".
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> replacements{{
        {"\u2026", ", "},
        {":", ","},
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
    // An ellipsis at the end leaves a space behind: "Well…" becomes "Well, " and is trimmed to
    // "Well,". The comma counts as a mark, so no full stop follows.
    while (!result.empty() && result.back() == ' ')
        result.pop_back();
    // A closing quote is not a mark, so a text ending in a quote gets a full stop after it.
    if (!result.empty() && !endsWithSentenceMark(result))
        result += ".";
    return result;
}

} // namespace sonvale
