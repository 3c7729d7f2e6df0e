#pragma once

#include <optional>
#include <string>
#include <string_view>

// Short codes and marked numbers: spelled letters with one number word ("b five" is "b5") and a
// spoken number ending in a mark ("five," is "5 ,").
namespace dictel::itn::en::word {

std::optional<std::string> parse(std::string_view text);

} // namespace dictel::itn::en::word
