#pragma once

// What the Spanish tests compare the grammars with: ICU's Spanish spell-out rules, the standalone
// form of a number, and the normalizer's answer for one text.
#include "dictel/dictel.h"

#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <string>

namespace dictel::test {

class SpellOut {
public:
    explicit SpellOut(const char *rule_set)
        : format_(std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale("es"), status_)) {
        if (U_SUCCESS(status_))
            format_->setDefaultRuleSet(icu::UnicodeString::fromUTF8(rule_set), status_);
    }

    bool ready() const { return U_SUCCESS(status_); }

    std::string words(int64_t value) const {
        icu::UnicodeString spelled;
        format_->format(value, spelled);
        std::string out;
        spelled.toUTF8String(out);
        // The rules mark where long words may break with soft hyphens; they are not spoken.
        for (std::size_t at; (at = out.find("\u00ad")) != std::string::npos;)
            out.erase(at, 2);
        return out;
    }

private:
    UErrorCode status_ = U_ZERO_ERROR;
    std::unique_ptr<icu::RuleBasedNumberFormat> format_;
};

inline bool ends_with(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// ICU's masculine rules give the form used before a noun ("veintiún"); a number spoken alone ends in
// "uno".
inline std::string standalone(std::string words) {
    if (ends_with(words, "veintiún"))
        return words.substr(0, words.size() - std::string("veintiún").size()) + "veintiuno";
    if (words == "un" || ends_with(words, " un"))
        return words + "o";
    return words;
}

inline std::string spoken_spanish(const std::string &text) {
    char *out = nemo_tn_fst(text.c_str(), "es");
    std::string words = out ? out : "";
    nemo_free_string(out);
    return words;
}

} // namespace dictel::test
