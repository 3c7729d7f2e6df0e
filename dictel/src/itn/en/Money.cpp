#include "itn/en/Money.hpp"

#include "itn/en/Cardinal.hpp"

#include <array>

namespace dictel::itn::en::money {

namespace {

// Amounts are read from words that name one number: "ten thirty dollars" names two and "a five
// dollars" holds a word of the sentence.
std::optional<Int128> words_to_number(std::string_view text) {
    return cardinal::one_number_value(text);
}

constexpr std::array<std::string_view, 3> scale_words = {"trillion", "billion", "million"};

// " <scale> <currency>" for the three scale words, in their order.
struct ScaledSuffixes {
    explicit ScaledSuffixes(std::string_view currency) {
        for (std::size_t i = 0; i < scale_words.size(); ++i)
            suffixes[i] = " " + std::string(scale_words[i]) + " " + std::string(currency);
    }
    std::array<std::string, 3> suffixes;
};

const std::string &suffix_of(std::size_t scale, std::string_view currency) {
    static const ScaledSuffixes won("won"), yen("yen"), yuan("yuan"), dollars("dollars");
    const ScaledSuffixes &table = currency == "won"    ? won
                                  : currency == "yen"  ? yen
                                  : currency == "yuan" ? yuan
                                                       : dollars;
    return table.suffixes[scale];
}

// The number in front of a scale word, "five" or "two hundred fifty" in "two hundred fifty million":
// words that name one number below a thousand. "three billion four hundred million" names one number
// of its own, which multiplying only its last group by the scale would write wrong.
std::optional<Int128> group_before_scale(std::string_view words) {
    const auto value = cardinal::one_number_value(words);
    if (!value || *value >= 1000)
        return std::nullopt;
    return value;
}

// "<whole> point <digit words>" as "whole.digits".
std::optional<std::string> point_number(std::string_view whole_words, std::string_view digit_words) {
    const auto whole = words_to_number(whole_words);
    const auto digits = parse_decimal_digits(digit_words);
    if (!whole || !digits)
        return std::nullopt;
    return to_decimal(*whole) + "." + *digits;
}

// The number in front of " <scale> yuan": a point form when " point " occurs exactly once.
std::optional<std::string> yuan_number(std::string_view rest) {
    constexpr std::string_view point = " point ";
    if (count_occurrences(rest, point) == 1) {
        const std::size_t at = rest.find(point);
        return point_number(rest.substr(0, at), rest.substr(at + point.size()));
    }
    const auto value = group_before_scale(rest);
    if (!value)
        return std::nullopt;
    return to_decimal(*value);
}

// Won and yen: the sign, the whole number and the scale word.
std::optional<std::string> signed_scaled(std::string_view text, std::string_view currency, std::string_view sign) {
    for (std::size_t i = 0; i < scale_words.size(); ++i) {
        const std::string_view scale = scale_words[i];
        const std::string &suffix = suffix_of(i, currency);
        if (!ends_with(text, suffix))
            continue;
        const auto value = group_before_scale(strip_suffixes(text, suffix));
        if (!value)
            return std::nullopt;
        return std::string(sign) + to_decimal(*value) + " " + std::string(scale);
    }
    return std::nullopt;
}

std::optional<std::string> yuan_scaled(std::string_view text) {
    for (std::size_t i = 0; i < scale_words.size(); ++i) {
        const std::string_view scale = scale_words[i];
        const std::string &suffix = suffix_of(i, "yuan");
        if (!ends_with(text, suffix))
            continue;
        const auto number = yuan_number(strip_suffixes(text, suffix));
        if (!number)
            return std::nullopt;
        return *number + " " + std::string(scale) + " yuan";
    }
    return std::nullopt;
}

// "$1.5 Million": the scale word keeps the letter case it was typed in.
std::optional<std::string> dollars_scaled(std::string_view typed, std::string_view text) {
    constexpr std::string_view point = " point ";
    for (std::size_t i = 0; i < scale_words.size(); ++i) {
        const std::string_view scale = scale_words[i];
        const std::string &suffix = suffix_of(i, "dollars");
        if (!ends_with(text, suffix))
            continue;
        const std::string_view number_part = text.substr(0, text.size() - suffix.size());
        const std::string typed_scale = typed_suffix(typed, suffix).substr(1, scale.size());
        std::optional<std::string> number;
        if (number_part.find(point) != std::string_view::npos) {
            if (count_occurrences(number_part, point) == 1) {
                const std::size_t at = number_part.find(point);
                number = point_number(number_part.substr(0, at), number_part.substr(at + point.size()));
            }
        } else if (const auto value = group_before_scale(number_part)) {
            number = to_decimal(*value);
        }
        if (!number)
            return std::nullopt;
        return "$" + *number + " " + typed_scale;
    }
    return std::nullopt;
}

// The dollars of an amount with cents: "a dollar fifty" counts one.
std::optional<Int128> dollar_count(std::string_view words) {
    return words == "a" ? std::optional<Int128>(1) : words_to_number(words);
}

// Cents print as two digits; a count of 100 or more is no cent count.
std::optional<std::string> dollars_and_cents(const std::optional<Int128> &dollars, const std::optional<Int128> &cents) {
    if (!dollars || !cents || *cents < 0 || *cents > 99)
        return std::nullopt;
    const std::string cent_digits = to_decimal(*cents);
    return "$" + to_decimal(*dollars) + "." + (cent_digits.size() < 2 ? "0" : "") + cent_digits;
}

enum class Step { answered, failed, skipped };

struct Outcome {
    Step step = Step::skipped;
    std::optional<std::string> written;
};

Outcome answered(std::optional<std::string> written) {
    return written ? Outcome{Step::answered, std::move(written)} : Outcome{Step::failed, std::nullopt};
}

// "five point zero five dollars": nothing done when the " point " found is the one right in front
// of " dollars".
Outcome dollars_with_point(std::string_view text) {
    constexpr std::string_view point = " point ";
    if (!ends_with(text, " dollars") || text.find(point) == std::string_view::npos)
        return {};
    const std::string_view rest = strip_suffixes(text, " dollars");
    const std::size_t at = rest.find(point);
    if (at == std::string_view::npos)
        return {};
    const auto number = point_number(rest.substr(0, at), rest.substr(at + point.size()));
    return answered(number ? std::optional<std::string>("$" + *number) : std::nullopt);
}

std::optional<std::string> point_only(std::string_view text) {
    if (text.size() < 14 || !starts_with(text, "point ") || !ends_with(text, " dollars"))
        return std::nullopt;
    const auto digits = parse_decimal_digits(text.substr(6, text.size() - 6 - 8));
    if (!digits)
        return std::nullopt;
    return "$." + *digits;
}

// "five dollars and fifty cents"; a failed reading ends the connector search.
Outcome connected_cents(std::string_view text) {
    constexpr std::array<std::string_view, 3> connectors = {" united states dollars and ", " dollar and ",
                                                            " dollars and "};
    for (std::string_view connector : connectors) {
        const std::size_t at = text.find(connector);
        if (at == std::string_view::npos)
            continue;
        const std::string_view rest = text.substr(at + connector.size());
        if (!ends_with(rest, " cents") && !ends_with(rest, " cent"))
            continue;
        const std::string_view cents = strip_suffixes(strip_suffixes(rest, " cents"), " cent");
        return answered(dollars_and_cents(dollar_count(text.substr(0, at)), words_to_number(cents)));
    }
    return {};
}

// "five dollars fifty", "one dollar fifty", "five dollars fifty cents" and "five dollars one cent".
std::optional<std::string> unconnected_cents(std::string_view text) {
    std::string_view dollars = " dollars ";
    std::size_t at = text.find(dollars);
    if (at == std::string_view::npos) {
        dollars = " dollar ";
        at = text.find(dollars);
    }
    if (at == std::string_view::npos)
        return std::nullopt;
    // "five dollars and fifty": the "and" joins the cents to the dollars.
    const std::string_view rest = strip_prefixes(text.substr(at + dollars.size()), "and ");
    std::optional<Int128> cents;
    if (ends_with(rest, " cents") || ends_with(rest, " cent")) {
        cents = words_to_number(strip_suffixes(strip_suffixes(rest, " cents"), " cent"));
    } else {
        cents = words_to_number(rest);
        if (cents && (*cents < 1 || *cents > 99))
            return std::nullopt;
    }
    return dollars_and_cents(dollar_count(text.substr(0, at)), cents);
}

std::optional<std::string> whole_dollars(std::string_view text) {
    std::string_view rest;
    if (ends_with(text, " dollar"))
        rest = strip_suffixes(text, " dollar");
    else if (ends_with(text, " dollars"))
        rest = strip_suffixes(text, " dollars");
    else
        return std::nullopt;
    const auto value = parse_money_number(rest);
    if (!value)
        return std::nullopt;
    return "$" + to_decimal(*value);
}

std::optional<std::string> cents_alone(std::string_view text) {
    if (ends_with(text, " cents"))
        return dollars_and_cents(Int128{0}, words_to_number(strip_suffixes(text, " cents")));
    if (text == "one cent")
        return "$0.01";
    return std::nullopt;
}

// Every amount names dollars or cents, or ends in won, yen or yuan: a quick test for the rest.
bool names_a_currency(std::string_view text) {
    return text.find("dollar") != std::string_view::npos || text.find("cent") != std::string_view::npos ||
           ends_with(text, " won") || ends_with(text, " yen") || ends_with(text, " yuan");
}

} // namespace

std::optional<std::string> parse_decimal_digits(std::string_view text) {
    std::string digits;
    for (const std::string &word : split_words(text)) {
        const auto digit = cardinal::single_digit_char(word);
        if (!digit)
            return std::nullopt;
        digits.push_back(*digit);
    }
    if (digits.empty())
        return std::nullopt;
    return digits;
}

std::optional<Int128> parse_money_number(std::string_view text) {
    const std::vector<std::string> words = split_words(text);
    // A count of hundreds ("twenty five hundred") is below one hundred: "one thousand one hundred" is
    // 1100, never 1001 hundreds.
    if (words.size() >= 2 && words.back() == "hundred") {
        const auto value = words_to_number(join_words(words, 0, words.size() - 1));
        if (value && *value < 100)
            return *value * 100;
    }
    if (words.size() >= 2) {
        const auto digit = cardinal::single_digit_char(words.front());
        const auto rest = words_to_number(join_words(words, 1, words.size()));
        if (digit && *digit != '0' && rest && *rest >= 10 && *rest <= 99) // "o" and "oh" are zeros too
            return (*digit - '0') * 100 + *rest;
    }
    return words_to_number(text);
}

std::optional<std::string> parse(std::string_view text) {
    const std::string typed = trim(text);
    const std::string lower = lower_case(typed);
    if (lower == "one dollars" || !names_a_currency(lower))
        return std::nullopt;
    if (auto won = signed_scaled(lower, "won", "₩"))
        return won;
    if (auto yen = signed_scaled(lower, "yen", "¥"))
        return yen;
    if (auto yuan = yuan_scaled(lower))
        return yuan;
    if (auto dollars = dollars_scaled(typed, lower))
        return dollars;
    const Outcome with_point = dollars_with_point(lower);
    if (with_point.step == Step::answered)
        return with_point.written;
    if (with_point.step == Step::skipped)
        if (auto point = point_only(lower))
            return point;
    const Outcome connected = connected_cents(lower);
    if (connected.step == Step::answered)
        return connected.written;
    if (connected.step == Step::skipped)
        if (auto unconnected = unconnected_cents(lower))
            return unconnected;
    if (auto whole = whole_dollars(lower))
        return whole;
    return cents_alone(lower);
}

} // namespace dictel::itn::en::money
