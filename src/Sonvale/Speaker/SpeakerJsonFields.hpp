#pragma once

// Field readers and writers shared by the keyed JSON forms of the speaker records. Failures use the JSON
// library's own error types, like the other keyed readers of the package, so callers catch one family.

#include "Sonvale/Shared/KeyedJson.hpp"
#include "Sonvale/Speaker/SpeakerTimestamp.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/core/Uuid.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace sonvale::speaker_json {

// JSON has no NaN or infinity: the library would write null, and the file could never be read back.
// Refusing to write is what keeps a stored database loadable.
inline double finiteNumber(float value, const char *key) {
    if (!std::isfinite(value))
        throw nlohmann::json::other_error::create(
            501, std::string("\"") + key + "\" holds " + platform::formatNumber(value) + ", which JSON cannot store",
            nullptr);
    return platform::widenDecimal(value);
}

// A date is written only if it reads back: one at the far ends of the clock's range is refused, like a
// non-finite number, so that a saved database always loads.
inline double storableDate(SpeakerTimestamp date, const char *key) {
    const double seconds = secondsSinceReferenceDate(date);
    if (!timestampFromReferenceSeconds(seconds))
        throw nlohmann::json::other_error::create(
            501, std::string("\"") + key + "\" holds a date too far from today to store", nullptr);
    return seconds;
}

template <typename Json> Json floatArray(const std::vector<float> &values, const char *key) {
    Json array = Json::array();
    for (float value : values)
        array.push_back(finiteNumber(value, key));
    return array;
}

template <typename Json> bool boolean(const Json &object, const char *key) {
    const Json &value = object.at(key);
    if (!value.is_boolean())
        throw nlohmann::json::type_error::create(
            302, std::string("\"") + key + "\" must be a boolean, not " + value.type_name(), &value);
    return value.template get<bool>();
}

template <typename Json> platform::Uuid uuid(const Json &object, const char *key) {
    const auto parsed = platform::Uuid::parse(keyed_json::text(object, key));
    if (!parsed)
        throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be a UUID text",
                                                 &object.at(key));
    return *parsed;
}

template <typename Json> SpeakerTimestamp timestamp(const Json &object, const char *key) {
    const auto parsed = timestampFromReferenceSeconds(keyed_json::number(object, key));
    if (!parsed)
        throw nlohmann::json::out_of_range::create(406, std::string("\"") + key + "\" is not a representable date",
                                                   &object.at(key));
    return *parsed;
}

} // namespace sonvale::speaker_json
