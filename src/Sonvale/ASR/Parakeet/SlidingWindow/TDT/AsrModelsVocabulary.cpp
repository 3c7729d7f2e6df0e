/*
 * Reads a token vocabulary from a JSON file and turns it into a map from token id to text. The
 * size-limited file is parsed first, then two converters are tried in turn: an array takes its ids
 * from the positions, an object from its keys. Both refuse a container that holds a non-string
 * value. Failed reads and parses are logged in detail and leave as a general AsrModelsError.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "Sonvale/ASR/Shared/TokenVocabularyFile.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/StringUtils.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/core/RegularFile.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace sonvale {

namespace fs = std::filesystem;

namespace {

bool allStringValues(const nlohmann::json &container) {
    for (const auto &element : container)
        if (!element.is_string())
            return false;
    return true;
}

// The third element gets id 2. An empty array gives an empty vocabulary, not nullopt, so the
// caller accepts it.
std::optional<AsrModels::Vocabulary> fromArray(const nlohmann::json &json) {
    if (!json.is_array() || !allStringValues(json))
        return std::nullopt;
    AsrModels::Vocabulary vocabulary;
    int id = 0;
    for (const auto &piece : json)
        vocabulary.emplace(id++, piece.get<std::string>());
    return vocabulary;
}

std::optional<AsrModels::Vocabulary> fromObject(const nlohmann::json &json) {
    if (!json.is_object() || !allStringValues(json))
        return std::nullopt;
    AsrModels::Vocabulary vocabulary;
    // A key that is not a decimal integer is skipped without an error. If two keys convert to the
    // same id, the later one in iteration order wins.
    for (const auto &[key, piece] : json.items())
        if (const auto id = StringUtils::decimalInt(key))
            vocabulary[*id] = piece.get<std::string>();
    return vocabulary;
}

nlohmann::json readJson(const fs::path &file) {
    auto json = ::platform::parseJsonText(::platform::readRegularFile(file, kMaxTokenVocabularyBytes));
    if (!json.is_array() && !json.is_object())
        throw std::runtime_error("the top level is neither an array nor an object");
    return json;
}

} // namespace

AsrModels::Vocabulary AsrModels::parseVocabulary(const fs::path &file) {
    std::error_code ignored;
    // The error_code overload does not throw, so a path whose status cannot be read is also
    // reported as not found.
    if (!fs::exists(file, ignored)) {
        logger().warning("Vocabulary file not found at " + file.string() +
                         ". Please ensure the vocab file is downloaded with the models.");
        throw AsrModelsError::modelNotFound(file.filename().string(), file);
    }
    try {
        const nlohmann::json json = readJson(file);
        auto vocabulary = fromArray(json);
        if (!vocabulary)
            vocabulary = fromObject(json);
        if (!vocabulary)
            throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
        logger().info("Loaded vocabulary with " + std::to_string(vocabulary->size()) + " tokens from " + file.string());
        // The explicit move is needed because dereferencing the optional would otherwise copy the
        // whole map into the result.
        return std::move(*vocabulary);
    } catch (const AsrModelsError &) {
        throw;
    } catch (const std::exception &error) {
        logger().error("Failed to load or parse vocabulary file at " + file.string() + ": " + error.what());
        throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
    }
}

} // namespace sonvale
