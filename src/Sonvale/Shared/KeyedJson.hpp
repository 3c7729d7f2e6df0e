#pragma once

// Strict readers for the keyed JSON forms of the diarization values. The JSON library converts a
// fractional number to an integer silently and lets a number of any size through; a decoder of stored
// values must refuse both, with the library's own error types so callers catch one family of errors.

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <vector>

namespace sonvale::keyed_json {

template <typename Json> double number(const Json &object, const char *key) {
    const Json &value = object.at(key);
    if (!value.is_number())
        throw nlohmann::json::type_error::create(
            302, std::string("\"") + key + "\" must be a number, not " + value.type_name(), &value);
    return value.template get<double>();
}

// A number stored as a float: a value the float cannot hold (beyond its range, or not finite) is refused
// rather than read as infinity, which no later computation or save could handle.
template <typename Json> float floatValue(const Json &value, const char *key) {
    const double number = value.template get<double>();
    if (!(std::abs(number) <= static_cast<double>(std::numeric_limits<float>::max())))
        throw nlohmann::json::out_of_range::create(
            406, std::string("\"") + key + "\" holds a number beyond the float range", &value);
    return static_cast<float>(number);
}

template <typename Json> float floatNumber(const Json &object, const char *key) {
    number(object, key);
    return floatValue(object.at(key), key);
}

template <typename Json> std::int64_t integer(const Json &object, const char *key) {
    const Json &value = object.at(key);
    bool fits = value.is_number_integer() && (!value.is_number_unsigned() ||
                                              value.template get<std::uint64_t>() <=
                                                  static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (!fits)
        throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be a 64-bit integer", &value);
    return value.template get<std::int64_t>();
}

template <typename Json> std::string text(const Json &object, const char *key) {
    const Json &value = object.at(key);
    if (!value.is_string())
        throw nlohmann::json::type_error::create(
            302, std::string("\"") + key + "\" must be a string, not " + value.type_name(), &value);
    return value.template get<std::string>();
}

template <typename Number, typename Json> std::vector<Number> numbers(const Json &object, const char *key) {
    const Json &value = object.at(key);
    if (!value.is_array())
        throw nlohmann::json::type_error::create(
            302, std::string("\"") + key + "\" must be an array, not " + value.type_name(), &value);
    std::vector<Number> result;
    result.reserve(value.size());
    for (const Json &element : value) {
        if (!element.is_number())
            throw nlohmann::json::type_error::create(
                302, std::string("\"") + key + "\" must hold numbers only, not " + element.type_name(), &element);
        if constexpr (std::is_same_v<Number, float>)
            result.push_back(floatValue(element, key));
        else
            result.push_back(element.template get<Number>());
    }
    return result;
}

} // namespace sonvale::keyed_json
