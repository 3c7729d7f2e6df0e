#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

// A voice style file as stored: {"style_ttl": component, "style_dp": component}, each component
// {"data": [[[numbers]]], "dims": [integers], "type": text}. Every key is required; others are ignored.
struct Supertonic3VoiceStyleData {
    struct Component {
        std::vector<std::vector<std::vector<float>>> data;
        std::vector<std::int64_t> dims;
        std::string type;
    };
    Component styleTtl;
    Component styleDp;

    // Throws std::runtime_error naming what is missing or of the wrong type, or the JSON syntax error.
    static Supertonic3VoiceStyleData decode(std::string_view json);
    std::string encode() const;
};

} // namespace sonvale
