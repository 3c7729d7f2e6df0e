/*
 * Builds the token sequence that the language model continues, and turns generated tokens back
 * into codec codes. A speaker reference is parsed from JSON, its transcript and the requested text
 * are normalized and encoded, and its codes are appended as speech tokens. Both directions rest on
 * one rule: the speech token for code n has the id of "<|speech_0|>" plus n. JSON parsing checks
 * only the shape and integer type of the codes; their range is checked when the prompt is built.
 */
#include "Sonvale/TTS/NeuTts/NeuTtsPrompt.hpp"

#include "Sonvale/Shared/StringUtils.hpp"
#include "Sonvale/TTS/Chatterbox/Assets/AssetFileReader.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsConstants.hpp"
#include "Sonvale/TTS/NeuTts/NeuTtsPromptError.hpp"
#include "Sonvale/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace sonvale::NeuTtsPrompt {
namespace {

using nlohmann::json;
namespace K = NeuTtsConstants;

// Some hundred codes per second of reference speech and its transcript: tens of kilobytes.
constexpr std::uint64_t kMaxSpeakerReferenceBytes = 16u << 20;

constexpr std::string_view kSpeechZero = "<|speech_0|>";

std::int64_t special(const NeuTtsBpeTokenizer &tokenizer, const std::string &token) {
    const auto id = tokenizer.tokenId(token);
    if (!id)
        throw NeuTtsPromptError::missingSpecialToken(token);
    return *id;
}

// The unsigned case comes first because nlohmann's is_number_integer is also true for unsigned
// values, and reading one above the signed maximum as signed would change it. A number written as
// 1.0 is a float and is refused.
std::int64_t referenceCode(const json &value) {
    if (value.is_number_unsigned()) {
        const auto code = value.get<std::uint64_t>();
        if (code > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw NeuTtsPromptError::invalidReference("code " + std::to_string(code) + " is beyond 64 bits");
        return static_cast<std::int64_t>(code);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    throw ::platform::JsonReadError("speaker reference: \"codes\" holds " + value.dump() + ", not an integer");
}

// Speech token ids for the reference's codes, refusing codes outside the codebook and ids the model's
// 32-bit inputs cannot carry.
std::vector<std::int64_t> codeTokens(const SpeakerReference &reference, std::int64_t base) {
    std::vector<std::int64_t> ids;
    ids.reserve(reference.codes.size());
    for (std::size_t k = 0; k < reference.codes.size(); ++k) {
        const std::int64_t code = reference.codes[k];
        // The codebook limit is checked before the id is formed, because a larger code would give
        // an id past the speech tokens. With a base of 1000, code 65535 becomes id 66535 and code
        // 65536 is refused.
        if (code < 0 || code >= K::codebookSize)
            throw NeuTtsPromptError::invalidReference("code " + std::to_string(code) + " at index " +
                                                      std::to_string(k) + " is outside 0…65535");
        const std::int64_t id = base + code;
        if (base < 0 || id > std::numeric_limits<std::int32_t>::max())
            throw NeuTtsPromptError::invalidReference("speech token id " + std::to_string(id) + " for code " +
                                                      std::to_string(code) + " is beyond 32 bits");
        ids.push_back(id);
    }
    return ids;
}

void append(std::vector<std::int64_t> &ids, const std::vector<std::int64_t> &more) {
    ids.insert(ids.end(), more.begin(), more.end());
}

} // namespace

SpeakerReference SpeakerReference::fromJson(std::string_view text, std::string_view what) {
    const std::string name(what);
    const json root = ::platform::parseJson(text, ::platform::JsonLimits{}.maxDepth, name);
    if (!root.is_object())
        throw ::platform::JsonReadError(name + " is not a JSON object");
    const auto codes = root.find("codes");
    const auto transcript = root.find("text");
    if (codes == root.end() || !codes->is_array())
        throw ::platform::JsonReadError(name + ": \"codes\" missing or not an array");
    if (transcript == root.end() || !transcript->is_string())
        throw ::platform::JsonReadError(name + ": \"text\" missing or not a string");
    SpeakerReference reference;
    reference.codes.reserve(codes->size());
    // One bad element ends the whole parse; codes are not skipped, since dropping one would shift
    // the later ones in time.
    for (const auto &code : *codes)
        reference.codes.push_back(referenceCode(code));
    reference.text = transcript->get<std::string>();
    return reference;
}

// Only the file name goes into the error text, not the whole path.
SpeakerReference SpeakerReference::read(const std::filesystem::path &file) {
    return fromJson(AssetFileReader::readAll(file, kMaxSpeakerReferenceBytes),
                    "speaker reference " + file.filename().string());
}

// Writes the two keys fromJson reads, so the result can be parsed back. nlohmann's dump throws if
// the transcript is not valid UTF-8.
std::string SpeakerReference::toJson() const {
    return json{{"codes", codes}, {"text", text}}.dump();
}

// The quotes need their own replacements because NFKC leaves curly quotes unchanged.
std::string preparedText(std::string_view text) {
    std::string prepared(text);
    StringUtils::replaceAll(prepared, "\u2018", "'");
    StringUtils::replaceAll(prepared, "\u2019", "'");
    StringUtils::replaceAll(prepared, "\u201C", "\"");
    StringUtils::replaceAll(prepared, "\u201D", "\"");
    return platform::text::compatibilityComposed(prepared);
}

std::vector<std::int64_t> buildIds(const NeuTtsBpeTokenizer &tokenizer, std::string_view text,
                                   const SpeakerReference &reference, std::string_view emotion) {
    // The comparison is exact, so "Happy" is refused. Checking here also keeps an arbitrary string
    // from being made into a tag below.
    if (std::find(K::emotions.begin(), K::emotions.end(), emotion) == K::emotions.end())
        throw NeuTtsPromptError::unknownEmotion(std::string(emotion));
    const std::string transcript = preparedText(reference.text);
    const std::string spoken = preparedText(text);

    std::vector<std::int64_t> textIds;
    if (emotion == K::defaultEmotion) {
        // Without a tag, transcript and text are encoded as one string, so the tokenizer sees the
        // space and the words around the join together. Encoding them apart could give different
        // ids.
        textIds = tokenizer.encode(transcript + " " + spoken);
    } else {
        // The tag is the emotion in capitals, "happy" giving "<|HAPPY|>". Its id is inserted
        // directly between two separate encodings, with no space added on either side.
        const std::int64_t tag = special(tokenizer, "<|" + platform::text::uppercased(emotion) + "|>");
        textIds = tokenizer.encode(transcript);
        textIds.push_back(tag);
        append(textIds, tokenizer.encode(spoken));
    }
    const std::int64_t speechBase = special(tokenizer, std::string(kSpeechZero));
    const std::int64_t promptStart = special(tokenizer, "<|TEXT_PROMPT_START|>");
    const std::int64_t promptEnd = special(tokenizer, "<|TEXT_PROMPT_END|>");
    const std::int64_t generationStart = special(tokenizer, "<|SPEECH_GENERATION_START|>");

    std::vector<std::int64_t> ids{promptStart};
    append(ids, textIds);
    ids.push_back(promptEnd);
    ids.push_back(generationStart);
    append(ids, codeTokens(reference, speechBase));
    const auto count = static_cast<std::int64_t>(ids.size());
    // The limit covers the whole sequence: three marker tokens, the text ids and the reference
    // codes. 500 codes and 100 text ids make 603 and pass; with those codes, 265 text ids are the
    // most that fit. Nothing is truncated to make it fit.
    if (count > K::prefillLength)
        throw NeuTtsPromptError::promptTooLong(count, K::prefillLength);
    return ids;
}

std::vector<std::int64_t> extractCodes(const NeuTtsBpeTokenizer &tokenizer, std::span<const std::int64_t> ids) {
    const auto base = tokenizer.tokenId(kSpeechZero);
    if (!base)
        throw NeuTtsPromptError::missingSpecialToken(std::string(kSpeechZero));
    std::vector<std::int64_t> codes;
    for (const auto id : ids) {
        // Reverses the addition in codeTokens. With a base of 1000, id 1005 gives code 5, while
        // ids 999 and 66536 give -1 and 65536 and are dropped. Order and repeats are kept, and the
        // result is empty if no id is a speech token.
        const std::int64_t offset = id - *base;
        if (offset >= 0 && offset < K::codebookSize)
            codes.push_back(offset);
    }
    return codes;
}

} // namespace sonvale::NeuTtsPrompt
