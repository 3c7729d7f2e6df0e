/*
 * Turns sets of code points into acceptors that read one character as its UTF-8 bytes. A pattern
 * is resolved by ICU into ranges; the ranges are clamped, cut around the surrogates, split by
 * encoded length, and split again until each part is a chain with one independent byte range per
 * position. The chains of a class share one start and one final state, and the union goes through
 * optimize at the end.
 */
#include "CharClasses.hpp"

#include "Builders.hpp"

#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <array>
#include <stdexcept>
#include <string>

namespace dictel::grammars {

namespace {

constexpr std::array<char32_t, 4> kLastOfLength = {0x7F, 0x7FF, 0xFFFF, 0x10FFFF};

// The code point must not exceed 0x10FFFF, or the loop would run past the table; characters clamps
// its ranges before they get here.
int utf8_length(char32_t code_point) {
    int length = 1;
    while (code_point > kLastOfLength[static_cast<std::size_t>(length - 1)])
        ++length;
    return length;
}

std::array<Label, 4> utf8_bytes(char32_t c, int length) {
    switch (length) {
    case 1:
        return {Label(c), 0, 0, 0};
    case 2:
        return {Label(0xC0 | (c >> 6)), Label(0x80 | (c & 0x3F)), 0, 0};
    case 3:
        return {Label(0xE0 | (c >> 12)), Label(0x80 | ((c >> 6) & 0x3F)), Label(0x80 | (c & 0x3F)), 0};
    default:
        return {Label(0xF0 | (c >> 18)), Label(0x80 | ((c >> 12) & 0x3F)), Label(0x80 | ((c >> 6) & 0x3F)),
                Label(0x80 | (c & 0x3F))};
    }
}

// One chain of byte ranges, each position reading any byte from the low to the high sequence.
void add_byte_ranges(Fst &fst, char32_t low, char32_t high, int length) {
    const auto from = utf8_bytes(low, length);
    const auto to = utf8_bytes(high, length);
    StateId state = fst.Start();
    for (int i = 0; i < length; ++i) {
        // The last byte leads to state 1, the final state that characters adds right after the
        // start state. U+0100..U+013F becomes C4, then any of 80..BF.
        const StateId next = i + 1 == length ? 1 : fst.AddState();
        for (Label byte = from[static_cast<std::size_t>(i)]; byte <= to[static_cast<std::size_t>(i)]; ++byte)
            fst.AddArc(state, Arc(byte, byte, Weight::One(), next));
        state = next;
    }
}

// Splits a range of characters of one UTF-8 length until every part is a product of byte ranges:
// code points that share all but their last k continuation bytes must cover those bytes entirely.
void add_same_length(Fst &fst, char32_t low, char32_t high, int length) {
    for (int k = 1; k < length; ++k) {
        const char32_t tail = (char32_t(1) << (6 * k)) - 1;
        if ((low & ~tail) == (high & ~tail))
            continue;
        // A partly covered block at the low end is cut off first, then one at the high end.
        // U+00E9..U+0142 gives E9..FF, 100..13F and 140..142, that is C3 A9..BF, C4 80..BF and C5
        // 80..82; a single chain C3..C5, A9..82 would be wrong.
        if ((low & tail) != 0) {
            add_same_length(fst, low, low | tail, length);
            add_same_length(fst, (low | tail) + 1, high, length);
            return;
        }
        if ((high & tail) != tail) {
            add_same_length(fst, low, (high & ~tail) - 1, length);
            add_same_length(fst, high & ~tail, high, length);
            return;
        }
    }
    add_byte_ranges(fst, low, high, length);
}

void add_range(Fst &fst, char32_t low, char32_t high) {
    while (low <= high) {
        const int length = utf8_length(low);
        const char32_t end = std::min(high, kLastOfLength[static_cast<std::size_t>(length - 1)]);
        add_same_length(fst, low, end, length);
        low = end + 1;
    }
}

} // namespace

Fst characters(const std::vector<CodePointRange> &ranges) {
    Fst fst;
    fst.SetStart(fst.AddState());
    fst.SetFinal(fst.AddState(), Weight::One());
    for (auto [low, high] : ranges) {
        // Label 0 is epsilon, so a NUL byte could not be told from reading nothing.
        low = std::max<char32_t>(low, 1);
        high = std::min<char32_t>(high, 0x10FFFF);
        // Surrogates have no UTF-8 form: 1..10FFFF is added as 1..D7FF and E000..10FFFF. A range
        // wholly inside the gap adds nothing.
        if (low <= std::min<char32_t>(high, 0xD7FF))
            add_range(fst, low, std::min<char32_t>(high, 0xD7FF));
        if (std::max<char32_t>(low, 0xE000) <= high)
            add_range(fst, std::max<char32_t>(low, 0xE000), high);
    }
    return optimize(fst);
}

Fst characters(std::string_view unicode_set_pattern) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeSet set(icu::UnicodeString::fromUTF8(unicode_set_pattern), status);
    if (U_FAILURE(status))
        throw std::invalid_argument("not a Unicode set: " + std::string(unicode_set_pattern));
    std::vector<CodePointRange> ranges;
    for (int32_t i = 0; i < set.getRangeCount(); ++i)
        ranges.emplace_back(char32_t(set.getRangeStart(i)), char32_t(set.getRangeEnd(i)));
    return characters(ranges);
}

Fst digit() {
    return characters({{U'0', U'9'}});
}

Fst ascii_letter() {
    return characters({{U'a', U'z'}, {U'A', U'Z'}});
}

Fst letter() {
    return characters("[:L:]");
}

Fst punctuation() {
    return characters("[:P:]");
}

Fst blank() {
    return characters("[:White_Space:]");
}

Fst any_character() {
    return characters({{1, 0x10FFFF}});
}

} // namespace dictel::grammars
