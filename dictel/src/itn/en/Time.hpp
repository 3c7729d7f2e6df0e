#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Spoken clock times written as hours and minutes: "half past five" is "05:30", "five thirty p m"
// is "05:30 p.m.", "five p m e s t" is "05:00 p.m. est".
namespace dictel::itn::en::time {

std::optional<std::string> parse(std::string_view text);

// What the words in front of a span of a sentence say about the clock words in it.
enum class Cue {
    none,  // an hour one to nine and its minutes of ten and more or "oh" and a digit ("two thirty", "five
           // oh five") are a time; the hours ten to twelve take them only with a period, as do minutes
           // below ten said alone ("five two"); "five to nine" is no time without "minutes" or a period
    range, // "from", "between", a day period: every hour one to twelve takes its minutes ("ten thirty"),
           // while "ten to twelve" is a range
    clock, // "at", "by", "around": also "five to nine" is five minutes to nine
};

// `parse` for a span of a sentence, read as the cue in front of it allows.
std::optional<std::string> parse_in_sentence(std::string_view text, Cue cue);

// "hh:mm", each zero-padded to two digits, then the period and the zone when they are not empty.
std::string format_time(int64_t hour, int64_t minute, std::string_view period, std::string_view zone);

} // namespace dictel::itn::en::time
