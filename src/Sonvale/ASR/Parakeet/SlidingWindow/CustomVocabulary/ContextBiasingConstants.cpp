/*
 * Picks rescoring settings by vocabulary size and reads tuning overrides from the process
 * environment. The typed readers share one raw lookup and return none for text that does not parse
 * completely, and the default functions then fall back to their built-in value. A mistyped
 * variable therefore acts like an absent one and raises no error.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace sonvale::ContextBiasingConstants {
namespace {

std::optional<std::string> environmentText(const std::string &name) {
    // The text is copied at once because a later change to the environment may invalidate the
    // pointer getenv returns.
    const char *value = std::getenv(name.c_str());
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

} // namespace

VocabSizeConfig rescorerConfig(std::int64_t vocabSize) {
    constexpr float weight = 4.5F;
    // The larger limit is tested first, and both tests are strict: 101 terms give 0.6, exactly 100
    // give 0.55 and exactly 10 give 0.5.
    if (vocabSize > extraLargeVocabThreshold)
        return {0.6F, weight};
    if (vocabSize > largeVocabThreshold)
        return {0.55F, weight};
    return {0.5F, weight};
}

std::optional<std::int64_t> envInt(const std::string &name) {
    const auto text = environmentText(name);
    if (!text)
        return std::nullopt;
    std::string_view digits = *text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // With one sign already removed, this refuses a lone sign, a second sign, spaces and empty
    // text.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Parsed with its sign so that the most negative value stays in range.
    const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    // A value beyond 64 bits, such as 9223372036854775808, sets the error and yields none instead
    // of a clamped number.
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size())
        return std::nullopt;
    return value;
}

std::optional<float> envFloat(const std::string &name) {
    const auto text = environmentText(name);
    if (!text || text->empty())
        return std::nullopt;
    std::string_view number = *text;
    // from_chars takes no plus sign; a second sign after it is still refused.
    if (number.front() == '+') {
        number.remove_prefix(1);
        if (number.empty() || number.front() == '-' || number.front() == '+')
            return std::nullopt;
    }
    float value = 0.0F;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The end check refuses trailing text: "1.5x" parses as 1.5 but stops before the x, so the
    // result is none.
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return value;
}

std::optional<bool> envBool(const std::string &name) {
    const auto text = environmentText(name);
    if (!text)
        return std::nullopt;
    std::string lowered = *text;
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF, which non-ASCII bytes become where char is signed.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lowered == "1" || lowered == "true" || lowered == "yes" || lowered == "on")
        return true;
    if (lowered == "0" || lowered == "false" || lowered == "no" || lowered == "off")
        return false;
    // Unknown text is none, not false, so a default of true survives a value such as "2".
    return std::nullopt;
}

std::int64_t defaultShortTermCbwTaperPivot() {
    return envInt("SONVA_CBW_TAPER_PIVOT").value_or(1);
}

float defaultShortTermCbwTaperExponent() {
    return envFloat("SONVA_CBW_TAPER_EXP").value_or(2.0F);
}

float defaultSpotterRescueMinSimilarity() {
    return envFloat("SONVA_SPOTTER_MIN_SIM").value_or(0.0F);
}

float defaultSpotterRescueMultiWordMinSimilarity() {
    return envFloat("SONVA_SPOTTER_MIN_SIM_MULTI").value_or(0.0F);
}

bool defaultSpotterRescueEnabled() {
    return envBool("SONVA_SPOTTER_RESCUE").value_or(true);
}

} // namespace sonvale::ContextBiasingConstants
