/*
 * Turns a spoken quantity with its unit into digits and a symbol: "sixty kilometers per hour"
 * becomes "60 km/h". ASCII text whose last word ends no unit name is turned away early; the rest
 * goes through the fixed phrases and the "per" forms, then through the plain number and unit. Each
 * form separates the unit words from the number words and gives the latter to read_number, so a
 * word that belongs to neither makes the form fail. The unit tables serve the split, the symbol
 * lookup and the early test alike, and in the split the first matching entry wins.
 */
#include "itn/en/Measure.hpp"

#include "itn/en/Cardinal.hpp"
#include "itn/en/Decimal.hpp"
#include "itn/en/Words.hpp"

#include <algorithm>
#include <array>

namespace dictel::itn::en::measure {

namespace {

// Only get_unit_symbol and the last-word test consult these, not split_unit, so they count after
// "per", "square" or "cubic" but not right after a number: "ten meters per second" is "10 m/s",
// while "ten seconds" is no measure. The entries have no leading blank because they are compared
// whole.
constexpr std::array<UnitMapping, 10> further_unit_words = {{
    {"litre", "l"},
    {"litres", "l"},
    {"second", "s"},
    {"seconds", "s"},
    {"minute", "min"},
    {"minutes", "min"},
    {"decimeter", "dm"},
    {"decimeters", "dm"},
    {"deci meter", "dm"},
    {"deci meters", "dm"},
}};

// The leading blank makes a match start at a word boundary and leaves just the number words in
// front of it.
constexpr std::string_view miles_per_hour = " miles per hour";
constexpr std::string_view kilograms_force_per_square_centimeter = " kilograms force per square centimeter";

// A decimal when the words hold "point", else a whole number: words that name one number ("ten
// thirty" names two, "a five" holds a word of the sentence).
std::optional<std::string> read_number(std::string_view part) {
    const std::string trimmed = trim(part);
    // Trimming takes away the blank before a leading "point", so that case needs its own test:
    // "point five kilometers" is ".5 km".
    if (trimmed.find(" point ") != std::string::npos || (trimmed.size() >= 6 && starts_with(trimmed, "point ")))
        return decimal::parse(trimmed);
    const auto value = cardinal::one_number_value(trimmed);
    if (!value)
        return std::nullopt;
    return to_decimal(*value);
}

// "<number> square <unit>" or "<number> cubic <unit>", split at the marker's last occurrence.
std::optional<std::pair<std::string, std::string>> marked_unit(std::string_view text, std::string_view marker) {
    // The caller has already found the marker. Without it, npos plus the marker's length would
    // wrap to a small offset and the unit would be looked up near the start of the text.
    const std::size_t at = text.rfind(marker);
    const auto symbol = get_unit_symbol(text.substr(at + marker.size()));
    if (!symbol)
        return std::nullopt;
    std::string unit;
    // Square feet and miles are written with "sq" in front, other units with a power sign: "ten
    // square feet" is "10 sq ft", "ten square meters" is "10 m²".
    if (marker == " square ")
        unit = *symbol == "ft" ? "sq ft" : *symbol == "mi" ? "sq mi" : *symbol + "²";
    else
        unit = *symbol + "³";
    return std::pair{std::string(text.substr(0, at)), unit};
}

// The number part and unit symbol of "<number> <unit>", before the number part is read.
std::optional<std::pair<std::string, std::string>> split_unit(std::string_view rest) {
    if (rest.size() >= miles_per_hour.size() && ends_with(rest, miles_per_hour))
        return std::pair{std::string(rest.substr(0, rest.size() - miles_per_hour.size())), std::string("mph")};
    // Handled before the table so that any unit with a symbol can be squared or cubed, not just
    // the combinations listed there. For "ten square centimeters" the table would match "
    // centimeters" and leave "ten square", which is no number.
    if (rest.find(" square ") != std::string_view::npos)
        return marked_unit(rest, " square ");
    if (rest.find(" cubic ") != std::string_view::npos)
        return marked_unit(rest, " cubic ");
    for (const UnitMapping &mapping : get_unit_mappings())
        if (ends_with(rest, mapping.spoken))
            return std::pair{std::string(rest.substr(0, rest.size() - mapping.spoken.size())),
                             std::string(mapping.symbol)};
    return std::nullopt;
}

// "five per square meter": a bare number, then a unit with a power sign.
std::optional<std::string> per_power(std::string_view text, std::string_view connector, std::string_view power) {
    // The connector is known to be present, as special_form tests for it. The power sign goes on
    // every unit here, feet and miles included: "five per square foot" is "5 /ft²", unlike the "sq
    // ft" of marked_unit.
    const std::size_t at = text.find(connector);
    const auto number = read_number(text.substr(0, at));
    const auto symbol = get_unit_symbol(text.substr(at + connector.size()));
    if (!number || !symbol)
        return std::nullopt;
    return *number + " /" + *symbol + std::string(power);
}

// "sixty kilometers per hour": a measure, then the unit it is divided by.
std::optional<std::string> per_unit(std::string_view text) {
    constexpr std::string_view per = " per ";
    const std::size_t at = text.find(per);
    // The left side must be a full measure with its own unit, and it may carry a "minus"; a bare
    // number before "per" fails here.
    const auto measure = parse_number_and_unit(text.substr(0, at));
    const auto symbol = get_unit_symbol(text.substr(at + per.size()));
    if (!measure || !symbol)
        return std::nullopt;
    return measure->first + " " + measure->second + "/" + *symbol;
}

// The fixed phrases that end a measure: "five miles per hour" is "5 mph".
std::optional<std::string> fixed_phrase(std::string_view text) {
    for (const auto &[phrase, written] :
         {std::pair{miles_per_hour, std::string_view(" mph")},
          std::pair{kilograms_force_per_square_centimeter, std::string_view(" kgf/cm²")}}) {
        if (text.size() < phrase.size() || !ends_with(text, phrase))
            continue;
        const auto number = read_number(text.substr(0, text.size() - phrase.size()));
        if (!number)
            return std::nullopt;
        return *number + std::string(written);
    }
    return std::nullopt;
}

// Tries the forms from the most specific to the least. Nothing as a result is not final: parse
// then tries parse_number_and_unit, which is how "five gigabits per second" becomes "5 Gbps",
// since " gigabits" alone is not in the table.
std::optional<std::string> special_form(std::string_view text) {
    if (auto phrase = fixed_phrase(text))
        return phrase;
    // Reached when fixed_phrase could not read the number. Stopping here keeps the phrase from
    // per_unit, which would write miles per hour as "mi/h" instead of "mph".
    if (text.size() >= miles_per_hour.size() && ends_with(text, miles_per_hour))
        return std::nullopt;
    if (text.size() >= kilograms_force_per_square_centimeter.size() &&
        ends_with(text, kilograms_force_per_square_centimeter))
        return std::nullopt;
    // The two power forms must come before the general " per ", which they also contain: per_unit
    // would find no unit in the "five" of "five per square meter".
    if (text.find(" per square ") != std::string_view::npos)
        return per_power(text, " per square ", "²");
    if (text.find(" per cubic ") != std::string_view::npos)
        return per_power(text, " per cubic ", "³");
    if (text.find(" per ") != std::string_view::npos)
        return per_unit(text);
    return std::nullopt;
}

// Every measure ends in a unit, so in the last word of a unit name (or its singular): a quick test
// before the table is searched.
bool is_unit_last_word(std::string_view word) {
    // Built once, on the first call. A further unit table must be added here as well, or parse
    // would turn its units away before searching for them.
    static const std::vector<std::string> last_words = [] {
        std::vector<std::string> words;
        auto add = [&](std::string_view name) {
            // For a name without a blank, rfind gives npos and adding 1 wraps to 0, so the whole
            // name is taken.
            const std::string_view last = name.substr(name.rfind(' ') + 1);
            words.emplace_back(last);
            words.emplace_back(strip_suffixes(last, "s"));
        };
        for (const UnitMapping &mapping : get_unit_mappings())
            add(mapping.spoken);
        for (const UnitMapping &word : further_unit_words)
            add(word.spoken);
        // binary_search below needs sorted words; duplicates, such as the "hour" of several
        // entries, do no harm.
        std::sort(words.begin(), words.end());
        return words;
    }();
    return std::binary_search(last_words.begin(), last_words.end(), word);
}

} // namespace

// Symbols in the case that names the unit: "MW" is megawatts where "mW" would be milliwatts, and "MB"
// megabytes where "mb" would be millibits.
const std::vector<UnitMapping> &get_unit_mappings() {
    // split_unit takes the first entry that ends the text, so a longer name must stand before one
    // that is its ending: with " watt hours" ahead of " kilo watt hours", "five kilo" would be
    // left as the number. Every name starts with a blank, which keeps " meters" from matching
    // inside "kilometers" and which get_unit_symbol cuts off. split_unit matches names only as
    // listed, so a singular that follows a number needs its own entry.
    static const std::vector<UnitMapping> mappings = {
        {" kilo watt hours", "kWh"},
        {" giga watt hours", "GWh"},
        {" mega watt hours", "MWh"},
        {" watt hours", "Wh"},
        {" kilograms force", "kgf"},
        {" astronomical units", "au"},
        {" miles per hour", "mph"},
        {" kilometers per hour", "km/h"},
        {" square kilometers", "km²"},
        {" square kilometer", "km²"},
        {" square meters", "m²"},
        {" square meter", "m²"},
        {" square feet", "sq ft"},
        {" square foot", "sq ft"},
        {" square miles", "sq mi"},
        {" square mile", "sq mi"},
        {" cubic meters", "m³"},
        {" cubic meter", "m³"},
        {" cubic deci meters", "dm³"},
        {" cubic decimeters", "dm³"},
        {" peta bytes", "PB"},
        {" petabytes", "PB"},
        {" giga bytes", "GB"},
        {" gigabytes", "GB"},
        {" mega bytes", "MB"},
        {" megabytes", "MB"},
        {" kilo bytes", "kB"},
        {" kilobytes", "kB"},
        {" kilobits", "kb"},
        {" bytes", "B"},
        {" megawatts", "MW"},
        {" megawatt", "MW"},
        {" kilowatts", "kW"},
        {" kilowatt", "kW"},
        {" gigawatts", "GW"},
        {" watts", "W"},
        {" watt", "W"},
        {" horsepower", "hp"},
        {" gigabits per second", "Gbps"},
        {" gigabit per second", "Gbps"},
        {" megabits per second", "Mbps"},
        {" megabit per second", "Mbps"},
        {" degrees celsius", "°C"},
        {" degree celsius", "°C"},
        {" degrees fahrenheit", "°F"},
        {" degree fahrenheit", "°F"},
        {" kelvin", "K"},
        {" megahertz", "MHz"},
        {" kilohertz", "kHz"},
        {" hertz", "Hz"},
        {" milli volt", "mV"},
        {" millivolts", "mV"},
        {" volts", "V"},
        {" volt", "V"},
        {" mega siemens", "MS"},
        {" micrometers", "μm"},
        {" micrometer", "μm"},
        {" nanometers", "nm"},
        {" nanometer", "nm"},
        {" millimeters", "mm"},
        {" millimeter", "mm"},
        {" centimeters", "cm"},
        {" centimeter", "cm"},
        {" kilometers", "km"},
        {" kilometer", "km"},
        {" meters", "m"},
        {" meter", "m"},
        {" feet", "ft"},
        {" foot", "ft"},
        {" miles", "mi"},
        {" mile", "mi"},
        {" ounces", "oz"},
        {" ounce", "oz"},
        {" kilograms", "kg"},
        {" kilogram", "kg"},
        {" grams", "g"},
        {" gram", "g"},
        {" kilo liters", "kl"},
        {" milliliters", "ml"},
        {" milliliter", "ml"},
        {" liters", "l"},
        {" liter", "l"},
        {" c c", "cc"},
        {" hectares", "ha"},
        {" hectare", "ha"},
        {" hours", "h"},
        {" hour", "h"},
        {" lumens", "lm"},
        {" lumen", "lm"},
        {" percent", "%"},
    };
    return mappings;
}

// Looks up a unit standing alone, with no number. The whole text must equal a name, so table order
// matters less here than in split_unit, and a listed plural also covers its singular: "megabyte"
// is found through " megabytes".
std::optional<std::string> get_unit_symbol(std::string_view text) {
    const std::string trimmed = trim(text);
    for (const UnitMapping &mapping : get_unit_mappings()) {
        const std::string_view key = mapping.spoken.substr(1);
        if (trimmed == key || trimmed == strip_suffixes(key, "s"))
            return std::string(mapping.symbol);
    }
    for (const UnitMapping &word : further_unit_words)
        if (trimmed == word.spoken)
            return std::string(word.symbol);
    return std::nullopt;
}

// Takes a leading "minus" off first, so that read_number sees unsigned words, and puts it back as
// "-" in front of the digits: "minus ten degrees celsius" gives "-10" and "°C". Number and symbol
// stay apart so that per_unit can append its divisor.
std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view text) {
    std::string_view rest = text;
    std::string sign;
    if (text.size() > 5 && starts_with(text, "minus ")) {
        sign = "-";
        rest.remove_prefix(6);
    }
    const auto split = split_unit(rest);
    if (!split)
        return std::nullopt;
    const auto number = read_number(split->first);
    if (!number)
        return std::nullopt;
    return std::pair{sign + *number, split->second};
}

// Expects no prepared text: it lower-cases and trims, which the matching at the end of the text
// relies on.
std::optional<std::string> parse(std::string_view text) {
    const std::string lower = trim(lower_case(text));
    // The quick test reads only ASCII words; text with other characters skips it and takes the
    // full path.
    if (is_ascii(lower) && !is_unit_last_word(last_ascii_word(lower)))
        return std::nullopt;
    if (auto special = special_form(lower))
        return special;
    const auto measure = parse_number_and_unit(lower);
    if (!measure)
        return std::nullopt;
    return measure->first + " " + measure->second;
}

} // namespace dictel::itn::en::measure
