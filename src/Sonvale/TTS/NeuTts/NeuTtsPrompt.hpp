#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

class NeuTtsBpeTokenizer;

// The token sequence the NeuTTS language model continues: the speaker reference's transcript and the
// text (with an emotion tag between them unless the emotion is "neutral") inside the text-prompt tokens,
// then the start of speech and the reference recording's codes as speech tokens. And the way back from
// generated tokens to codec codes.
namespace NeuTtsPrompt {

// One speaker's reference recording: its codec codes in time order and its transcript. JSON form:
// {"codes": [integers], "text": "…"}; other keys are ignored.
struct SpeakerReference {
    std::vector<std::int64_t> codes;
    std::string text;

    // Throws platform::JsonReadError for text that is not such an object (a missing key, a wrong type,
    // a code that is not an integer, empty text) and NeuTtsPromptError::invalidReference for a code beyond
    // 64 bits; messages name the text as `what`.
    static SpeakerReference fromJson(std::string_view json, std::string_view what = "speaker reference");
    // The file read whole (a few hundred kilobytes at most: a larger one is refused unread); its read
    // error passes unchanged, and the JSON errors name the file.
    static SpeakerReference read(const std::filesystem::path &file);
    std::string toJson() const;
};

// The text as the model reads it: curly quotes made straight, then NFKC.
std::string preparedText(std::string_view text);

// The prompt ids, at most 768. Throws NeuTtsPromptError: unknownEmotion, missingSpecialToken (the
// emotion tag, "<|speech_0|>", "<|TEXT_PROMPT_START|>", "<|TEXT_PROMPT_END|>",
// "<|SPEECH_GENERATION_START|>", the first missing in this order), invalidReference for a code outside
// 0…65535 or a speech token id beyond 32 bits, and promptTooLong.
std::vector<std::int64_t> buildIds(const NeuTtsBpeTokenizer &tokenizer, std::string_view text,
                                   const SpeakerReference &reference, std::string_view emotion);

// The codec codes among `ids`: every id within the 65536 speech tokens from "<|speech_0|>", as its offset
// from it; everything else is dropped. Throws missingSpecialToken without "<|speech_0|>".
std::vector<std::int64_t> extractCodes(const NeuTtsBpeTokenizer &tokenizer, std::span<const std::int64_t> ids);

} // namespace NeuTtsPrompt
} // namespace sonvale
