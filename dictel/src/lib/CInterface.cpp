/*
 * Exports the C entry points that normalize text in one of seven languages. A request runs inside
 * the frame's guard: both arguments are checked, the code picks a normalizer from a fixed table,
 * and its result is copied into a buffer for the caller. A refused argument or result comes back
 * as NULL, so callers must test for it before reading.
 */
#include "dictel/dictel.h"

#include "fst/Normalizers.hpp"
#include "lib/Frame.hpp"

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using Normalizer = std::string (*)(std::string_view);

struct Language {
    std::string_view code;
    Normalizer normalize;
};

// Compared byte for byte in this order; only these exact two-letter codes select a language.
constexpr std::array<Language, 7> languages = {{
    {"en", dictel::fst::en::normalize},
    {"zh", dictel::fst::zh::normalize},
    {"ja", dictel::fst::ja::normalize},
    {"fr", dictel::fst::fr::normalize},
    {"es", dictel::fst::es::normalize},
    {"de", dictel::fst::de::normalize},
    {"hi", dictel::fst::hi::normalize},
}};

Normalizer normalizer_for(std::string_view code) {
    for (const Language &language : languages)
        if (language.code == code)
            return language.normalize;
    return nullptr;
}

} // namespace

extern "C" char *nemo_tn_fst(const char *text, const char *language) noexcept {
    return dictel::frame::guarded([&]() -> char * {
        const auto input = dictel::frame::checked_text(text);
        if (!input)
            return nullptr;
        const auto code = dictel::frame::checked_text(language);
        if (!code)
            return nullptr;
        const Normalizer normalize = normalizer_for(*code);
        if (normalize == nullptr)
            return nullptr;
        return dictel::frame::to_c_string(normalize(*input));
    });
}

// The buffer comes from malloc in `to_c_string`, so it must go to free, not delete; NULL is
// accepted and does nothing.
extern "C" void nemo_free_string(char *text) noexcept {
    std::free(text);
}

extern "C" const char *nemo_version() noexcept {
    static constexpr char version[] = "0.3.0";
    return version;
}
