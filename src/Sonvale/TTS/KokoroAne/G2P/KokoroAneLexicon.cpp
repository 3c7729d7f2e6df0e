/*
 * Loads a word-to-phoneme table from JSON and answers lookups in it. The file constructor checks
 * and decodes the JSON, then passes plain maps to the other constructor, which brings each word
 * into canonically composed form. lookup composes its argument the same way, so both sides must
 * keep using the same normalization for words to match.
 */
#include "Sonvale/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"

#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneFileReading.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/core/RegularFile.hpp"
#include "platform/text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace sonvale {

namespace {

using nlohmann::json;
namespace text = platform::text;

// Two spellings that compose to the same word end up as one entry, the one visited later replacing
// the other. Phonemes are left as they are.
KokoroAneLexicon::Entries composedEntries(const KokoroAneLexicon::Entries &entries) {
    KokoroAneLexicon::Entries composed;
    composed.reserve(entries.size());
    for (const auto &[word, phonemes] : entries)
        composed.insert_or_assign(text::canonicallyComposed(word), phonemes);
    return composed;
}

// An object from word to an array of phoneme pieces, each array joined into one phoneme string.
KokoroAneLexicon::Entries decodedEntries(const json &object, const char *key) {
    // `key` serves only the messages. The errors thrown while decoding are plain runtime errors,
    // which the file constructor turns into its own kind.
    if (!object.is_object())
        throw std::runtime_error(std::string("\"") + key + "\" is not an object");
    KokoroAneLexicon::Entries entries;
    entries.reserve(object.size());
    for (const auto &[word, pieces] : object.items()) {
        if (!pieces.is_array())
            throw std::runtime_error(std::string("the entry \"") + word + "\" of \"" + key + "\" is not an array");
        // An empty array is accepted and gives an empty phoneme string; lookup then returns that
        // string, not nullopt.
        std::string phonemes;
        for (const json &piece : pieces) {
            if (!piece.is_string())
                throw std::runtime_error(std::string("the entry \"") + word + "\" of \"" + key +
                                         "\" holds a piece that is not text");
            phonemes += piece.get_ref<const std::string &>();
        }
        entries.emplace(word, std::move(phonemes));
    }
    return entries;
}

std::unordered_set<std::string> decodedWords(const json &array) {
    if (!array.is_array())
        throw std::runtime_error("\"hAspire\" is not an array");
    std::unordered_set<std::string> words;
    for (const json &word : array) {
        if (!word.is_string())
            throw std::runtime_error("\"hAspire\" holds an entry that is not text");
        words.insert(word.get<std::string>());
    }
    return words;
}

} // namespace

// Composes words but does not change their case, so the keys of `lower` must already be in lower
// case for lookup to reach them.
KokoroAneLexicon::KokoroAneLexicon(const Entries &lower, const Entries &caseSensitive,
                                   const std::unordered_set<std::string> &hAspireWords)
    : lower_(composedEntries(lower)), caseSensitive_(composedEntries(caseSensitive)) {
    for (const std::string &word : hAspireWords)
        hAspireWords_.insert(text::canonicallyComposed(word));
}

// Reading, parsing, decoding and composing all happen inside the try block, so each standard
// exception they raise leaves as the one error type. The finished lexicon is built as a temporary
// and assigned last.
KokoroAneLexicon::KokoroAneLexicon(const std::filesystem::path &file) {
    try {
        const json root = ::platform::parseJsonText(::platform::readRegularFile(file, kokoro_ane::kMaxTextFileBytes));
        if (!root.is_object())
            throw std::runtime_error("the top level is not an object");
        const auto lower = root.find("lower");
        if (lower == root.end())
            throw std::runtime_error("the key \"lower\" is missing");
        const auto caseSensitive = root.find("caseSensitive");
        const auto hAspire = root.find("hAspire");
        *this =
            KokoroAneLexicon(decodedEntries(*lower, "lower"),
                             caseSensitive == root.end() ? Entries{} : decodedEntries(*caseSensitive, "caseSensitive"),
                             hAspire == root.end() ? std::unordered_set<std::string>{} : decodedWords(*hAspire));
    } catch (const std::exception &error) {
        // Gives the file name without its directory, followed by the cause.
        throw KokoroAneError::inputProcessingFailed("Failed to load lexicon cache " + file.filename().string() + ": " +
                                                    error.what());
    }
}

// Made on first use and kept until the program ends, so callers may hold on to the reference.
const KokoroAneLexicon &KokoroAneLexicon::empty() {
    static const KokoroAneLexicon lexicon;
    return lexicon;
}

std::optional<std::string> KokoroAneLexicon::lookup(std::string_view word) const {
    const std::string composed = text::canonicallyComposed(word);
    // Goes first so that a word with its own cased entry is not hidden by its lower-case twin.
    if (const auto found = caseSensitive_.find(composed); found != caseSensitive_.end())
        return found->second;
    // Composed again after lowering, since a case change need not leave text composed and the
    // stored keys are. "École" written with a separate accent becomes "École", misses the cased
    // entries and is then sought as "école".
    if (const auto found = lower_.find(text::canonicallyComposed(text::lowercased(composed))); found != lower_.end())
        return found->second;
    return std::nullopt;
}

} // namespace sonvale
