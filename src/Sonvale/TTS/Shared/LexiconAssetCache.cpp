/*
 * Reads the lexicon file under a lock, decodes its two word maps, cuts both down to the caller's
 * tokens and publishes them together as one immutable snapshot. The new maps are built aside and
 * swapped in only when complete, so a reader sees either the old pair or the new one. ensureLoaded
 * must have succeeded before lexicons() has entries to give; until then the snapshot is empty.
 */
#include "Sonvale/TTS/Shared/LexiconAssetCache.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/Shared/TTSError.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/core/RegularFile.hpp"
#include "platform/text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const AppLogger &logger() {
    static const AppLogger instance("LexiconAssetCache");
    return instance;
}

// A lexicon cache of every English word with its readings takes a few megabytes; parsed, a file of the
// bound stays below about a gigabyte.
constexpr std::uintmax_t kMaxLexiconCacheBytes = std::uintmax_t{32} << 20;

std::string readWholeFile(const fs::path &file) {
    return ::platform::readRegularFile(file, kMaxLexiconCacheBytes);
}

// Strict about shape: one entry that is not an array of texts fails the whole load rather than
// being skipped. An empty array passes and gives a word without tokens.
LexiconAssetCache::Lexicon decodedLexicon(const json &root, const char *member) {
    const auto found = root.find(member);
    if (found == root.end())
        throw std::runtime_error(std::string("the member \"") + member + "\" is missing");
    if (!found->is_object())
        throw std::runtime_error(std::string("the member \"") + member + "\" is not an object");
    LexiconAssetCache::Lexicon lexicon;
    lexicon.reserve(found->size());
    for (const auto &[word, tokens] : found->items()) {
        if (!tokens.is_array() ||
            !std::all_of(tokens.begin(), tokens.end(), [](const json &t) { return t.is_string(); }))
            throw std::runtime_error(std::string("the entry \"") + word + "\" of \"" + member +
                                     "\" is not an array of texts");
        lexicon.emplace(word, tokens.get<std::vector<std::string>>());
    }
    return lexicon;
}

// Keeps the tokens canonically equivalent to a member of the allowed set, spelled as that member.
// Lexicons use a few dozen distinct tokens, so each spelling is composed once and remembered.
class TokenFilter {
public:
    // Keys are composed forms and values are the caller's own spellings. If the set holds "e"
    // followed by a combining acute accent, the key is the single character "é", and a lexicon
    // token in either form comes back as the two-character spelling.
    explicit TokenFilter(const std::unordered_set<std::string> &allowedTokens) {
        for (const auto &token : allowedTokens) {
            auto [at, inserted] = allowedByComposedForm_.emplace(platform::text::canonicallyComposed(token), token);
            // Two equivalent spellings in the set: keep one, the same one whatever the set's order.
            if (!inserted && token < at->second)
                at->second = token;
        }
    }

    // Words are keyed by their composed form. Where spellings of one word collide, the composed spelling
    // wins, then the byte-wise smallest, so the result never depends on the order of the file.
    LexiconAssetCache::Lexicon filtered(const LexiconAssetCache::Lexicon &lexicon) {
        LexiconAssetCache::Lexicon result;
        result.reserve(lexicon.size());
        // Words not in composed form wait here until the composed ones are in. The pointers refer
        // to token lists inside `lexicon`, which stays unchanged for the whole call, so no list is
        // copied just to be sorted.
        std::vector<std::pair<std::string, const std::vector<std::string> *>> otherSpellings;
        for (const auto &[word, tokens] : lexicon) {
            auto composed = platform::text::canonicallyComposed(word);
            if (composed == word)
                result.emplace(std::move(composed), kept(tokens));
            else
                otherSpellings.emplace_back(word, &tokens);
        }
        // The words are keys of one map and therefore distinct, so the order is settled by the
        // word alone and never by the pointer beside it.
        std::sort(otherSpellings.begin(), otherSpellings.end());
        // An entry already in the result wins: either the composed spelling from the first pass or
        // a smaller spelling from this one. With two decomposed spellings of one word, the second
        // is dropped here.
        for (const auto &[word, tokens] : otherSpellings)
            if (auto composed = platform::text::canonicallyComposed(word); !result.contains(composed))
                result.emplace(std::move(composed), kept(*tokens));
        return result;
    }

private:
    // Order and repeats survive, since they are part of the pronunciation. Unknown tokens are left
    // out without an error, so the list may end up empty while its word stays.
    std::vector<std::string> kept(const std::vector<std::string> &tokens) {
        std::vector<std::string> result;
        result.reserve(tokens.size());
        for (const auto &token : tokens)
            if (const auto &allowed = allowedSpelling(token))
                result.push_back(*allowed);
        return result;
    }

    // A refusal is remembered too, as an empty optional, so an unknown token is composed only
    // once. The returned reference stays valid while later tokens are added, because unordered_map
    // does not move its elements when it rehashes.
    const std::optional<std::string> &allowedSpelling(const std::string &token) {
        if (const auto known = decided_.find(token); known != decided_.end())
            return known->second;
        std::optional<std::string> allowed;
        if (const auto match = allowedByComposedForm_.find(platform::text::canonicallyComposed(token));
            match != allowedByComposedForm_.end())
            allowed = match->second;
        return decided_.emplace(token, std::move(allowed)).first->second;
    }

    // Filled by the constructor and only read afterwards; the answers remembered in decided_
    // depend on that.
    std::unordered_map<std::string, std::string> allowedByComposedForm_;
    std::unordered_map<std::string, std::optional<std::string>> decided_;
};

} // namespace

LexiconAssetCache::CachePayload LexiconAssetCache::CachePayload::decoded(std::string_view text) {
    const auto root = ::platform::parseJsonText(text);
    if (!root.is_object())
        throw std::runtime_error("the lexicon cache is not a JSON object");
    return {decodedLexicon(root, "lower"), decodedLexicon(root, "caseSensitive")};
}

std::string LexiconAssetCache::CachePayload::encoded() const {
    return json{{"lower", lower}, {"caseSensitive", caseSensitive}}.dump();
}

// Starts with an empty pair of maps, so lexicons() never returns a null pointer.
LexiconAssetCache::LexiconAssetCache() : lexicons_(std::make_shared<const Lexicons>()) {}

LexiconAssetCache::~LexiconAssetCache() = default;

void LexiconAssetCache::ensureLoaded(const fs::path &kokoroDirectory,
                                     const std::unordered_set<std::string> &allowedTokens) {
    // Held through reading and parsing, so lexicons() and isLoaded() also wait while a load is
    // running.
    std::lock_guard lock(mutex_);
    // Loaded counts only with case-sensitive entries: a lexicon without them is read again each time.
    if (isLoaded_ && !lexicons_->caseSensitive.empty())
        return;

    const auto file = kokoroDirectory / fileName;
    // With an error code, exists() answers false instead of throwing, so a path that cannot be
    // examined is reported as missing.
    std::error_code ignored;
    if (!fs::exists(file, ignored))
        throw TTSError::processingFailed("Missing lexicon cache (expected us_lexicon_cache.json)");

    try {
        const auto payload = CachePayload::decoded(readWholeFile(file));
        // One filter serves both maps, so a token decided for the first is not composed again for
        // the second.
        TokenFilter filter(allowedTokens);
        auto loaded = std::make_shared<Lexicons>();
        loaded->word = filter.filtered(payload.lower);
        loaded->caseSensitive = filter.filtered(payload.caseSensitive);
        if (loaded->word.empty())
            throw TTSError::processingFailed("us_lexicon_cache.json had no entries within the allowed token set");
        // Only the pointer is replaced; callers holding the earlier snapshot keep its maps alive.
        lexicons_ = std::move(loaded);
        isLoaded_ = true;
        logger().info("Loaded lexicon cache: " + std::to_string(lexicons_->word.size()) + " entries");
    } catch (const TTSError &) {
        // Passed on ahead of the general handler, which would wrap the message again and empty the
        // cache.
        throw;
    } catch (const std::exception &error) {
        // A failed read or decode also discards an earlier load, so the maps and the flag never
        // disagree.
        lexicons_ = std::make_shared<const Lexicons>();
        isLoaded_ = false;
        throw TTSError::processingFailed("Failed to load lexicon cache: " + file.string() + ": " + error.what());
    }
}

std::shared_ptr<const LexiconAssetCache::Lexicons> LexiconAssetCache::lexicons() const {
    std::lock_guard lock(mutex_);
    return lexicons_;
}

bool LexiconAssetCache::isLoaded() const {
    std::lock_guard lock(mutex_);
    return isLoaded_;
}

} // namespace sonvale
