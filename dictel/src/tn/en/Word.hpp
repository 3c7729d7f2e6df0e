#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dictel::tn::en::word {

// One token that mixes letters with digits or symbols: letter runs as written, digits one by one,
// symbols by name ("mp3" is "mp three", "R&D" "R and D", "#1" "hash one"). Nothing for plain words,
// capitals with digits ("A4"), several tokens and any other character.
std::optional<std::string> parse(std::string_view text);

} // namespace dictel::tn::en::word
