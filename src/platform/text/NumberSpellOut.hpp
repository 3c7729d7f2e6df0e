#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sonvale::platform::text {

// English cardinal words for a whole number by the CLDR spell-out rules of "en_US_POSIX": tens and units
// joined by a hyphen ("twenty-one"), scale words without "and" ("one hundred five"), "minus" in front of
// a negative number, "zero" for 0. None when the platform formatter cannot produce them. Safe to call
// from any thread.
std::optional<std::string> englishSpelledOut(std::int64_t value);

} // namespace sonvale::platform::text
