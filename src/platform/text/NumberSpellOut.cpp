/*
 * Spells whole numbers in English with ICU's rule-based formatter. Each thread builds its
 * formatter on first use and keeps it until the thread ends; a failure to build it or to format a
 * number comes back as an empty optional, not as an exception.
 */
#include "platform/text/NumberSpellOut.hpp"

#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <memory>

namespace sonvale::platform::text {
namespace {

std::unique_ptr<icu::RuleBasedNumberFormat> makeFormatter() {
    UErrorCode status = U_ZERO_ERROR;
    auto formatter =
        std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status))
        return nullptr;
    formatter->setMaximumFractionDigits(0);
    formatter->setRoundingMode(icu::NumberFormat::kRoundDown);
    return formatter;
}

// ICU does not promise that one formatter may format on several threads at once, so each thread has
// its own.
const icu::RuleBasedNumberFormat *threadFormatter() {
    // A failed build is kept as null and not retried, so later calls on the same thread also
    // return nothing.
    thread_local const std::unique_ptr<icu::RuleBasedNumberFormat> formatter = makeFormatter();
    return formatter.get();
}

} // namespace

std::optional<std::string> englishSpelledOut(std::int64_t value) {
    const icu::RuleBasedNumberFormat *formatter = threadFormatter();
    if (formatter == nullptr)
        return std::nullopt;
    icu::UnicodeString words;
    formatter->format(static_cast<int64_t>(value), words);
    if (words.isBogus() || words.isEmpty())
        return std::nullopt;
    std::string utf8;
    words.toUTF8String(utf8);
    return utf8;
}

} // namespace sonvale::platform::text
