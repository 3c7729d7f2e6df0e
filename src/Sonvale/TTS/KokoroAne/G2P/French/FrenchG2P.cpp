/*
 * Converts French text in two passes over the same input, because the fallback must run without
 * the lock. The first pass only collects the words the lexicon cannot supply and its string is
 * discarded; the fallback then answers those words into the cache, and the second pass builds the
 * result from lexicon and cache.
 */
#include "Sonvale/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"

#include "Sonvale/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>

namespace sonvale {
namespace {

// Only plain words go to the fallback: their apostrophe and hyphen parts are asked for on their own.
bool isAllLetters(const std::string &word) {
    const std::vector<std::string> characters = platform::text::characters(word);
    return std::all_of(characters.begin(), characters.end(),
                       [](const std::string &c) { return platform::text::isLetterCharacter(c); });
}

} // namespace

FrenchG2P::FrenchG2P(KokoroAneLexicon lexicon, Fallback fallback)
    : lexicon_(std::move(lexicon)), fallback_(std::move(fallback)) {}

std::string FrenchG2P::phonemize(std::string_view text) {
    const FrenchPhonology::IsLexiconEntry isLexiconEntry = [this](const std::string &word) {
        return lexicon_.lookup(word).has_value();
    };
    std::vector<std::string> missing;
    {
        std::lock_guard lock(mutex_);
        // Answering none makes the walk go on to the parts of a hyphenated or apostrophed word, so
        // those parts are collected too.
        FrenchPhonology::phonemize(text, isLexiconEntry, [&](const std::string &word) {
            auto found = FrenchPhonology::lookup(word, lexicon_);
            if (!found)
                missing.push_back(word);
            return found;
        });
    }
    for (const std::string &word : missing) {
        {
            std::lock_guard lock(mutex_);
            // The list may name a word twice; the cache test stops the second request.
            if (fallbackCache_.count(word) || !isAllLetters(word))
                continue;
        }
        // If this throws, nothing is cached for the word and a later call asks again.
        std::optional<std::string> answer = fallback_(word);
        std::lock_guard lock(mutex_);
        // Another call may have stored the word while the lock was free; its answer is then kept.
        fallbackCache_.try_emplace(word, answer.value_or(std::string()));
    }
    std::lock_guard lock(mutex_);
    return FrenchPhonology::phonemize(text, isLexiconEntry,
                                      [&](const std::string &word) -> std::optional<FrenchPhonology::Pronunciation> {
                                          if (auto found = FrenchPhonology::lookup(word, lexicon_))
                                              return found;
                                          const auto cached = fallbackCache_.find(word);
                                          // An empty entry means the fallback had no answer, so
                                          // the word counts as unknown.
                                          if (cached != fallbackCache_.end() && !cached->second.empty())
                                              return FrenchPhonology::Pronunciation::raw(cached->second);
                                          return std::nullopt;
                                      });
}

} // namespace sonvale
