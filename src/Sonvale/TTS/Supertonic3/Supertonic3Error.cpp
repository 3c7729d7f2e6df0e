/*
 * Builds the engine's errors. Each factory pairs one code with a message assembled from its
 * arguments, and the private constructor passes both to platform::Error under the shared domain.
 * The factories return the error instead of throwing it, so the throw stands at the place that
 * found the failure.
 */
#include "Sonvale/TTS/Supertonic3/Supertonic3Error.hpp"

#include "Sonvale/TTS/Supertonic3/Supertonic3Constants.hpp"

namespace sonvale {

// The kind travels as a plain int; kind() reads it back through code() and casts it to the enum
// again.
Supertonic3Error::Supertonic3Error(Supertonic3ErrorCode kind, std::string description)
    : platform::Error(errorDomain, static_cast<int>(kind), std::move(description)) {}

// The separator goes before every element but the first, so {1, 8, 16} becomes "[1, 8, 16]", one
// value has no comma and an empty list gives "[]".
std::string Supertonic3Error::describeList(const std::vector<std::int64_t> &values) {
    std::string text = "[";
    for (std::size_t index = 0; index < values.size(); ++index) {
        if (index > 0)
            text += ", ";
        text += std::to_string(values[index]);
    }
    return text + "]";
}

Supertonic3Error Supertonic3Error::modelFileNotFound(const std::string &file) {
    return {Supertonic3ErrorCode::modelFileNotFound, "Supertonic3 model file not found: " + file};
}

// The lower-level message goes in parentheses after the model's name, so both the file at fault
// and the cause reach the reader.
Supertonic3Error Supertonic3Error::corruptedModel(const std::string &model, const std::string &underlying) {
    return {Supertonic3ErrorCode::corruptedModel,
            "Supertonic3 model appears corrupted: " + model + " (" + underlying + ")"};
}

Supertonic3Error Supertonic3Error::downloadFailed(const std::string &text) {
    return {Supertonic3ErrorCode::downloadFailed, "Supertonic3 download failed: " + text};
}

// The separator is empty for as long as `available` is, so the first code gets none and the list
// starts "en, ko, ja". This relies on no language code being an empty string.
Supertonic3Error Supertonic3Error::unsupportedLanguage(const std::string &language) {
    std::string available;
    for (const auto &code : Supertonic3Constants::availableLanguages())
        available += (available.empty() ? "" : ", ") + code;
    return {Supertonic3ErrorCode::unsupportedLanguage,
            "Supertonic3 unsupported language '" + language + "'. Available: " + available};
}

Supertonic3Error Supertonic3Error::voiceStyleLoadFailed(const std::string &path, const std::string &underlying) {
    return {Supertonic3ErrorCode::voiceStyleLoadFailed,
            "Supertonic3 voice style load failed at " + path + ": " + underlying};
}

// Both shapes have the same type, so swapped arguments would compile and merely report the wrong
// way round: the required shape comes first, the one found second.
Supertonic3Error Supertonic3Error::voiceStyleShapeMismatch(const std::string &component,
                                                           const std::vector<std::int64_t> &expected,
                                                           const std::vector<std::int64_t> &got) {
    return {Supertonic3ErrorCode::voiceStyleShapeMismatch, "Supertonic3 voice style " + component +
                                                               " shape mismatch: expected " + describeList(expected) +
                                                               ", got " + describeList(got)};
}

Supertonic3Error Supertonic3Error::unicodeIndexerLoadFailed(const std::string &text) {
    return {Supertonic3ErrorCode::unicodeIndexerLoadFailed, "Supertonic3 unicode_indexer.json load failed: " + text};
}

Supertonic3Error Supertonic3Error::configLoadFailed(const std::string &text) {
    return {Supertonic3ErrorCode::configLoadFailed, "Supertonic3 tts.json load failed: " + text};
}

// The actual count comes before the limit, and both are plain integers, so their order matters:
// (80, 70) reads "has 80 chars; max chunk length is 70."
Supertonic3Error Supertonic3Error::textTooLong(std::int64_t charCount, std::int64_t maxLength) {
    return {Supertonic3ErrorCode::textTooLong, "Supertonic3 input chunk has " + std::to_string(charCount) +
                                                   " chars; max chunk length is " + std::to_string(maxLength) + "."};
}

Supertonic3Error Supertonic3Error::inferenceFailed(const std::string &stage, const std::string &underlying) {
    return {Supertonic3ErrorCode::inferenceFailed, "Supertonic3 " + stage + " inference failed: " + underlying};
}

Supertonic3Error Supertonic3Error::invalidTensorShape(const std::string &stage, const std::string &expected,
                                                      const std::string &got) {
    return {Supertonic3ErrorCode::invalidTensorShape,
            "Supertonic3 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got};
}

// Raised by Supertonic3Manager::synthesize() when it finds no synthesizer or no store, which is
// the state before initialize() and after cleanup().
Supertonic3Error Supertonic3Error::notInitialized() {
    return {Supertonic3ErrorCode::notInitialized,
            "Supertonic3 manager has not been initialized. Call initialize() first."};
}

// The first two arguments must read as one sentence around "must be", as "silence duration" and
// "at most 600 s" do.
Supertonic3Error Supertonic3Error::invalidSetting(const std::string &setting, const std::string &requirement,
                                                  const std::string &got) {
    return {Supertonic3ErrorCode::invalidSetting,
            "Supertonic3 " + setting + " must be " + requirement + ", got " + got};
}

// Serves two checks in Supertonic3Manager::synthesize(): text that is blank from the start, and
// text from which the chunker returns no chunk.
Supertonic3Error Supertonic3Error::emptyText() {
    return {Supertonic3ErrorCode::emptyText, "Supertonic3 received empty text after normalization."};
}

} // namespace sonvale
