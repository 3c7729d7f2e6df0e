#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sonvale {

// The English pronunciation lexicon shared by the synthesis engines: word -> phoneme tokens, read once
// from "us_lexicon_cache.json" and cut down to the tokens the caller's acoustic model knows. Each engine
// owns one cache; its operations run one at a time (a private mutex).
//
// Words are stored in canonically composed form (NFC): look a word up with
// platform::text::canonicallyComposed(word). Tokens are compared with the allowed set by canonical
// equivalence and come back spelled as in the allowed set, so they can be looked up in the model's
// vocabulary as they are.
class LexiconAssetCache {
public:
    using Lexicon = std::unordered_map<std::string, std::vector<std::string>>;

    static constexpr const char *fileName = "us_lexicon_cache.json";

    // The file's JSON object: the members "lower" and "caseSensitive", both required, each an object
    // from word to an array of phoneme tokens (texts). Other members are ignored.
    struct CachePayload {
        Lexicon lower;
        Lexicon caseSensitive;

        // Throws std::runtime_error (or the JSON library's error) describing what is wrong.
        static CachePayload decoded(std::string_view json);
        std::string encoded() const;
    };

    struct Lexicons {
        Lexicon word;
        // Entries that must match the word's exact case.
        Lexicon caseSensitive;
    };

    LexiconAssetCache();
    ~LexiconAssetCache();
    LexiconAssetCache(const LexiconAssetCache &) = delete;
    LexiconAssetCache &operator=(const LexiconAssetCache &) = delete;

    // Loads the lexicon from `kokoroDirectory`/"us_lexicon_cache.json", keeping in each word's list only
    // the tokens in `allowedTokens` (a word whose tokens are all outside keeps an empty list). Does
    // nothing once loaded with a non-empty case-sensitive part; a later token set is not applied then.
    // Throws TTSError::processingFailed:
    //  - "Missing lexicon cache (expected us_lexicon_cache.json)" when there is no file; nothing changes;
    //  - "us_lexicon_cache.json had no entries within the allowed token set" when "lower" is empty;
    //    nothing changes;
    //  - "Failed to load lexicon cache: <reason>" when the file cannot be read or decoded; the cache is
    //    then empty and not loaded.
    // Blocks; concurrent callers wait for the first and then find the cache loaded.
    void ensureLoaded(const std::filesystem::path &kokoroDirectory,
                      const std::unordered_set<std::string> &allowedTokens);

    // The two maps as they are now: an immutable snapshot that later loads do not change.
    std::shared_ptr<const Lexicons> lexicons() const;
    bool isLoaded() const;

private:
    mutable std::mutex mutex_;
    // Guarded by mutex_; replaced as a whole, never changed in place.
    std::shared_ptr<const Lexicons> lexicons_;
    bool isLoaded_ = false;
};

} // namespace sonvale
