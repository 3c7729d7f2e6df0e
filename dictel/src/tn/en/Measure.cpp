#include "tn/en/Measure.hpp"

#include "tn/en/Cardinal.hpp"
#include "tn/en/Fraction.hpp"
#include "tn/en/Integers.hpp"
#include "tn/en/NumberWords.hpp"
#include "tn/en/Text.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

namespace dictel::tn::en::measure {

namespace {

struct UnitInfo {
    std::string_view singular;
    std::string_view plural;
};

using UnitTable = std::unordered_map<std::string_view, UnitInfo>;

const UnitTable &units() {
    static const UnitTable table = [] {
        UnitTable built;
        const auto add = [&built](std::initializer_list<std::string_view> keys, std::string_view singular,
                                  std::string_view plural) {
            for (std::string_view key : keys)
                built.emplace(key, UnitInfo{singular, plural});
        };
        add({"mm"}, "millimeter", "millimeters");
        add({"cm"}, "centimeter", "centimeters");
        add({"m"}, "meter", "meters");
        add({"km"}, "kilometer", "kilometers");
        add({"in"}, "inch", "inches");
        add({"ft"}, "foot", "feet");
        add({"yd"}, "yard", "yards");
        add({"mi"}, "mile", "miles");
        add({"mg"}, "milligram", "milligrams");
        add({"g"}, "gram", "grams");
        add({"kg"}, "kilogram", "kilograms");
        add({"lb", "lbs"}, "pound", "pounds");
        add({"oz"}, "ounce", "ounces");
        add({"t"}, "ton", "tons");
        add({"ml"}, "milliliter", "milliliters");
        add({"l", "L"}, "liter", "liters");
        add({"gal"}, "gallon", "gallons");
        add({"km/h", "kmh", "kph"}, "kilometer per hour", "kilometers per hour");
        add({"mph"}, "mile per hour", "miles per hour");
        add({"m/s"}, "meter per second", "meters per second");
        add({"mbps"}, "megabit per second", "megabits per second");
        add({"gbps"}, "gigabit per second", "gigabits per second");
        add({"kbps"}, "kilobit per second", "kilobits per second");
        add({"s", "sec"}, "second", "seconds");
        add({"min"}, "minute", "minutes");
        add({"h", "hr", "hrs"}, "hour", "hours");
        add({"\u00b0C", "C"}, "degree Celsius", "degrees Celsius");
        add({"\u00b0F", "F"}, "degree Fahrenheit", "degrees Fahrenheit");
        add({"\u00b0K"}, "kelvin", "kelvin");
        add({"KB"}, "kilobyte", "kilobytes");
        add({"MB"}, "megabyte", "megabytes");
        add({"GB"}, "gigabyte", "gigabytes");
        add({"TB"}, "terabyte", "terabytes");
        add({"sq ft"}, "square foot", "square feet");
        add({"sq m"}, "square meter", "square meters");
        add({"sq km"}, "square kilometer", "square kilometers");
        add({"mm\u00b3"}, "cubic millimeter", "cubic millimeters");
        add({"cm\u00b3"}, "cubic centimeter", "cubic centimeters");
        add({"m\u00b3"}, "cubic meter", "cubic meters");
        add({"km\u00b3"}, "cubic kilometer", "cubic kilometers");
        add({"Hz"}, "hertz", "hertz");
        add({"kHz"}, "kilohertz", "kilohertz");
        add({"MHz"}, "megahertz", "megahertz");
        add({"GHz"}, "gigahertz", "gigahertz");
        add({"psi"}, "p s i", "p s i");
        add({"atm"}, "atmosphere", "atmospheres");
        add({"%"}, "percent", "percent");
        add({"tbsp"}, "tablespoon", "tablespoons");
        add({"tsp"}, "teaspoon", "teaspoons");
        return built;
    }();
    return table;
}

struct DimensionUnit {
    std::string_view written;
    std::string_view spoken;
};

constexpr std::array<DimensionUnit, 13> dimension_units = {{{"m2", "square meters"},
                                                            {"m\u00b2", "square meters"},
                                                            {"m3", "cubic meters"},
                                                            {"m\u00b3", "cubic meters"},
                                                            {"km2", "square kilometers"},
                                                            {"km\u00b2", "square kilometers"},
                                                            {"cm2", "square centimeters"},
                                                            {"cm\u00b2", "square centimeters"},
                                                            {"mm2", "square millimeters"},
                                                            {"mm\u00b2", "square millimeters"},
                                                            {"ft2", "square feet"},
                                                            {"km3", "cubic kilometers"},
                                                            {"km\u00b3", "cubic kilometers"}}};

constexpr std::array<std::string_view, 4> scale_words = {"thousand", "million", "billion", "trillion"};

// A non-empty run of digits, commas removed, within 128 bits, in words with "and".
std::optional<std::string> grouped_whole_words(std::string_view number) {
    const auto value = read_uint128(text::without(number, ','));
    if (!value)
        return std::nullopt;
    return number_to_words_and(*value);
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char &c : lower)
        if (text::is_upper(c))
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// "1.5x", "3.5-star": a decimal followed by "x" or by a dash and a word.
std::optional<std::string> decimal_with_suffix(std::string_view t) {
    std::string_view number;
    std::string suffix;
    if (const std::size_t dash = t.find('-'); dash != std::string_view::npos) {
        number = t.substr(0, dash);
        suffix = std::string(t.substr(dash + 1));
        if (suffix.empty() || !std::all_of(suffix.begin(), suffix.end(), text::is_letter))
            return std::nullopt;
    } else if (t.back() == 'x' || t.back() == 'X') {
        number = t.substr(0, t.size() - 1);
        suffix = "x";
    } else {
        return std::nullopt;
    }
    const std::size_t point = number.find('.');
    if (point == std::string_view::npos || !text::all_digits(number.substr(point + 1)))
        return std::nullopt;
    const auto integer = grouped_whole_words(number.substr(0, point));
    if (!integer)
        return std::nullopt;
    return *integer + " point " + spell_digits(number.substr(point + 1)) + " " + suffix;
}

// A unit key that is also an English word ("1 in 4 adults") is a unit only where something shows it
// is one: written against its number ("12in"), with its point ("12 in.") or after feet ("5 ft 4 in").
bool is_english_word(std::string_view key) {
    return key == "in";
}

// Whether a key that is also an English word stands for its unit after a blank.
enum class WordKeys { words, units };

// The keys the text ends with, longest first. A key needs a blank or a digit before it, a one-letter
// key a blank ("5 m" but not "5m" or "5 cm") and a key that is a word a digit ("12in") unless
// `word_keys` says it stands for its unit.
std::vector<std::pair<std::string_view, UnitInfo>> unit_candidates(std::string_view t, WordKeys word_keys) {
    std::vector<std::pair<std::string_view, UnitInfo>> candidates;
    for (const auto &[key, info] : units()) {
        if (!t.ends_with(key))
            continue;
        if (t.size() > key.size()) {
            const char before = t[t.size() - key.size() - 1];
            const bool one_letter = key.size() == 1 && text::is_letter(key.front());
            if (before != ' ' && (one_letter || !text::is_digit(before)))
                continue;
            if (before == ' ' && is_english_word(key) && word_keys == WordKeys::words)
                continue;
        }
        candidates.emplace_back(key, info);
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
    return candidates;
}

// "5 million km": a whole number, a scale word and the plural.
std::optional<std::string> scaled_quantity(std::string_view number, const UnitInfo &unit) {
    const auto split = text::split_at_last_white_space(number);
    if (!split)
        return std::nullopt;
    const std::string scale = ascii_lower(split->second);
    if (std::find(scale_words.begin(), scale_words.end(), scale) == scale_words.end())
        return std::nullopt;
    const auto value = grouped_whole_words(split->first);
    if (!value)
        return std::nullopt;
    return *value + " " + scale + " " + std::string(unit.plural);
}

// "1/2 tsp" one half teaspoon, "1 1/2 tbsp" one and a half tablespoons: a fraction on its own is a part of
// one unit, a mixed number more than one.
std::optional<std::string> fraction_quantity(std::string_view number_text, const UnitInfo &unit) {
    if (number_text.find('/') == std::string_view::npos)
        return std::nullopt;
    const auto words = fraction::parse(number_text);
    if (!words)
        return std::nullopt;
    // Only a mixed number says "and": fractions' numbers are read without it.
    const bool mixed = words->find(" and ") != std::string::npos;
    return *words + " " + std::string(mixed ? unit.plural : unit.singular);
}

std::optional<std::string> plain_quantity(std::string_view number_text, const UnitInfo &unit) {
    // A dash set apart from the number is the text's own ("Welcome - 5 min"); only a sign touching its
    // number makes it negative.
    if (number_text.size() > 1 && number_text.front() == '-' && !text::is_digit(number_text[1]) &&
        number_text[1] != '.')
        return std::nullopt;
    // "2 500 m": thousands apart by blanks are one number, as a cardinal reads them.
    if (number_text.find(' ') != std::string_view::npos && text::is_digit(number_text.back())) {
        const auto words = cardinal::parse(number_text);
        return words ? std::optional<std::string>(*words + " " + std::string(unit.plural)) : std::nullopt;
    }
    const bool negative = number_text.front() == '-';
    const std::string number = text::without(negative ? text::trim(number_text.substr(1)) : number_text, ',');
    // A point alone or last is no decimal's ("It was 5. min later" has a sentence's point).
    if (number.empty() || number.back() == '.' ||
        !std::all_of(number.begin(), number.end(), [](char c) { return text::is_digit(c) || c == '.'; }))
        return std::nullopt;
    const std::string sign = negative ? "minus " : "";
    if (const std::size_t point = number.find('.'); point != std::string::npos) {
        const std::string_view integer_text = std::string_view(number).substr(0, point);
        const auto integer = integer_text.empty() ? std::optional<int64_t>(0) : read_int64(integer_text);
        if (!integer)
            return std::nullopt;
        return sign + number_to_words_and(static_cast<uint128>(*integer)) + " point " +
               spell_digits(std::string_view(number).substr(point + 1)) + " " + std::string(unit.plural);
    }
    const auto value = read_uint128(number);
    if (!value)
        return std::nullopt;
    return sign + number_to_words_and(*value) + " " + std::string(*value == 1 ? unit.singular : unit.plural);
}

// A decade written with a blank before its "s" ("1990 s") is no number of seconds.
bool is_decade(std::string_view key, std::string_view number) {
    if (key != "s" || number.size() != 4 || !text::all_digits(number))
        return false;
    return (number.back() - '0') == 0;
}

std::optional<std::string> with_unit_suffix(std::string_view t, WordKeys word_keys) {
    for (const auto &[key, unit] : unit_candidates(t, word_keys)) {
        const std::string number = text::trim(t.substr(0, t.size() - key.size()));
        if (number.empty() || is_decade(key, number))
            continue;
        if (auto scaled = scaled_quantity(number, unit))
            return scaled;
        if (auto part = fraction_quantity(number, unit))
            return part;
        if (auto plain = plain_quantity(number, unit))
            return plain;
    }
    return std::nullopt;
}

// "12 in.": the point shows that "in" is the unit; it goes with it.
std::optional<std::string> with_pointed_word_unit(std::string_view t) {
    if (!t.ends_with('.'))
        return std::nullopt;
    const std::string_view abbreviation = t.substr(0, t.size() - 1);
    const std::size_t key_start = abbreviation.find_last_of(" 0123456789") + 1; // npos + 1 is 0
    if (key_start == 0 || !is_english_word(abbreviation.substr(key_start)))
        return std::nullopt;
    return with_unit_suffix(abbreviation, WordKeys::units);
}

// "5 ft 4 in", "6 ft. 2 in.": a height in feet and inches, where "in" after the feet is the unit.
std::optional<std::string> feet_and_inches(std::string_view t) {
    for (const std::string_view feet_key : {" ft ", " ft. "}) {
        const std::size_t at = t.find(feet_key);
        if (at == std::string_view::npos)
            continue;
        const std::string_view inches = t.substr(at + feet_key.size());
        if (!inches.ends_with(" in") && !inches.ends_with(" in."))
            return std::nullopt;
        const auto feet_words = with_unit_suffix(t.substr(0, at + 3), WordKeys::words);
        auto inch_words = with_pointed_word_unit(inches);
        if (!inch_words)
            inch_words = with_unit_suffix(inches, WordKeys::units);
        if (!feet_words || !inch_words)
            return std::nullopt;
        return *feet_words + " " + *inch_words;
    }
    return std::nullopt;
}

// "60 mi/hr", "3/s": a quantity or a whole number, "per" and a unit.
std::optional<std::string> per_unit(std::string_view t) {
    const std::size_t slash = t.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::string left = text::trim(t.substr(0, slash));
    const auto unit = units().find(text::trim(t.substr(slash + 1)));
    if (unit == units().end())
        return std::nullopt;
    auto left_words = parse(left);
    if (!left_words)
        left_words = grouped_whole_words(left);
    if (!left_words)
        return std::nullopt;
    return *left_words + " per " + std::string(unit->second.singular);
}

} // namespace

std::optional<std::string> parse_dimension(std::string_view t) {
    const std::size_t space = t.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    const std::string_view unit_text = t.substr(space + 1);
    const auto unit = std::find_if(dimension_units.begin(), dimension_units.end(),
                                   [&](const DimensionUnit &u) { return u.written == unit_text; });
    if (unit == dimension_units.end())
        return std::nullopt;
    const std::string_view sides = t.substr(0, space);
    const std::size_t x = sides.find_first_of("xX");
    if (x == std::string_view::npos || x == 0 || x + 1 == sides.size())
        return std::nullopt;
    const auto first = read_uint128(sides.substr(0, x));
    const auto second = read_uint128(sides.substr(x + 1));
    if (!first || !second)
        return std::nullopt;
    return number_to_words_and(*first) + " by " + number_to_words_and(*second) + " " + std::string(unit->spoken);
}

std::optional<std::string> parse(std::string_view input) {
    const std::string t = text::trim(input);
    if (t.empty())
        return std::nullopt;
    if (auto spoken = decimal_with_suffix(t))
        return spoken;
    if (auto spoken = parse_dimension(t))
        return spoken;
    if (auto spoken = with_unit_suffix(t, WordKeys::words))
        return spoken;
    if (auto spoken = with_pointed_word_unit(t))
        return spoken;
    if (auto spoken = feet_and_inches(t))
        return spoken;
    return per_unit(t);
}

} // namespace dictel::tn::en::measure
