#pragma once

// Hindi readings of numbers against ICU's Hindi spell-out rules, shared by the sampled check and the
// full sweep. ICU's cardinals are taken as they are; its feminine ordinals end in "वी", which written
// Hindi and the grammars end in "वीं".
#include "dictel/grammars/SpellOut.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace dictel::test::hindi {

inline std::string spoken(const std::string &text) {
    return test::spoken(text, "hi");
}

inline std::string devanagari_digits(const std::string &ascii) {
    std::string out;
    for (char c : ascii) {
        if (c >= '0' && c <= '9') {
            out += "\xE0\xA5";
            out += static_cast<char>(0xA6 + (c - '0'));
        } else {
            out += c;
        }
    }
    return out;
}

// "1234567" as "12,34,567" (Indian) or "1,234,567" (Western).
inline std::string grouped(int64_t value, bool indian) {
    std::string digits = std::to_string(value);
    std::string out;
    int since_comma = 0;
    int group = 3;
    for (std::size_t i = digits.size(); i > 0; --i) {
        if (since_comma == group) {
            out.insert(out.begin(), ',');
            since_comma = 0;
            group = indian ? 2 : 3;
        }
        out.insert(out.begin(), digits[i - 1]);
        ++since_comma;
    }
    return out;
}

inline std::string feminine_ordinal(std::string icu_words) {
    const std::string short_ending = "\u0935\u0940";
    if (icu_words.size() >= short_ending.size() &&
        icu_words.compare(icu_words.size() - short_ending.size(), short_ending.size(), short_ending) == 0)
        icu_words += "\u0902";
    return icu_words;
}

// Each way a value may be written: plainly, and unless `plain_only` in Devanagari digits and, from a
// thousand on, with Indian grouping and with Western grouping in Devanagari digits.
inline std::vector<std::string> written_forms(int64_t value, bool plain_only) {
    std::vector<std::string> forms{std::to_string(value)};
    if (!plain_only) {
        forms.push_back(devanagari_digits(forms[0]));
        if (value >= 1000) {
            forms.push_back(grouped(value, true));
            forms.push_back(devanagari_digits(grouped(value, false)));
        }
    }
    return forms;
}

// The values whose reading differs from ICU's cardinal words, as "written: read != expected" lines,
// at most `limit` of them.
inline std::vector<std::string> cardinal_differences(const std::vector<int64_t> &values, bool plain_only,
                                                     std::size_t limit = 10) {
    const SpellOut cardinal("hi", "%spellout-cardinal");
    if (!cardinal.ready())
        return {"ICU has no Hindi cardinal rules"};
    std::vector<std::string> differences;
    for (int64_t value : values) {
        const std::string expected = cardinal.words(value);
        for (const std::string &written : written_forms(value, plain_only)) {
            const std::string read = spoken(written);
            if (read != expected && differences.size() < limit)
                differences.push_back(written + ": " + read + " != " + expected);
        }
    }
    return differences;
}

} // namespace dictel::test::hindi
