#pragma once

// References for the grammars' number words: ICU's rule-based spell-out of one locale and rule set, and
// the normalizer itself through the C interface.
#include "dictel/dictel.h"

#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dictel::test {

class SpellOut {
public:
    SpellOut(const char *locale, const char *rule_set)
        : format_(std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale(locale), status_)) {
        if (U_SUCCESS(status_))
            format_->setDefaultRuleSet(icu::UnicodeString::fromUTF8(rule_set), status_);
    }

    bool ready() const { return U_SUCCESS(status_); }

    // The words of `value`, without the soft hyphens that mark where long words may break.
    std::string words(int64_t value) const {
        icu::UnicodeString spelled;
        format_->format(value, spelled);
        std::string out;
        spelled.toUTF8String(out);
        for (std::size_t at; (at = out.find("\u00ad")) != std::string::npos;)
            out.erase(at, 2);
        return out;
    }

private:
    UErrorCode status_ = U_ZERO_ERROR;
    std::unique_ptr<icu::RuleBasedNumberFormat> format_;
};

inline std::string spoken(const std::string &text, const char *language) {
    char *out = nemo_tn_fst(text.c_str(), language);
    std::string words = out ? out : "";
    nemo_free_string(out);
    return words;
}

inline std::string with_blanks_for_hyphens(std::string words) {
    for (char &c : words)
        if (c == '-')
            c = ' ';
    return words;
}

// Every value up to `dense`, then `sampled` seeded values above it up to one million, one million,
// and `large` seeded values of seven to twelve digits.
inline std::vector<int64_t> sampled_values(int64_t dense, int sampled, int large, unsigned seed) {
    std::vector<int64_t> values;
    for (int64_t value = 0; value <= dense; ++value)
        values.push_back(value);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> above(dense + 1, 999'999);
    for (int i = 0; i < sampled; ++i)
        values.push_back(above(random));
    values.push_back(1'000'000);
    std::uniform_int_distribution<int64_t> millions(1'000'000, 999'999'999'999);
    for (int i = 0; i < large; ++i)
        values.push_back(millions(random) / (i % 2 ? 1 : 1000)); // half of them below a thousand millions
    return values;
}

// The words a number alone is spoken as, by each language's conventions: German as ICU's
// "%spellout-numbering" ("eins", "einhunderteins"); French as ICU's "%spellout-cardinal-masculine" with
// its hyphens read as blanks ("vingt et un").
class CardinalReference {
public:
    explicit CardinalReference(std::string_view language)
        : french_(language == "fr"),
          spell_out_(french_ ? "fr" : "de", french_ ? "%spellout-cardinal-masculine" : "%spellout-numbering") {}

    bool ready() const { return spell_out_.ready(); }

    std::string words(int64_t value) const {
        const std::string words = spell_out_.words(value);
        return french_ ? with_blanks_for_hyphens(words) : words;
    }

private:
    bool french_;
    SpellOut spell_out_;
};

// The values whose spoken form differs from the reference, as "value: spoken != expected", at most
// `reported` of them (plus a count line), checked on `threads` threads.
inline std::vector<std::string> cardinal_mismatches(const char *language, const std::vector<int64_t> &values,
                                                    unsigned threads, std::size_t reported = 10) {
    std::mutex mutex;
    std::vector<std::string> mismatches;
    std::size_t count = 0;
    auto check = [&](unsigned part) {
        const CardinalReference reference(language); // ICU formatters are not shared between threads
        for (std::size_t i = part; i < values.size(); i += threads) {
            const std::string expected = reference.words(values[i]);
            const std::string actual = spoken(std::to_string(values[i]), language);
            if (actual == expected)
                continue;
            const std::lock_guard lock(mutex);
            if (++count <= reported)
                mismatches.push_back(std::to_string(values[i]) + ": " + actual + " != " + expected);
        }
    };
    std::vector<std::thread> workers;
    for (unsigned part = 0; part < threads; ++part)
        workers.emplace_back(check, part);
    for (std::thread &worker : workers)
        worker.join();
    if (count > reported)
        mismatches.push_back(std::to_string(count) + " mismatches in all");
    return mismatches;
}

} // namespace dictel::test
