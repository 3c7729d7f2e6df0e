/*
 * Converts a voice style between JSON text and nested float vectors. Decoding parses the whole
 * text, then reads the two components through helpers that check a value's type before taking it
 * and name its place when they throw. Encoding writes the same key names that decoding asks for,
 * so the two must change together.
 */
#include "Sonvale/TTS/Supertonic3/Supertonic3VoiceStyleData.hpp"

#include "Sonvale/TTS/Supertonic3/Supertonic3JsonMember.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace sonvale {
namespace {

using nlohmann::json;

// The JSON library would walk a bare number as a range of one element and an object as its values,
// so each list level passes through here first. The result refers into the parsed tree and lives
// no longer than it.
const json &styleArray(const json &value, const std::string &where) {
    if (!value.is_array())
        throw std::runtime_error(where + " is not an array");
    return value;
}

// A whole number written as a float is accepted: 50.0 gives 50, while 50.5 throws. The bound lies
// just below 2^53, up to which a double holds every integer exactly.
std::int64_t styleInteger(const json &value, const std::string &where) {
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::trunc(number) == number && std::abs(number) < 9.0e15)
            return static_cast<std::int64_t>(number);
    }
    throw std::runtime_error(where + " is not an integer");
}

Supertonic3VoiceStyleData::Component component(const json &root, const char *key) {
    const std::string where = "\"" + std::string(key) + "\"";
    const json &object = supertonic3JsonMember(root, key, "the style");
    Supertonic3VoiceStyleData::Component result;
    for (const auto &outer : styleArray(supertonic3JsonMember(object, "data", where), where + ".data")) {
        auto &matrix = result.data.emplace_back();
        for (const auto &middle : styleArray(outer, where + ".data")) {
            auto &row = matrix.emplace_back();
            for (const auto &value : styleArray(middle, where + ".data")) {
                // Needed because get<float> also converts booleans: true would otherwise enter the
                // row as 1.
                if (!value.is_number())
                    throw std::runtime_error(where + ".data holds a value that is not a number");
                row.push_back(value.get<float>());
            }
        }
    }
    for (const auto &dimension : styleArray(supertonic3JsonMember(object, "dims", where), where + ".dims"))
        result.dims.push_back(styleInteger(dimension, where + ".dims"));
    const json &type = supertonic3JsonMember(object, "type", where);
    if (!type.is_string())
        throw std::runtime_error(where + ".type is not a string");
    result.type = type.get<std::string>();
    return result;
}

json encoded(const Supertonic3VoiceStyleData::Component &component) {
    return json{{"data", component.data}, {"dims", component.dims}, {"type", component.type}};
}

} // namespace

Supertonic3VoiceStyleData Supertonic3VoiceStyleData::decode(std::string_view text) {
    json root;
    try {
        // The library's exceptions do not derive from std::runtime_error, the type this method
        // promises, so they are rethrown with their text.
        root = json::parse(text);
    } catch (const json::exception &error) {
        throw std::runtime_error(error.what());
    }
    return {component(root, "style_ttl"), component(root, "style_dp")};
}

std::string Supertonic3VoiceStyleData::encode() const {
    return json{{"style_ttl", encoded(styleTtl)}, {"style_dp", encoded(styleDp)}}.dump();
}

} // namespace sonvale
