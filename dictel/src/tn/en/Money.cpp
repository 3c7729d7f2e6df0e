/*
 * Turns a currency symbol followed by an amount into English words. parse trims the text, tries it
 * as a rate, which calls parse again for the part before the slash, and otherwise looks up the
 * symbol. What follows the symbol goes to scaled_amount when a scale word or letter closes it, and
 * to plain_amount if not. An empty optional from either passes straight up as "not money", and
 * nothing is kept between calls.
 */
#include "tn/en/Money.hpp"

#include "tn/en/Integers.hpp"
#include "tn/en/NumberWords.hpp"
#include "tn/en/Text.hpp"

#include <algorithm>
#include <array>

namespace dictel::tn::en::money {

namespace {

// counted picks the singular for a value of exactly 1 and the plural otherwise, so a unit that
// does not change, such as yen, repeats its word in both fields.
struct CurrencyInfo {
    std::string_view prefix;
    std::string_view major_singular;
    std::string_view major_plural;
    std::string_view minor_singular;
    std::string_view minor_plural;
};

// "US$" comes before "$", which it begins with.
constexpr std::array<CurrencyInfo, 6> currencies = {{{"US$", "us dollar", "us dollars", "cent", "cents"},
                                                     {"$", "dollar", "dollars", "cent", "cents"},
                                                     {"\u20ac", "euro", "euros", "cent", "cents"},
                                                     {"\u00a3", "pound", "pounds", "penny", "pence"},
                                                     {"\u00a5", "yen", "yen", "sen", "sen"},
                                                     {"\u20a9", "won", "won", "jeon", "jeon"}}};

struct Named {
    std::string_view written;
    std::string_view spoken;
};

constexpr std::array<std::string_view, 4> scale_words = {"trillion", "billion", "million", "thousand"};
// split_scale lowers the amount's last letter and compares it with the first character only, so
// each written form has to be a single small letter.
constexpr std::array<Named, 4> scale_letters = {
    {{"b", "billion"}, {"m", "million"}, {"k", "thousand"}, {"t", "trillion"}}};
constexpr std::array<Named, 7> rate_units = {{{"d", "day"},
                                              {"mo", "month"},
                                              {"yr", "year"},
                                              {"wk", "week"},
                                              {"hr", "hour"},
                                              {"sec", "second"},
                                              {"min", "minute"}}};

// Checks characters, not where commas and points stand, and is true for an empty text, so
// emptiness is tested before the call. A minus sign fails here, which is how "$-5" gives nothing.
bool is_amount_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return text::is_digit(c) || c == ',' || c == '.'; });
}

struct Scale {
    std::string number;
    std::string_view word;
};

// "5 million", "1.5M": the number before a trailing scale word or letter.
std::optional<Scale> split_scale(std::string_view amount) {
    for (std::string_view word : scale_words) {
        if (!amount.ends_with(word))
            continue;
        std::string number = text::trim_end(amount.substr(0, amount.size() - word.size()));
        if (!number.empty() && is_amount_text(number))
            return Scale{std::move(number), word};
    }
    char last = amount.back();
    if (text::is_upper(last))
        last = static_cast<char>(last - 'A' + 'a');
    for (const Named &letter : scale_letters) {
        if (letter.written.front() != last)
            continue;
        // For "1.5M" this leaves "1.5"; "5 km" leaves "5 k", which fails the check below.
        std::string number = text::trim_end(amount.substr(0, amount.size() - 1));
        if (!number.empty() && is_amount_text(number))
            return Scale{std::move(number), letter.spoken};
    }
    return std::nullopt;
}

// The currency stays plural even for one: "$1 million" is "one million dollars". Digits after a
// point are spoken singly, so "$2.25 billion" is "two point two five billion dollars".
std::optional<std::string> scaled_amount(const Scale &scale, const CurrencyInfo &currency) {
    const std::string tail = " " + std::string(scale.word) + " " + std::string(currency.major_plural);
    if (const std::size_t point = scale.number.find('.'); point != std::string::npos) {
        const auto integer = read_int64(std::string_view(scale.number).substr(0, point));
        if (!integer)
            return std::nullopt;
        return number_to_words(*integer) + " point " + spell_digits(std::string_view(scale.number).substr(point + 1)) +
               tail;
    }
    const auto value = read_int64(text::without(scale.number, ','));
    if (!value)
        return std::nullopt;
    return number_to_words(*value) + tail;
}

// "one dollar", "five cents": a count with its unit name.
std::string counted(int64_t value, std::string_view singular, std::string_view plural) {
    if (value == 1)
        return "one " + std::string(singular);
    return amount_words(value) + " " + std::string(plural);
}

// Splits at the first point into major and minor digits. A second point gives nothing, because the
// text after the first must be all digits. With no digits in front the major value is 0, so "$.50"
// is "fifty cents".
std::optional<std::string> plain_amount(std::string_view amount, const CurrencyInfo &currency) {
    if (!is_amount_text(amount))
        return std::nullopt;
    const std::size_t point = amount.find('.');
    if (point == std::string_view::npos) {
        const auto value = read_int64(text::without(amount, ','));
        if (!value)
            return std::nullopt;
        return counted(*value, currency.major_singular, currency.major_plural);
    }
    const std::string major_text = text::without(amount.substr(0, point), ',');
    const std::string_view minor_text = amount.substr(point + 1);
    if (!minor_text.empty() && !text::all_digits(minor_text))
        return std::nullopt;
    const auto major = major_text.empty() ? std::optional<int64_t>(0) : read_int64(major_text);
    if (!major)
        return std::nullopt;
    // Zeros at the end must not decide the form: the "500" of "$5.500" shrinks to "5" and is read
    // as fifty cents, while "125" keeps three digits and becomes a decimal.
    std::string_view minor_significant = minor_text;
    while (!minor_significant.empty() && minor_significant.back() == '0')
        minor_significant.remove_suffix(1);
    // More than two places is a decimal amount of the major unit.
    if (minor_significant.size() > 2) {
        const std::string fraction = "point " + spell_digits(minor_text) + " " + std::string(currency.major_plural);
        return major_text.empty() ? fraction : amount_words(*major) + " " + fraction;
    }
    int64_t minor = 0;
    // A lone digit stands for tens: "5" is 50 minor units, while "05" keeps both digits and is 5.
    if (minor_significant.size() == 1)
        minor = (minor_significant.front() - '0') * 10;
    else if (minor_significant.size() == 2)
        minor = (minor_significant[0] - '0') * 10 + (minor_significant[1] - '0');
    if (*major == 0 && minor == 0)
        return "zero " + std::string(currency.major_plural);
    const std::string major_part = counted(*major, currency.major_singular, currency.major_plural);
    const std::string minor_part = counted(minor, currency.minor_singular, currency.minor_plural);
    if (minor == 0)
        return major_part;
    if (*major == 0)
        return minor_part;
    return major_part + " " + minor_part;
}

// The recursion is one level deep, as the text handed to parse ends before the first slash and so
// holds none.
std::optional<std::string> per_rate_unit(std::string_view t) {
    const std::size_t slash = t.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::string unit_text = text::trim(t.substr(slash + 1));
    const auto unit =
        std::find_if(rate_units.begin(), rate_units.end(), [&](const Named &u) { return u.written == unit_text; });
    if (unit == rate_units.end())
        return std::nullopt;
    const auto amount = parse(text::trim(t.substr(0, slash)));
    if (!amount)
        return std::nullopt;
    return *amount + " per " + std::string(unit->spoken);
}

} // namespace

// Zero and negative values leave first, so the casts to unsigned below see positive values only.
// Above 999 the last three digits are split off: 1,234,567 is the words of 1,234,000 followed by
// "five hundred and sixty seven".
std::string amount_words(int64_t n) {
    if (n <= 0)
        return number_to_words(n);
    if (n <= 999)
        return number_to_words_and(static_cast<uint128>(n));
    const int64_t rest = n % 1000;
    const std::string thousands = number_to_words(n - rest);
    if (rest == 0)
        return thousands;
    // number_to_words_and puts "and" only after hundreds, so a rest of 1 to 99 needs it added
    // here.
    if (rest <= 99)
        return thousands + " and " + number_to_words(rest);
    return thousands + " " + number_to_words_and(static_cast<uint128>(rest));
}

std::optional<std::string> parse(std::string_view input) {
    const std::string t = text::trim(input);
    if (t.empty())
        return std::nullopt;
    // Rates go first because the readers below accept no slash; "$20/hour", whose unit is not in
    // the table, falls through and is turned down there.
    if (auto rate = per_rate_unit(t))
        return rate;
    const auto currency = std::find_if(currencies.begin(), currencies.end(),
                                       [&](const CurrencyInfo &c) { return t.starts_with(c.prefix); });
    if (currency == currencies.end())
        return std::nullopt;
    const std::string amount = text::trim(std::string_view(t).substr(currency->prefix.size()));
    if (amount.empty())
        return std::nullopt;
    if (const auto scale = split_scale(amount))
        return scaled_amount(*scale, *currency);
    return plain_amount(amount, *currency);
}

} // namespace dictel::tn::en::money
