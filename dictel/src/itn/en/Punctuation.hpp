#pragma once

#include <optional>
#include <string>
#include <string_view>

// The spoken name of a punctuation mark as the mark: "question mark" is "?".
namespace dictel::itn::en::punctuation {

std::optional<std::string> parse(std::string_view text);

} // namespace dictel::itn::en::punctuation
