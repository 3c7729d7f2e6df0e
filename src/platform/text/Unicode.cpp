/*
 * Splits, repairs, normalizes, trims, re-encodes and classifies UTF-8 text on top of ICU. Text
 * arrives as a byte view and is either walked scalar by scalar with the U8_ macros or handed to
 * ICU's normalizers and character iterator, after a check that its length fits 32 bits. The
 * splitting functions share one break iterator per thread and point it at their own text first, so
 * nobody may hold on to it while another of them runs. Failing ICU statuses surface as
 * std::runtime_error, oversized text as std::length_error.
 */
#include "platform/text/Unicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <stdexcept>

namespace sonvale::platform::text {
namespace {

// The instance is a singleton owned by ICU, so the returned reference stays valid and must never
// be deleted.
const icu::Normalizer2 &composedForm() {
    // ICU functions do nothing when handed a status that already holds an error, so each status
    // has to start at U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || normalizer == nullptr)
        throw std::runtime_error(std::string("Unicode normalization data unavailable: ") + u_errorName(status));
    return *normalizer;
}

// Making a break iterator loads its rules, so each thread keeps one; an iterator is not thread-safe.
icu::BreakIterator &characterBreaks() {
    // The iterator still holds the text and position of its last use on this thread; callers must
    // set their own text before moving it.
    thread_local std::unique_ptr<icu::BreakIterator> breaks;
    if (!breaks) {
        UErrorCode status = U_ZERO_ERROR;
        // The root locale keeps the boundaries independent of the process locale.
        breaks.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !breaks) {
            // Emptied before throwing, so that the next call on this thread tries again and cannot
            // pick up an iterator whose creation reported an error.
            breaks.reset();
            throw std::runtime_error(std::string("Unicode character boundaries unavailable: ") + u_errorName(status));
        }
    }
    return *breaks;
}

// Empty text counts as ASCII, which lets the callers return their empty result without touching
// ICU. The cast matters where char is signed: byte 0xC3 would otherwise be negative and pass as
// below 0x80.
bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// In ASCII every byte is a character of its own, except that CR LF is one.
std::vector<std::string> asciiCharacters(std::string_view text) {
    std::vector<std::string> result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // substr stops at the end of the text, so a CR in last place yields one byte and does not
        // match. "a\r\nb" gives the lengths 1, 2, 1.
        const size_t length = text.substr(i, 2) == "\r\n" ? 2 : 1;
        result.emplace_back(text.substr(i, length));
        // The loop's own increment accounts for one byte; this adds the second one of a CR LF.
        i += length - 1;
    }
    return result;
}

// The normalizer passed in decides the form, so this serves the decomposing forms as well as the
// composing ones.
std::string composedUtf8(const icu::Normalizer2 &normalizer, const icu::UnicodeString &text) {
    UErrorCode status = U_ZERO_ERROR;
    const auto composed = normalizer.normalize(text, status);
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("Unicode normalization failed: ") + u_errorName(status));
    std::string utf8;
    composed.toUTF8String(utf8);
    return utf8;
}

// ICU indexes text with 32-bit offsets.
int32_t checkedUnicodeLength(std::string_view utf8) {
    // Checked before the cast, since a larger size would turn into a wrong, possibly negative
    // length, and utext_openUTF8 takes -1 to mean NUL-terminated text.
    if (utf8.size() > static_cast<size_t>(INT32_MAX))
        throw std::length_error("text too long for Unicode processing");
    return static_cast<int32_t>(utf8.size());
}

bool isBlankOrLineEnd(char32_t scalar) {
    return isBlank(scalar) || (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 ||
           scalar == 0x2029;
}


// A UTF-8 UText over the caller's bytes, so break positions are byte offsets into them.
class Utf8Text {
public:
    explicit Utf8Text(std::string_view utf8) {
        UErrorCode status = U_ZERO_ERROR;
        // With a null first argument ICU allocates the UText, which the destructor then has to
        // close. The bytes are not copied, so they must outlive this object.
        text_ = utext_openUTF8(nullptr, utf8.data(), checkedUnicodeLength(utf8), &status);
        if (U_FAILURE(status))
            throw std::runtime_error(std::string("Unicode text unavailable: ") + u_errorName(status));
    }
    ~Utf8Text() { utext_close(text_); }
    // A copy would close the same UText a second time.
    Utf8Text(const Utf8Text &) = delete;
    Utf8Text &operator=(const Utf8Text &) = delete;

    // Points the thread's character iterator at this text.
    icu::BreakIterator &pointedBreaks() {
        // The iterator remains pointed at this text until the next setText on the thread, so
        // callers finish their walk before anything else splits text.
        auto &breaks = characterBreaks();
        UErrorCode status = U_ZERO_ERROR;
        breaks.setText(text_, status);
        if (U_FAILURE(status))
            throw std::runtime_error(std::string("Unicode character boundaries unavailable: ") + u_errorName(status));
        return breaks;
    }

private:
    UText *text_ = nullptr;
};

} // namespace

bool isBlank(char32_t scalar) {
    // Tab needs its own test because its general category is Cc, not Zs.
    return scalar == '\t' || u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

// Trims from the front, then from the back down to the new start, so the two ends cannot cross;
// text made up wholly of trimmed scalars gives an empty string. With blanks, " \ta b " ends at
// start 2 and end 5, which leaves "a b".
std::string trimmedScalars(std::string_view utf8, bool (*trims)(char32_t scalar)) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(utf8.data());
    const auto length = checkedUnicodeLength(utf8);
    int32_t start = 0;
    while (start < length) {
        // U8_NEXT moves its offset even past a scalar that has to stay, so it works on a copy and
        // start follows only after the test.
        int32_t next = start;
        UChar32 scalar;
        U8_NEXT(bytes, next, length, scalar);
        // An ill-formed sequence reads as a negative value. It is tested before the cast, which
        // would turn it into a huge unsigned number and pass that to trims.
        if (scalar < 0 || !trims(static_cast<char32_t>(scalar)))
            break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 scalar;
        // Passing start as the lower limit keeps the backward read out of the part already
        // trimmed.
        U8_PREV(bytes, start, previous, scalar);
        if (scalar < 0 || !trims(static_cast<char32_t>(scalar)))
            break;
        end = previous;
    }
    return std::string(utf8.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

std::vector<size_t> characterOffsets(std::string_view utf8) {
    std::vector<size_t> offsets;
    if (isAscii(utf8)) {
        // Steps over a CR LF as one character: "a\r\nb" gives 0, 1, 3.
        for (size_t i = 0; i < utf8.size(); i += utf8.substr(i, 2) == "\r\n" ? 2 : 1)
            offsets.push_back(i);
        return offsets;
    }
    Utf8Text text(utf8);
    auto &breaks = text.pointedBreaks();
    // Each boundary is stored only once a further one is known to follow, so the end of the text
    // is not listed. A two-byte "é" followed by "!" gives 0 and 2.
    for (int32_t start = breaks.first(), end = breaks.next(); end != icu::BreakIterator::DONE;
         start = end, end = breaks.next())
        offsets.push_back(static_cast<size_t>(start));
    return offsets;
}

std::string_view lastCharacter(std::string_view utf8) {
    if (utf8.empty())
        return utf8;
    Utf8Text text(utf8);
    auto &breaks = text.pointedBreaks();
    // Working from the end takes a single step back, however long the text is. The result is a
    // view into the caller's bytes.
    breaks.last();
    const auto start = breaks.previous();
    return utf8.substr(start == icu::BreakIterator::DONE ? 0 : static_cast<size_t>(start));
}

std::string canonicallyComposed(std::string_view utf8) {
    // ASCII is already in composed form, so it is copied without a trip through UTF-16.
    if (isAscii(utf8))
        return std::string(utf8);
    return composedUtf8(composedForm(),
                        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), checkedUnicodeLength(utf8))));
}

bool isWhitespace(std::string_view character) {
    if (character.empty())
        return false;
    const auto *bytes = reinterpret_cast<const uint8_t *>(character.data());
    int32_t offset = 0;
    UChar32 scalar;
    U8_NEXT(bytes, offset, checkedUnicodeLength(character), scalar);
    // Ill-formed first bytes leave a negative scalar and count as no whitespace.
    return scalar >= 0 && u_isUWhiteSpace(scalar);
}

std::string trimmedBlanks(std::string_view utf8) {
    return trimmedScalars(utf8, isBlank);
}

std::string trimmedBlanksAndLineEnds(std::string_view utf8) {
    return trimmedScalars(utf8, isBlankOrLineEnd);
}

// Boundaries are found in the text as written, and each slice is composed afterwards. "e", U+0301,
// "x" has the UTF-16 boundaries 0, 2, 3 and gives "é" and "x".
std::vector<std::string> characters(std::string_view utf8) {
    if (isAscii(utf8))
        return asciiCharacters(utf8);
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), checkedUnicodeLength(utf8)));
    const auto &normalizer = composedForm();
    auto &breaks = characterBreaks();
    // The iterator refers to this string without owning it, so the string has to live until the
    // loop is done.
    breaks.setText(text);

    std::vector<std::string> result;
    int32_t start = breaks.first();
    for (int32_t end = breaks.next(); end != icu::BreakIterator::DONE; start = end, end = breaks.next())
        result.push_back(composedUtf8(normalizer, text.tempSubStringBetween(start, end)));
    return result;
}

std::vector<std::string_view> characterViews(std::string_view utf8) {
    std::vector<std::string_view> result;
    if (isAscii(utf8)) {
        for (size_t i = 0; i < utf8.size(); ++i) {
            const size_t length = utf8.substr(i, 2) == "\r\n" ? 2 : 1;
            result.push_back(utf8.substr(i, length));
            i += length - 1;
        }
        return result;
    }
    UErrorCode status = U_ZERO_ERROR;
    // Owning the UText here closes it on the throwing paths below too.
    std::unique_ptr<UText, decltype(&utext_close)> text(
        utext_openUTF8(nullptr, utf8.data(), checkedUnicodeLength(utf8), &status), &utext_close);
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("Unicode text unavailable: ") + u_errorName(status));
    auto &breaks = characterBreaks();
    breaks.setText(text.get(), status);
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("Unicode character boundaries unavailable: ") + u_errorName(status));
    // Each view starts where the one before ended, so the views leave no gap and do not overlap.
    int32_t start = breaks.first();
    for (int32_t end = breaks.next(); end != icu::BreakIterator::DONE; start = end, end = breaks.next())
        result.push_back(utf8.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
    return result;
}

std::u32string unicodeScalars(std::string_view utf8) {
    std::u32string scalars;
    // A scalar takes at least one byte, so the byte count is an upper bound and the string does
    // not grow again.
    scalars.reserve(utf8.size());
    const auto *bytes = reinterpret_cast<const uint8_t *>(utf8.data());
    const auto length = checkedUnicodeLength(utf8);
    for (int32_t offset = 0; offset < length;) {
        UChar32 scalar;
        U8_NEXT_OR_FFFD(bytes, offset, length, scalar);
        scalars.push_back(static_cast<char32_t>(scalar));
    }
    return scalars;
}

std::string repairedUtf8(std::string_view bytes) {
    if (isValidUtf8(bytes))
        return std::string(bytes);
    std::string repaired;
    // The conversion to UTF-16 puts U+FFFD in place of ill-formed sequences; converting back then
    // yields well-formed bytes.
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), checkedUnicodeLength(bytes))).toUTF8String(repaired);
    return repaired;
}

bool isValidUtf8(std::string_view bytes) {
    return !firstUtf8Fault(bytes);
}

std::optional<Utf8Fault> firstUtf8Fault(std::string_view bytes) {
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
    const auto length = checkedUnicodeLength(bytes);
    for (int32_t offset = 0; offset < length;) {
        const int32_t start = offset;
        UChar32 scalar;
        U8_NEXT(data, offset, length, scalar);
        // U8_NEXT has already moved offset past the ill-formed part, so the difference is its
        // length. For "a", 0xE2, 0x82, "b" the fault starts at 1 and spans 2 bytes.
        if (scalar < 0)
            return Utf8Fault{static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)};
    }
    return std::nullopt;
}

// Splits like characters() but leaves each slice uncomposed: "e" with U+0301 stays two scalars in
// one string.
std::vector<std::string> charactersAsWritten(std::string_view utf8) {
    if (isAscii(utf8))
        return asciiCharacters(utf8);
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), checkedUnicodeLength(utf8)));
    auto &breaks = characterBreaks();
    breaks.setText(text);

    std::vector<std::string> result;
    int32_t start = breaks.first();
    for (int32_t end = breaks.next(); end != icu::BreakIterator::DONE; start = end, end = breaks.next()) {
        // toUTF8String appends, so each character needs a fresh string.
        std::string cluster;
        text.tempSubStringBetween(start, end).toUTF8String(cluster);
        result.push_back(std::move(cluster));
    }
    return result;
}

std::vector<std::string> scalarsAsWritten(std::string_view utf8) {
    std::vector<std::string> result;
    result.reserve(utf8.size());
    const auto *bytes = reinterpret_cast<const uint8_t *>(utf8.data());
    const auto length = checkedUnicodeLength(utf8);
    for (int32_t offset = 0; offset < length;) {
        const int32_t start = offset;
        UChar32 scalar;
        U8_NEXT(bytes, offset, length, scalar);
        if (scalar < 0)
            result.emplace_back("\uFFFD");
        else
            result.emplace_back(utf8.substr(static_cast<size_t>(start), static_cast<size_t>(offset - start)));
    }
    return result;
}

} // namespace sonvale::platform::text

namespace sonvale::platform::text {
namespace {

// Takes ICU's getter as a function pointer, so the decomposed and compatibility forms share one
// path for errors and repair.
std::string normalizedUtf8(const icu::Normalizer2 *(*instance)(UErrorCode &), std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *normalizer = instance(status);
    if (U_FAILURE(status) || normalizer == nullptr)
        throw std::runtime_error(std::string("Unicode normalization data unavailable: ") + u_errorName(status));
    // Held in a local because the StringPiece below only points at these bytes.
    const std::string repaired = repairedUtf8(utf8);
    return composedUtf8(*normalizer,
                        icu::UnicodeString::fromUTF8(icu::StringPiece(repaired.data(), checkedUnicodeLength(repaired))));
}

icu::UnicodeString unicodeOf(std::string_view utf8) {
    const std::string repaired = repairedUtf8(utf8);
    return icu::UnicodeString::fromUTF8(icu::StringPiece(repaired.data(), checkedUnicodeLength(repaired)));
}

std::string utf8OfUnicode(const icu::UnicodeString &text) {
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

std::optional<UChar32> firstScalarOf(std::string_view character) {
    // No scalar takes more than four UTF-8 bytes, so four are enough. The cut may split a later
    // scalar and turn it into U+FFFD, but only the front one is read.
    const std::u32string scalars = unicodeScalars(character.substr(0, std::min<std::size_t>(character.size(), 4)));
    if (scalars.empty())
        return std::nullopt;
    return static_cast<UChar32>(scalars.front());
}

} // namespace

std::string canonicallyDecomposed(std::string_view utf8) {
    return normalizedUtf8(&icu::Normalizer2::getNFDInstance, utf8);
}

std::string compatibilityComposed(std::string_view utf8) {
    return normalizedUtf8(&icu::Normalizer2::getNFKCInstance, utf8);
}

std::string compatibilityDecomposed(std::string_view utf8) {
    return normalizedUtf8(&icu::Normalizer2::getNFKDInstance, utf8);
}

std::string lowercased(std::string_view utf8) {
    icu::UnicodeString text = unicodeOf(utf8);
    // toLower changes the string in place, hence the local copy. Under the root locale "I" becomes
    // "i" even where the process runs with Turkish settings.
    return utf8OfUnicode(text.toLower(icu::Locale::getRoot()));
}

std::string uppercased(std::string_view utf8) {
    icu::UnicodeString text = unicodeOf(utf8);
    return utf8OfUnicode(text.toUpper(icu::Locale::getRoot()));
}

// Empty text has no first scalar and gives false; so do ill-formed first bytes, since the U+FFFD
// they become is not alphabetic.
bool isLetterCharacter(std::string_view character) {
    const auto scalar = firstScalarOf(character);
    return scalar && u_hasBinaryProperty(*scalar, UCHAR_ALPHABETIC);
}

// Does not exclude isLetterCharacter: "Ⅻ" is alphabetic and has a numeric type, so both return
// true.
bool isNumberCharacter(std::string_view character) {
    const auto scalar = firstScalarOf(character);
    return scalar && u_getIntPropertyValue(*scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isInLetterSet(char32_t scalar) {
    // The macro turns the category into a single bit, so one AND tests several categories. "Ⅻ" is
    // a letter number (Nl) and fails here although it is alphabetic.
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

bool isDecimalDigit(char32_t scalar) {
    return u_charType(static_cast<UChar32>(scalar)) == U_DECIMAL_DIGIT_NUMBER;
}

bool isWhiteSpace(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE);
}

bool isControlScalar(char32_t scalar) {
    return u_charType(static_cast<UChar32>(scalar)) == U_CONTROL_CHAR;
}

bool isControlOrFormatScalar(char32_t scalar) {
    const auto type = u_charType(static_cast<UChar32>(scalar));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool isInvisibleScalar(char32_t scalar) {
    const auto value = static_cast<UChar32>(scalar);
    // Both tests are needed: the variation selector U+FE0F is a nonspacing mark, which only the
    // second one catches.
    return u_charType(value) == U_FORMAT_CHAR || u_hasBinaryProperty(value, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

std::string utf8FromScalars(std::u32string_view scalars) {
    icu::UnicodeString text;
    // Surrogates are replaced one by one before they reach the UTF-16 string, where 0xD83D
    // followed by 0xDE00 would otherwise join into U+1F600.
    for (const char32_t scalar : scalars)
        text.append(scalar <= 0x10FFFF && !U_IS_SURROGATE(scalar) ? static_cast<UChar32>(scalar)
                                                                  : static_cast<UChar32>(0xFFFD));
    return utf8OfUnicode(text);
}

std::string utf8FromScalar(char32_t scalar) {
    // Replaced ahead of the range tests, so a bad value takes the three-byte branch as U+FFFD.
    if (scalar > 0x10FFFF || U_IS_SURROGATE(scalar))
        scalar = 0xFFFD;
    std::string out;
    if (scalar < 0x80) {
        out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        out += static_cast<char>(0xC0 | (scalar >> 6));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        // The lead byte carries the top bits and each later byte six more: U+20AC gives 0xE2,
        // 0x82, 0xAC.
        out += static_cast<char>(0xE0 | (scalar >> 12));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (scalar >> 18));
        out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    }
    return out;
}

std::string foldedWithoutDiacritics(std::string_view utf8) {
    icu::UnicodeString kept;
    // Decomposing first is what makes an accent removable: "é" becomes "e" and U+0301, and the
    // mark is dropped. Spacing marks (Mc) are kept.
    for (const char32_t scalar : unicodeScalars(canonicallyDecomposed(utf8)))
        if (u_charType(static_cast<UChar32>(scalar)) != U_NON_SPACING_MARK)
            kept.append(static_cast<UChar32>(scalar));
    // Composing again rejoins what the decomposition split but the filter kept, such as Hangul
    // syllables.
    return canonicallyComposed(utf8OfUnicode(kept));
}

// Goes by property, not by category: "^" is a diacritic here, yet foldedWithoutDiacritics keeps
// it.
bool isDiacritic(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_DIACRITIC);
}

std::optional<double> numericValue(char32_t scalar) {
    const double value = u_getNumericValue(static_cast<UChar32>(scalar));
    // ICU returns this exact constant for "no value", so comparing doubles with == is right, and a
    // real 0 stays distinct from none.
    if (value == U_NO_NUMERIC_VALUE)
        return std::nullopt;
    return value;
}

bool isWordScalar(char32_t scalar) noexcept {
    const auto c = static_cast<UChar32>(scalar);
    // The two joiners are format characters (Cf), which the category mask below would miss.
    if (scalar == 0x200C || scalar == 0x200D || u_hasBinaryProperty(c, UCHAR_ALPHABETIC))
        return true;
    const auto categories = U_GET_GC_MASK(c);
    // "_" passes as connector punctuation; "½" does not pass, because of the number categories
    // only Nd is included.
    return (categories & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

bool isLowercaseLetter(char32_t scalar) noexcept {
    // Narrower than the Unicode Lowercase property: "ª" has that property but is category Lo, so
    // it gives false.
    return u_charType(static_cast<UChar32>(scalar)) == U_LOWERCASE_LETTER;
}

} // namespace sonvale::platform::text
