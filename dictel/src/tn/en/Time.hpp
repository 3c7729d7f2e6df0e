#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Written clock times in lower-case words, with the meridiem ("AM", "PM") and the time zone in
// capitals: "10:30 a.m. EST" is "ten thirty AM EST", "1:02:03" "one hour two minutes and three
// seconds". Values are read as written; nothing converts between the 12- and 24-hour clocks.
namespace dictel::tn::en::time {

std::optional<std::string> parse(std::string_view text);

// "ten o'clock" (with the flag) or "ten", "ten oh five", "ten thirty".
std::string spell_hour_minute(uint32_t hour, uint32_t minute, bool oclock);

// A trimmed, non-empty run of digits below 2^32.
std::optional<uint32_t> parse_u32(std::string_view text);

// "h:m" or "h:m:s" with every field trimmed; o'clock is said only without a meridiem.
std::optional<std::string> spell_colon_time(std::string_view text, bool has_meridiem);

} // namespace dictel::tn::en::time
