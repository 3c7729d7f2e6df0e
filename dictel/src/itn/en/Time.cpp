#include "itn/en/Time.hpp"

#include "itn/en/Cardinal.hpp"
#include "itn/en/Words.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace dictel::itn::en::time {

namespace {

struct Zone {
    std::string_view spelled;
    std::string_view run_together;
};

constexpr std::array<Zone, 5> zones = {{
    {"g m t", "gmt"},
    {"e s t", "est"},
    {"p s t", "pst"},
    {"c s t", "cst"},
    {"m s t", "mst"},
}};

enum class PeriodCase { follows_input, lower };

struct Period {
    std::string_view suffix;
    std::string_view written; // for the day-part phrases
    PeriodCase letter_case;
};

constexpr std::array<Period, 7> periods = {{
    {" a m", "", PeriodCase::follows_input},
    {" am", "", PeriodCase::follows_input},
    {" p m", "", PeriodCase::follows_input},
    {" pm", "", PeriodCase::follows_input},
    {" in the morning", "a.m.", PeriodCase::lower},
    {" in the afternoon", "p.m.", PeriodCase::lower},
    {" in the evening", "p.m.", PeriodCase::lower},
}};

constexpr std::array<std::string_view, 12> hour_words = {"one",   "two",   "three", "four", "five",   "six",
                                                         "seven", "eight", "nine",  "ten",  "eleven", "twelve"};
constexpr std::array<std::string_view, 4> minute_tens = {"twenty", "thirty", "forty", "fifty"};

// What a reading accepts beyond the forms every reading shares.
struct Reading {
    bool digit_minutes;          // "five two" (a minute below ten without "oh") without a period
    bool any_hour_takes_minutes; // "ten thirty" without a period
    bool bare_minutes_to;        // "ten to five" without "minutes" and without a period
};

// A spoken time: its words as typed and lower-cased, with the zone and period once found.
struct Spoken {
    std::string typed;
    std::string lower;
    std::string period;
    std::string zone;
    bool has_period_or_zone() const { return !period.empty() || !zone.empty(); }
};

// Removes the last `length` bytes from the lower-case text and the same words from the typed text,
// and returns those words as typed. When the typed text does not end in the same ASCII bytes (a
// letter whose lower case has another length), the lower-case words stand in for the typed ones.
std::string cut_end(Spoken &spoken, std::size_t length) {
    const std::string lower_tail = spoken.lower.substr(spoken.lower.size() - length);
    const std::string typed_tail = typed_suffix(spoken.typed, lower_tail);
    const std::string_view typed_rest = ascii_lower(typed_tail) == lower_tail && ends_with(spoken.typed, typed_tail)
                                            ? std::string_view(spoken.typed).substr(0, spoken.typed.size() - length)
                                            : std::string_view(spoken.lower).substr(0, spoken.lower.size() - length);
    spoken.typed = trim(typed_rest);
    spoken.lower = trim(std::string_view(spoken.lower).substr(0, spoken.lower.size() - length));
    return typed_tail;
}

void take_zone(Spoken &spoken) {
    for (const Zone &zone : zones) {
        std::size_t length = 0;
        if (spoken.lower.size() >= 5 && ends_with(spoken.lower, zone.spelled))
            length = zone.spelled.size();
        else if (spoken.lower.size() >= 3 && ends_with(spoken.lower, zone.run_together))
            length = zone.run_together.size();
        if (length == 0)
            continue;
        std::string written = cut_end(spoken, length);
        std::erase(written, ' ');
        spoken.zone = written;
        return;
    }
}

// "a.m." or "p.m." when the period words hold a letter that is not upper-case, else "A.M."/"P.M.".
std::string written_period(std::string_view typed_words) {
    bool lower_letter = false;
    bool a = false;
    for (char c : typed_words) {
        if (c >= 'a' && c <= 'z')
            lower_letter = true;
        if (c == 'a' || c == 'A')
            a = true;
    }
    if (lower_letter)
        return a ? "a.m." : "p.m.";
    return a ? "A.M." : "P.M.";
}

void take_period(Spoken &spoken) {
    for (const Period &period : periods) {
        if (!ends_with(spoken.lower, period.suffix))
            continue;
        const std::string typed_words = cut_end(spoken, period.suffix.size());
        spoken.period =
            period.letter_case == PeriodCase::lower ? std::string(period.written) : written_period(typed_words);
        return;
    }
}

// The value of words that name one number: "five a" holds a word of the sentence and "ten thirty"
// two numbers, neither an hour.
std::optional<int64_t> number_in(std::string_view words, int64_t low, int64_t high) {
    const auto value = cardinal::one_number_value(words);
    if (!value || *value < low || *value > high)
        return std::nullopt;
    return static_cast<int64_t>(*value);
}

std::optional<int64_t> hour_of(std::string_view words) {
    return number_in(words, 0, 24);
}

// The hour before the one named in "quarter to" and "ten to": one o'clock's is twelve.
int64_t hour_before(int64_t hour) {
    return hour == 1 ? 12 : hour - 1;
}

struct Clock {
    int64_t hour;
    int64_t minute;
};

std::optional<Clock> past_form(std::string_view words, std::string_view prefix, int64_t minute) {
    if (!starts_with(words, prefix))
        return std::nullopt;
    const auto hour = hour_of(strip_prefixes(words, prefix));
    if (!hour)
        return std::nullopt;
    return Clock{*hour, minute};
}

std::optional<Clock> oclock_form(std::string_view words) {
    if (!ends_with(words, " o'clock") && !ends_with(words, " oclock"))
        return std::nullopt;
    const auto hour = hour_of(strip_suffixes(strip_suffixes(words, " o'clock"), " oclock"));
    if (!hour)
        return std::nullopt;
    return Clock{*hour, 0};
}

std::optional<Clock> quarter_to_form(std::string_view words) {
    const auto hour = number_in(strip_prefixes(words, "quarter to "), 1, 24);
    if (!hour)
        return std::nullopt;
    return Clock{hour_before(*hour), 45};
}

// "ten to five", "twenty minutes past six": the hour after the link word (" to ", " past ") and the
// minute words before it.
struct LinkedMinutes {
    int64_t hour;
    std::size_t link_at;      // where the link word starts in the lower-case words
    std::string_view minutes; // without "minutes"
};

// Nothing when the link word is not there once, no hour follows it, or, without "minutes", a period or
// a cue that allows it, the minute words cannot be the five-minute marks of a clock face ("ten to
// five" is one; "three to two" is a score or a range).
std::optional<LinkedMinutes> linked_minutes(const Spoken &spoken, const Reading &reading, std::string_view link) {
    const std::string_view words = spoken.lower;
    if (count_occurrences(words, link) != 1)
        return std::nullopt;
    const std::size_t at = words.find(link);
    const auto hour = number_in(words.substr(at + link.size()), 1, 24);
    if (!hour)
        return std::nullopt;
    std::string_view minutes = words.substr(0, at);
    const std::size_t unspecified = minutes.size();
    for (std::string_view unit : {" min", " mins", " minute", " minutes"})
        minutes = strip_suffixes(minutes, unit);
    const bool counted = minutes.size() != unspecified;
    if (!counted && !spoken.has_period_or_zone() && !reading.bare_minutes_to)
        return std::nullopt;
    if (!counted)
        if (const auto minute = cardinal::one_number_value(minutes); minute && *minute % 5 != 0)
            return std::nullopt;
    return LinkedMinutes{*hour, at, minutes};
}

// "ten to five" and "twenty minutes to one"; with a period or zone also "meet at ten to five p m",
// where the words before the minute word stay in front of the time.
std::optional<std::string> minutes_to_form(const Spoken &spoken, const Reading &reading) {
    const auto linked = linked_minutes(spoken, reading, " to ");
    if (!linked)
        return std::nullopt;
    if (const auto minute = cardinal::one_number_value(linked->minutes)) {
        if (*minute < 1 || *minute > 59)
            return std::nullopt;
        return format_time(hour_before(linked->hour), 60 - static_cast<int64_t>(*minute), spoken.period, spoken.zone);
    }
    const std::vector<std::string> first_words = split_words(std::string_view(spoken.lower).substr(0, linked->link_at));
    if (!spoken.has_period_or_zone() || first_words.size() < 2)
        return std::nullopt;
    const auto minute = number_in(first_words.back(), 1, 59);
    if (!minute)
        return std::nullopt;
    const std::vector<std::string> typed_words = split_words(spoken.typed);
    return join_words(typed_words, 0, first_words.size() - 1) + " " +
           format_time(hour_before(linked->hour), 60 - *minute, spoken.period, spoken.zone);
}

// "twenty past six", "ten minutes past nine": minutes after the hour, read as "ten to five" is.
std::optional<Clock> minutes_past_form(const Spoken &spoken, const Reading &reading) {
    const auto linked = linked_minutes(spoken, reading, " past ");
    if (!linked)
        return std::nullopt;
    const auto minute = number_in(linked->minutes, 1, 59);
    if (!minute)
        return std::nullopt;
    return Clock{linked->hour, *minute};
}

// The minutes after an hour word: "fifteen", "oh five", "thirty five".
std::optional<int64_t> minutes_after_hour(const std::vector<std::string> &words) {
    if (words.size() == 2)
        return number_in(words[1], 0, 59);
    if (words.size() != 3)
        return std::nullopt;
    if (words[1] == "oh" || words[1] == "o")
        return number_in(words[2], 0, 9);
    const auto digit = cardinal::single_digit_char(words[2]);
    if (std::find(minute_tens.begin(), minute_tens.end(), words[1]) == minute_tens.end() || !digit || *digit == '0')
        return std::nullopt;
    return number_in(words[1] + " " + words[2], 0, 59);
}

std::optional<Clock> hour_and_minutes(const Spoken &spoken, const Reading &reading) {
    const std::vector<std::string> words = split_words(spoken.lower);
    if (words.empty())
        return std::nullopt;
    if (words.size() == 1) {
        if (!spoken.has_period_or_zone())
            return std::nullopt;
        const auto hour = number_in(words[0], 1, 24);
        if (!hour)
            return std::nullopt;
        return Clock{*hour, 0};
    }
    const auto hour_word = std::find(hour_words.begin(), hour_words.end(), words[0]);
    if (hour_word == hour_words.end())
        return std::nullopt;
    const int64_t hour = hour_word - hour_words.begin() + 1;
    const auto minute = minutes_after_hour(words);
    if (!minute)
        return std::nullopt;
    if (!spoken.has_period_or_zone() && ((!reading.digit_minutes && words.size() == 2 && *minute < 10) ||
                                         (!reading.any_hour_takes_minutes && hour >= 10 && *minute >= 10)))
        return std::nullopt;
    return Clock{hour, *minute};
}

std::optional<std::string> written(const Spoken &spoken, const std::optional<Clock> &clock) {
    if (!clock)
        return std::nullopt;
    return format_time(clock->hour, clock->minute, spoken.period, spoken.zone);
}

// A quick test of plain ASCII time words: what every form needs.
bool may_be_time(const Spoken &spoken) {
    const std::string_view words = spoken.lower;
    const std::string_view first = first_ascii_word(words);
    return starts_with(words, "quarter ") || starts_with(words, "half past ") || ends_with(words, "clock") ||
           words.find(" to ") != std::string_view::npos || words.find(" past ") != std::string_view::npos ||
           std::find(hour_words.begin(), hour_words.end(), first) != hour_words.end() ||
           (first.size() == words.size() && spoken.has_period_or_zone());
}

} // namespace

std::string format_time(int64_t hour, int64_t minute, std::string_view period, std::string_view zone) {
    auto two_digits = [](int64_t value) {
        std::string digits = std::to_string(value);
        return digits.size() < 2 ? "0" + digits : digits;
    };
    std::string out = two_digits(hour) + ":" + two_digits(minute);
    if (!period.empty())
        out += " " + std::string(period);
    if (!zone.empty())
        out += " " + std::string(zone);
    return out;
}

namespace {

std::optional<std::string> parse_with(std::string_view text, const Reading &reading) {
    Spoken spoken;
    spoken.typed = trim(text);
    spoken.lower = lower_case(spoken.typed);
    take_zone(spoken);
    take_period(spoken);
    // "a quarter past five", "a quarter to six": the article changes nothing.
    if (starts_with(spoken.lower, "a quarter ")) {
        spoken.lower.erase(0, 2);
        spoken.typed = trim(std::string_view(spoken.typed).substr(2));
    }
    const std::string_view words = spoken.lower;
    if (is_ascii(words) && !may_be_time(spoken))
        return std::nullopt;

    const bool quarter_past = starts_with(words, "quarter past ");
    const bool half_past = !quarter_past && starts_with(words, "half past ");
    if (quarter_past || half_past) {
        if (auto time = written(
                spoken, past_form(words, quarter_past ? "quarter past " : "half past ", quarter_past ? 15 : 30)))
            return time;
    }
    if (auto time = written(spoken, oclock_form(words)))
        return time;
    if (!quarter_past && !half_past)
        if (auto time = written(spoken, minutes_past_form(spoken, reading)))
            return time;
    if (starts_with(words, "quarter to ")) {
        if (auto time = written(spoken, quarter_to_form(words)))
            return time;
    } else if (auto time = minutes_to_form(spoken, reading)) {
        return time;
    }
    return written(spoken, hour_and_minutes(spoken, reading));
}

} // namespace

std::optional<std::string> parse(std::string_view text) {
    return parse_with(text, {.digit_minutes = true, .any_hour_takes_minutes = false, .bare_minutes_to = true});
}

std::optional<std::string> parse_in_sentence(std::string_view text, Cue cue) {
    // Without a cue an hour and its minutes are a time ("see you two thirty"), but "five two" is two
    // numbers and "ten thirty" a number said in pairs.
    return parse_with(text, {.digit_minutes = cue != Cue::none,
                             .any_hour_takes_minutes = cue != Cue::none,
                             .bare_minutes_to = cue == Cue::clock});
}

} // namespace dictel::itn::en::time
