/*
 * Puts the normalizers and the custom rules behind noexcept C functions. Each function runs its
 * body inside frame::guarded; those that take strings pass them through checked_text first and
 * stop with NULL, 0 or no change when it yields nothing. Text results leave through to_c_string.
 * The functions with a single text argument share text_function; the one with options turns its C
 * integers into SentenceOptions itself.
 */
#include "dictel/dictel.h"

#include "custom_rules/CustomRules.hpp"
#include "itn/Normalize.hpp"
#include "lib/Frame.hpp"
#include "tn/Normalize.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t default_maximum_span = 16;

using TextWork = std::string (*)(std::string_view);

// A text function of the interface: checked argument, the work, the result handed over (or NULL).
char *text_function(const char *text, TextWork work) noexcept {
    // The return type is spelled out because the early `return nullptr` would otherwise be deduced
    // as std::nullptr_t and clash with the other return.
    return dictel::frame::guarded([&]() -> char * {
        const auto input = dictel::frame::checked_text(text);
        if (!input)
            return nullptr;
        return dictel::frame::to_c_string(work(*input));
    });
}

// Fixes the span and both flags so that the call fits TextWork, a plain function pointer that can
// carry no options.
std::string sentence_with_defaults(std::string_view text) {
    return dictel::itn::normalize_sentence_inner(text, {default_maximum_span, false, false});
}

std::string tn_sentence_with_defaults(std::string_view text) {
    return dictel::tn::tn_normalize_sentence_with_max_span(text, default_maximum_span);
}

} // namespace

extern "C" char *nemo_normalize(const char *text) noexcept {
    return text_function(text, dictel::itn::normalize_inner);
}

extern "C" char *nemo_normalize_sentence(const char *text) noexcept {
    return text_function(text, sentence_with_defaults);
}

extern "C" char *nemo_normalize_sentence_with_options(const char *text, int32_t aviation, uint32_t max_span,
                                                      int32_t guard) noexcept {
    return dictel::frame::guarded([&]() -> char * {
        const auto input = dictel::frame::checked_text(text);
        if (!input)
            return nullptr;
        // A max_span of 0 selects the default, so (text, 0, 0, 0) reads with 16, false, false,
        // just as nemo_normalize_sentence does. A nonzero flag, negative ones included, counts as
        // true.
        const dictel::itn::SentenceOptions options{max_span == 0 ? default_maximum_span : max_span, aviation != 0,
                                                   guard != 0};
        return dictel::frame::to_c_string(dictel::itn::normalize_sentence_inner(*input, options));
    });
}

extern "C" char *nemo_tn_normalize(const char *text) noexcept {
    return text_function(text, dictel::tn::tn_normalize);
}

extern "C" char *nemo_tn_normalize_sentence(const char *text) noexcept {
    return text_function(text, tn_sentence_with_defaults);
}

extern "C" void nemo_add_rule(const char *spoken, const char *written) noexcept {
    dictel::frame::guarded([&] {
        const auto key = dictel::frame::checked_text(spoken);
        const auto value = dictel::frame::checked_text(written);
        // Both strings must pass the check; a refused pair leaves the rules as they were, and the
        // void return gives the caller no sign of it.
        if (key && value)
            dictel::custom_rules::add_rule(*key, *value);
    });
}

extern "C" int32_t nemo_remove_rule(const char *spoken) noexcept {
    return dictel::frame::guarded([&]() -> int32_t {
        const auto key = dictel::frame::checked_text(spoken);
        // The check short-circuits, so 0 stands both for a refused text and for a remove_rule that
        // returned false.
        return key && dictel::custom_rules::remove_rule(*key) ? 1 : 0;
    });
}

extern "C" void nemo_clear_rules() noexcept {
    dictel::frame::guarded([] { dictel::custom_rules::clear_rules(); });
}

extern "C" uint32_t nemo_rule_count() noexcept {
    return dictel::frame::guarded([]() -> uint32_t {
        const std::size_t count = dictel::custom_rules::rule_count();
        // Clamped before narrowing: with a 64-bit size_t, a count of 4294967296 would otherwise
        // come out as 0.
        return static_cast<uint32_t>(std::min<std::size_t>(count, std::numeric_limits<uint32_t>::max()));
    });
}
