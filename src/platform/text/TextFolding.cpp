/*
 * Lower-cases text and folds it to its compatibility form with ICU. Both functions convert UTF-8
 * to UTF-16, transform it and convert back; input longer than ICU's 32-bit lengths allow throws
 * std::length_error.
 */
#include "platform/text/TextFolding.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <climits>
#include <stdexcept>

namespace sonvale::platform::text {
namespace {

icu::UnicodeString toUnicode(std::string_view utf8) {
    if (utf8.size() > static_cast<std::size_t>(INT32_MAX))
        throw std::length_error("text too long for Unicode processing");
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString &text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

} // namespace

std::string lowercased(std::string_view utf8) {
    icu::UnicodeString text = toUnicode(utf8);
    // The root locale keeps the result independent of the user's language: "I" becomes "i" even
    // where Turkish rules would give a dotless letter.
    text.toLower(icu::Locale::getRoot());
    return toUtf8(text);
}

std::string compatibilityComposed(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it must not be deleted. Failure to load its data throws,
    // since unfolded text could pass for folded text.
    const icu::Normalizer2 *normalizer = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr)
        throw std::runtime_error(std::string("Unicode normalization data unavailable: ") + u_errorName(status));
    const icu::UnicodeString composed = normalizer->normalize(toUnicode(utf8), status);
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("Unicode normalization failed: ") + u_errorName(status));
    return toUtf8(composed);
}

} // namespace sonvale::platform::text
