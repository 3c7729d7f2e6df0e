/*
 * Reads a whole model file as text and parses it as JSON, turning a parse failure into an ASRError
 * that starts with the caller's refusal text.
 */
#include "Sonvale/ASR/Parakeet/Streaming/ModelJsonFile.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Shared/TokenVocabularyFile.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/core/WholeFile.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace sonvale {

nlohmann::json readModelJsonFile(const std::filesystem::path &file, std::string_view refusal) {
    // Read ahead of the try block, so that only parse errors are rewritten.
    const std::string text = ::platform::readWholeFile(file, kMaxTokenVocabularyBytes);
    try {
        return ::platform::parseJson(text, ::platform::JsonLimits{}.maxDepth, file.string());
    } catch (const ::platform::JsonReadError &error) {
        throw ASRError::processingFailed(std::string(refusal) + ": " + error.what());
    }
}

} // namespace sonvale
