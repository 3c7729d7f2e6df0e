#pragma once

// ICU's rule-based spell-out of one locale and rule set, the reference the grammars' number words are
// checked against. Link ICU::i18n.
#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <string>

namespace dictel::test {

class IcuSpellOut {
public:
    IcuSpellOut(const char *locale, const char *rule_set)
        : format_(std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale(locale), status_)) {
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

} // namespace dictel::test
