#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Spoken clock times written as hours and minutes: "half past five" is "05:30", "five thirty p m"
// is "05:30 p.m.", "five p m e s t" is "05:00 p.m. est".
namespace dictel::itn::en::time {

std::optional<std::string> parse(std::string_view text);

// "hh:mm", each zero-padded to two digits, then the period and the zone when they are not empty.
std::string format_time(int64_t hour, int64_t minute, std::string_view period, std::string_view zone);

} // namespace dictel::itn::en::time
