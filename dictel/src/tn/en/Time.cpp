/*
 * Reads a clock time by peeling it from the right: parse lower-cases the text, takes off a time
 * zone, then a meridiem, and speaks what remains. A remainder with a colon goes to
 * spell_colon_time; one without needs a meridiem, so a bare number is not taken for a time. The
 * markers are put back in capitals after the words, meridiem first. Each field passes through
 * parse_u32 and a range check before it is spoken.
 */
#include "tn/en/Time.hpp"

#include "tn/en/NumberWords.hpp"
#include "tn/en/Text.hpp"

#include <array>
#include <limits>
#include <span>
#include <vector>

namespace dictel::tn::en::time {

namespace {

struct Marker {
    std::string_view ending;
    std::string_view spoken;
};

// Endings are in lower case because parse lowers the text before matching. No ending here or in
// meridiems is the tail of another in its table, so the order of entries does not matter.
constexpr std::array<Marker, 12> zones = {{{"e.s.t", "EST"},
                                           {"est", "EST"},
                                           {"p.s.t", "PST"},
                                           {"pst", "PST"},
                                           {"c.s.t", "CST"},
                                           {"cst", "CST"},
                                           {"m.s.t", "MST"},
                                           {"mst", "MST"},
                                           {"g.m.t", "GMT"},
                                           {"gmt", "GMT"},
                                           {"u.t.c", "UTC"},
                                           {"utc", "UTC"}}};

constexpr std::array<Marker, 6> meridiems = {
    {{"a.m.", "AM"}, {"p.m.", "PM"}, {"a.m", "AM"}, {"p.m", "PM"}, {"am", "AM"}, {"pm", "PM"}}};

std::string words(uint32_t n) {
    return number_to_words(static_cast<int64_t>(n));
}

// Removes the first of the endings the text ends with and gives its spoken marker.
std::optional<std::string_view> take_ending(std::string &text, std::span<const Marker> markers) {
    for (const Marker &marker : markers) {
        if (text.ends_with(marker.ending)) {
            // The text is shortened in place, and left as it was when no marker fits. White space
            // before the marker stays for the caller to trim.
            text.erase(text.size() - marker.ending.size());
            return marker.spoken;
        }
    }
    return std::nullopt;
}

std::string counted(uint32_t value, std::string_view unit) {
    // Zero takes the plural too; only 1 goes without the "s".
    return words(value) + " " + std::string(unit) + (value == 1 ? "" : "s");
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    // The fields are views into text and must not outlive it. Empty fields are kept, so "10:"
    // gives "10" and "", which parse_u32 then refuses.
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
        fields.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    fields.push_back(text.substr(start));
    return fields;
}

// "5 pm", "5.30 pm": an hour, or an hour and minutes after a dot, before a meridiem.
std::optional<std::string> hour_with_meridiem(std::string_view text) {
    // Only the first dot divides: "5.30.1" leaves "30.1" as minutes, which is not all digits and
    // gives nothing.
    if (const std::size_t dot = text.find('.'); dot != std::string_view::npos) {
        const auto hour = parse_u32(text.substr(0, dot));
        const auto minute = parse_u32(text.substr(dot + 1));
        if (!hour || !minute || *hour > 23 || *minute > 59)
            return std::nullopt;
        return spell_hour_minute(*hour, *minute, false);
    }
    const auto hour = parse_u32(text);
    if (!hour || *hour > 23)
        return std::nullopt;
    return words(*hour);
}

} // namespace

// Checks no ranges itself; hour_with_meridiem and spell_colon_time do so before calling.
std::string spell_hour_minute(uint32_t hour, uint32_t minute, bool oclock) {
    if (minute == 0)
        return oclock ? words(hour) + " o'clock" : words(hour);
    return words(hour) + (minute < 10 ? " oh " : " ") + words(minute);
}

std::optional<uint32_t> parse_u32(std::string_view text) {
    const std::string digits = text::trim(text);
    if (!text::all_digits(digits))
        return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit, so value is below 2^32 before the next step and the product
        // stays far inside 64 bits, however long the run. 4294967295 passes, 4294967296 does not.
        if (value > std::numeric_limits<uint32_t>::max())
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::optional<std::string> spell_colon_time(std::string_view text, bool has_meridiem) {
    std::vector<uint32_t> values;
    for (std::string_view field : split(text, ':')) {
        const auto value = parse_u32(field);
        if (!value)
            return std::nullopt;
        values.push_back(*value);
    }
    if (values.size() == 2) {
        if (values[0] > 23 || values[1] > 59)
            return std::nullopt;
        return spell_hour_minute(values[0], values[1], !has_meridiem);
    }
    // Three fields are spoken as counted units, and has_meridiem plays no part.
    if (values.size() == 3) {
        if (values[0] > 23 || values[1] > 59 || values[2] > 59)
            return std::nullopt;
        return counted(values[0], "hour") + " " + counted(values[1], "minute") + " and " + counted(values[2], "second");
    }
    return std::nullopt;
}

std::optional<std::string> parse(std::string_view input) {
    std::string working = text::to_lower(text::trim(input));
    // The zone stands last, so it has to go first. "10:30 a.m. est" then leaves "10:30 a.m. ",
    // which ends with "a.m." only once the blank is trimmed.
    const auto zone = take_ending(working, zones);
    if (zone)
        working = text::trim_end(working);
    const auto meridiem = take_ending(working, meridiems);
    const std::string time_text = text::trim(working);
    std::optional<std::string> spoken;
    if (time_text.find(':') != std::string::npos)
        spoken = spell_colon_time(time_text, meridiem.has_value());
    else if (meridiem)
        spoken = hour_with_meridiem(time_text);
    if (!spoken)
        return std::nullopt;
    if (meridiem)
        *spoken += " " + std::string(*meridiem);
    if (zone)
        *spoken += " " + std::string(*zone);
    return spoken;
}

} // namespace dictel::tn::en::time
