/*
 * Numbers the models' symbols once in a fixed order, inverts that list into a lookup table, and
 * turns text into ids by cutting it with the same character splitter that cut the table.
 */
#include "Sonvale/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"

#include "platform/text/Unicode.hpp"

namespace sonvale {

const std::vector<std::string> &StyleTTS2TextCleaner::symbols() {
    static const std::vector<std::string> table = [] {
        std::vector<std::string> all{std::string(padSymbol)};
        // Position is id: the pad takes 0, punctuation 1 to 16, Latin letters 17 to 68 and IPA the
        // rest from 69, so reordering these parts would renumber what the models receive.
        for (const std::string_view part : {punctuation, letters, ipaLetters})
            for (std::string &character : platform::text::characters(part))
                all.push_back(std::move(character));
        return all;
    }();
    return table;
}

const std::unordered_map<std::string, std::int32_t> &StyleTTS2TextCleaner::dictionary() {
    static const std::unordered_map<std::string, std::int32_t> table = [] {
        std::unordered_map<std::string, std::int32_t> ids;
        const auto &all = symbols();
        for (std::size_t id = 0; id < all.size(); ++id)
            ids[all[id]] = static_cast<std::int32_t>(id);
        return ids;
    }();
    return table;
}

std::size_t StyleTTS2TextCleaner::vocabularySize() {
    return symbols().size();
}

std::vector<std::int32_t> StyleTTS2TextCleaner::encode(std::string_view text, bool prependPad) {
    const std::vector<std::string> characters = platform::text::characters(text);
    const auto &ids = dictionary();
    std::vector<std::int32_t> encoded;
    encoded.reserve(characters.size() + (prependPad ? 1 : 0));
    if (prependPad)
        encoded.push_back(0);
    // With the pad, "a b" becomes 0, 43, 16, 44; a text without a known character yields the pad
    // alone, or nothing when no pad is asked for.
    for (const std::string &character : characters)
        if (const auto found = ids.find(character); found != ids.end())
            encoded.push_back(found->second);
    return encoded;
}

} // namespace sonvale
