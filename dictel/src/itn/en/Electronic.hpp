#pragma once

#include <optional>
#include <string>
#include <string_view>

// Spoken e-mail and web addresses written out: "john at example dot com" is "john@example.com",
// "h t t p s colon slash slash example dot org" is "https://example.org". Words copied into the
// address keep their typed letter case; key words match in any case.
namespace dictel::itn::en::electronic {

std::optional<std::string> parse(std::string_view text);

// `parse` for a span of a sentence: only a span that is all address. Words that cannot be part of
// the address ("my email is john at ...": "my", "email", "is") make it no address, so the sentence
// driver keeps them as words and tries the shorter span.
std::optional<std::string> parse_address_span(std::string_view text);

// A spoken domain with its path and port; never rejects: words it cannot read end the address and
// follow it, behind a blank, as typed.
std::string parse_domain_part_with_case(std::string_view text);

} // namespace dictel::itn::en::electronic
