/*
 * Joins recognizer tokens into words with a start and end time, and converts those words to and
 * from JSON. Blank and padding tokens are skipped, and the rest go in order through one assembler
 * that holds a single open word and closes it when the next one starts. Tokens must come in time
 * order, because a word takes its end time from the last token added to it.
 */
#include "Sonvale/ASR/Parakeet/WordTiming.hpp"

#include "Sonvale/ASR/Parakeet/TokenTiming.hpp"
#include "Sonvale/Shared/ASRConstants.hpp"
#include "platform/text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <optional>

namespace sonvale {
namespace {

bool isFiller(const std::string &token) {
    return token.empty() || token == "<blank>" || token == "<pad>";
}

// The token's text after its word-start prefix, or none when it carries no prefix.
std::optional<std::string_view> afterWordStart(std::string_view token) {
    if (token.starts_with(ASRConstants::sentencePieceWordBoundary))
        return token.substr(ASRConstants::sentencePieceWordBoundary.size());
    if (token.starts_with(' '))
        return token.substr(1);
    return std::nullopt;
}

class WordAssembler {
public:
    void add(const TokenTiming &token) {
        const auto startsWord = afterWordStart(token.token);
        // A token that is only a space opens a word with no text, so the next token starts afresh
        // with its own start time: " " at 1.0 and "hi" at 1.1 give "hi" from 1.1.
        if (startsWord || current_.word.empty()) {
            flush();
            current_ = WordTiming{std::string(startsWord.value_or(token.token)), token.startTime, token.endTime};
            return;
        }
        current_.word += token.token;
        current_.endTime = token.endTime;
    }

    std::vector<WordTiming> finish() {
        // The last word has no following token to close it, so it is flushed here.
        flush();
        return std::move(words_);
    }

private:
    void flush() {
        auto text = platform::text::trimmedBlanks(current_.word);
        if (!text.empty())
            words_.push_back(WordTiming{std::move(text), current_.startTime, current_.endTime});
    }

    WordTiming current_;
    std::vector<WordTiming> words_;
};

} // namespace

std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming> &tokens) {
    WordAssembler assembler;
    for (const auto &token : tokens)
        if (!isFiller(token.token))
            assembler.add(token);
    return assembler.finish();
}

void to_json(nlohmann::ordered_json &json, const WordTiming &timing) {
    json = nlohmann::ordered_json{{"word", timing.word}, {"startTime", timing.startTime}, {"endTime", timing.endTime}};
}

void from_json(const nlohmann::ordered_json &json, WordTiming &timing) {
    // at() throws when a key is missing, and fields read before that stay assigned.
    json.at("word").get_to(timing.word);
    json.at("startTime").get_to(timing.startTime);
    json.at("endTime").get_to(timing.endTime);
}

} // namespace sonvale
