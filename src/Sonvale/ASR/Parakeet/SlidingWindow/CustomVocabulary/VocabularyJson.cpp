/*
 * Reads typed values out of JSON objects and writes optional floats back. The readers look their
 * key up through one helper that treats a missing key and null alike, then check the stored type
 * before converting, so a mismatch surfaces as an nlohmann exception rather than a silent
 * conversion.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyJson.hpp"

#include "platform/core/NumberFormat.hpp"

#include <limits>

namespace sonvale::vocabulary_json {
namespace {

// Uses the library's own exception type, so callers can catch these failures together with those
// the library raises itself.
[[noreturn]] void mistyped(const char *key, const char *expected) {
    throw nlohmann::json::type_error::create(302, std::string("type must be ") + expected + " at key \"" + key + "\"",
                                             nullptr);
}

// The returned pointer refers into `object`, so it must not outlive that object or a change to it.
// A value that is not an object fails before the lookup.
const nlohmann::json *present(const nlohmann::json &object, const char *key) {
    if (!object.is_object())
        throw nlohmann::json::type_error::create(302, "type must be object", nullptr);
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

int integerOf(const nlohmann::json &value, const char *key) {
    if (!value.is_number_integer())
        mistyped(key, "an integer");
    // Unsigned values are compared as unsigned because a conversion to int64 could wrap:
    // 18446744073709551615 would become -1 and pass the signed range check below.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            throw nlohmann::json::out_of_range::create(406, std::string("number out of range at key \"") + key + "\"",
                                                       nullptr);
        return static_cast<int>(number);
    }
    const auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        throw nlohmann::json::out_of_range::create(406, std::string("number out of range at key \"") + key + "\"",
                                                   nullptr);
    return static_cast<int>(number);
}

} // namespace

std::string requiredString(const nlohmann::json &object, const char *key) {
    const nlohmann::json *value = present(object, key);
    if (value == nullptr)
        throw nlohmann::json::out_of_range::create(403, std::string("key '") + key + "' not found", nullptr);
    if (!value->is_string())
        mistyped(key, "a string");
    return value->get<std::string>();
}

std::optional<float> optionalFloat(const nlohmann::json &object, const char *key) {
    const nlohmann::json *value = present(object, key);
    if (value == nullptr)
        return std::nullopt;
    // Integers count as numbers too, so a weight written as 10 reads as 10.0.
    if (!value->is_number())
        mistyped(key, "a number");
    return static_cast<float>(value->get<double>());
}

std::optional<int> optionalInt(const nlohmann::json &object, const char *key) {
    const nlohmann::json *value = present(object, key);
    if (value == nullptr)
        return std::nullopt;
    return integerOf(*value, key);
}

std::optional<std::vector<std::string>> optionalStrings(const nlohmann::json &object, const char *key) {
    const nlohmann::json *value = present(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_array())
        mistyped(key, "an array");
    // One item that is not a string fails the whole list; an empty array gives a present, empty
    // vector, unlike a missing key.
    std::vector<std::string> strings;
    for (const auto &item : *value) {
        if (!item.is_string())
            mistyped(key, "an array of strings");
        strings.push_back(item.get<std::string>());
    }
    return strings;
}

std::optional<std::vector<int>> optionalInts(const nlohmann::json &object, const char *key) {
    const nlohmann::json *value = present(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (!value->is_array())
        mistyped(key, "an array");
    std::vector<int> ints;
    for (const auto &item : *value)
        ints.push_back(integerOf(item, key));
    return ints;
}

void putFloat(nlohmann::ordered_json &object, const char *key, const std::optional<float> &value) {
    // An absent value leaves the object untouched, so no null is written.
    if (value)
        object[key] = platform::widenDecimal(*value);
}

} // namespace sonvale::vocabulary_json
