#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

// Strict readers of vocabulary JSON: a key of the wrong type fails instead of being converted
// (1.5 is no integer, "3" no number), and null reads as absent.
namespace sonvale::vocabulary_json {

std::string requiredString(const nlohmann::json &object, const char *key);
std::optional<float> optionalFloat(const nlohmann::json &object, const char *key);
std::optional<int> optionalInt(const nlohmann::json &object, const char *key);
std::optional<std::vector<std::string>> optionalStrings(const nlohmann::json &object, const char *key);
std::optional<std::vector<int>> optionalInts(const nlohmann::json &object, const char *key);

// Writes a present value with the shortest digits of its single-precision value (0.52, not
// 0.5199999809265137).
void putFloat(nlohmann::ordered_json &object, const char *key, const std::optional<float> &value);

} // namespace sonvale::vocabulary_json
