#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dictel::tn::en::address {

// United States street addresses: "42 W 34th St, New York, NY 10001" is "forty two West thirty fourth
// Street, New York, New York one zero zero zero one". Needs a house number, a street suffix with no
// comma before it, and the end of the text or a comma after it.
std::optional<std::string> parse(std::string_view text);

// A house number read like a year with "zero" for "oh" ("105" is "one zero five"); nothing for other words.
std::optional<std::string> read_house_number(std::string_view word);

} // namespace dictel::tn::en::address
