/*
 * Reads integers out of JSON values and tidies the first character and the white space of a text.
 * The functions are independent of one another and keep no state.
 */
#include "Sonvale/TTS/Chatterbox/Tokenizer/ChatterboxTextShaping.hpp"

#include "platform/text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace sonvale::ChatterboxTextShaping {

namespace text = platform::text;
using nlohmann::json;

std::optional<std::int64_t> integerValue(const json &value) {
    // is_number_integer() is also true for unsigned values, which are left to the next branch
    // because they can exceed INT64_MAX.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The bound stays just below 2^63, since casting a double beyond the int64 range is
        // undefined. 5.0 gives 5, while 5.5 and 1e30 give none.
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.2e18)
            return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

std::string capitalisedFirstCharacter(std::string_view input) {
    const auto characters = text::charactersAsWritten(input);
    if (characters.empty())
        return {};
    const auto scalars = text::unicodeScalars(characters.front());
    if (scalars.empty() || !text::isLowercaseLetter(scalars.front()))
        return std::string(input);
    return text::uppercased(characters.front()) + std::string(input.substr(characters.front().size()));
}

std::string collapsedWhiteSpace(std::string_view input) {
    std::string result;
    std::string piece;
    const auto flush = [&] {
        // Leading, trailing and repeated white space all arrive here with nothing collected, so
        // they add no space: "  a   b " gives "a b".
        if (piece.empty())
            return;
        result += (result.empty() ? "" : " ") + piece;
        piece.clear();
    };
    for (const auto &character : text::charactersAsWritten(input)) {
        if (text::isWhitespace(character))
            flush();
        else
            piece += character;
    }
    flush();
    return result;
}

} // namespace sonvale::ChatterboxTextShaping
