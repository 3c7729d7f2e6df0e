#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Text and file helpers shared by the Chatterbox tokenizers.
namespace sonvale::ChatterboxTextShaping {

// An integer, or a JSON number with an integral value such as 5.0; none for anything else.
std::optional<std::int64_t> integerValue(const nlohmann::json &value);

// `text` with a lower-case first character upper-cased; the rest unchanged.
std::string capitalisedFirstCharacter(std::string_view text);

// The non-white-space pieces of `text` joined by single spaces.
std::string collapsedWhiteSpace(std::string_view text);

} // namespace sonvale::ChatterboxTextShaping
