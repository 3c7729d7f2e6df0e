/*
 * Splits a text at a joiner and has each side read by the parser for its kind. parse tries "mid-",
 * "+", "x" and "-" in that order, and dash_range then picks the kind by testing from the most
 * specific form down to plain numbers. Both sides must be readable for a result.
 */
#include "tn/en/Range.hpp"

#include "tn/en/Cardinal.hpp"
#include "tn/en/Date.hpp"
#include "tn/en/Integers.hpp"
#include "tn/en/Measure.hpp"
#include "tn/en/Money.hpp"
#include "tn/en/Telephone.hpp"
#include "tn/en/Text.hpp"
#include "tn/en/Time.hpp"

#include <array>

namespace dictel::tn::en::range {

namespace {

// The sides are trimmed copies, while whole is a view of the text being split, which must outlive
// this struct.
struct Sides {
    std::string left;
    std::string right;
    std::string_view whole;
};

// The trimmed texts around the first `joiner`; nothing without it or with an empty side.
std::optional<Sides> split_sides(std::string_view t, char joiner) {
    const std::size_t at = t.find(joiner);
    if (at == std::string_view::npos)
        return std::nullopt;
    // Only the first joiner splits, so "-5-10" has an empty left side and gives nothing.
    Sides sides{text::trim(t.substr(0, at)), text::trim(t.substr(at + 1)), t};
    if (sides.left.empty() || sides.right.empty())
        return std::nullopt;
    return sides;
}

std::optional<std::string> joined(const std::optional<std::string> &left, std::string_view joiner,
                                  const std::optional<std::string> &right) {
    if (!left || !right)
        return std::nullopt;
    return *left + std::string(joiner) + *right;
}

constexpr std::array<std::string_view, 5> currency_symbols = {"$", "\u00a3", "\u00a5", "\u20a9", "\u20ac"};

bool begins_with_currency(std::string_view side) {
    for (std::string_view symbol : currency_symbols)
        if (side.starts_with(symbol))
            return true;
    return false;
}

// "1990s", "'90s": digits and "s", with an optional apostrophe in front.
bool is_decade(std::string_view side) {
    if (side.starts_with('\''))
        side.remove_prefix(1);
    // At least one digit must stand before the "s".
    return side.size() >= 2 && side.back() == 's' && text::all_digits(side.substr(0, side.size() - 1));
}

std::optional<std::string> dash_range(const Sides &sides) {
    const std::string &left = sides.left;
    const std::string &right = sides.right;
    if (begins_with_currency(left) && begins_with_currency(right))
        return joined(money::parse(left), " to ", money::parse(right));
    if (auto times = joined(time::parse(left), " to ", time::parse(right)))
        return times;
    if (const auto measure = measure::parse(right))
        return joined(cardinal::parse(left), " to ", measure);
    if (is_decade(left) && is_decade(right))
        return joined(date::parse(left), " to ", date::parse(right));
    // Years are tested before telephone numbers. Four digits on the right are a year too; any
    // other count is a plain number, so "1990-95" ends in "ninety five". Four digits always fit,
    // so the reads can be dereferenced.
    if (left.size() == 4 && text::all_digits(left) && text::all_digits(right)) {
        const std::string from = date::verbalize_year(static_cast<uint32_t>(*read_int64(left)));
        if (right.size() == 4)
            return from + " to " + date::verbalize_year(static_cast<uint32_t>(*read_int64(right)));
        return joined(from, " to ", cardinal::parse(right));
    }
    if (telephone::parse(sides.whole))
        return std::nullopt; // "555-1234" is a telephone number
    return joined(cardinal::parse(left), " - ", cardinal::parse(right));
}

} // namespace

std::optional<std::string> parse(std::string_view input) {
    const std::string t = text::trim(input);
    // Must precede the dash split, which would take "mid" as a left side.
    if (t.starts_with("mid-")) {
        const auto date = date::parse(std::string_view(t).substr(4));
        if (!date)
            return std::nullopt;
        return "mid " + *date;
    }
    // A "+" with text on both sides settles the matter, even when a side is no number.
    if (const auto sides = split_sides(t, '+'))
        return joined(cardinal::parse(sides->left), " plus ", cardinal::parse(sides->right));
    // Unlike "+", a failed "x" falls through, as the letter may belong to a word in a dash range.
    if (const auto sides = split_sides(t, 'x'))
        if (auto product = joined(cardinal::parse(sides->left), " x ", cardinal::parse(sides->right)))
            return product;
    const auto sides = split_sides(t, '-');
    if (!sides)
        return std::nullopt;
    return dash_range(*sides);
}

} // namespace dictel::tn::en::range
