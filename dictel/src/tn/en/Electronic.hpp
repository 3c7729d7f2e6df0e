#pragma once

#include <optional>
#include <string>
#include <string_view>

// E-mail addresses, URLs, "www." addresses, bare domain names, dotted IPv4 addresses and slash-joined
// words, spoken as lower-case words with some labels in capitals (protocols, brands, country codes,
// known file extensions). Digits are always read one by one.
//
// `rich_case` (e-mail, protocol and "www." addresses) splits labels into known words and writes brands
// and unlisted top-level labels in capitals; `is_tld` marks the last label of a host name.
namespace dictel::tn::en::electronic {

std::optional<std::string> parse(std::string_view text);

std::optional<std::string> parse_slash_words(std::string_view text);
std::optional<std::string> parse_ipv4(std::string_view text);
std::optional<std::string> parse_email(std::string_view text);
bool is_bare_domain(std::string_view text);

std::string render_domain_path(std::string_view text, bool rich_case);
std::string render_remainder(std::string_view text, bool rich_case);
std::string render_label(std::string_view label, bool rich_case, bool is_tld);
std::string case_word(std::string_view word, bool rich_case, bool is_tld);

// The word of an ASCII digit; empty for any other character.
std::string_view digit_word(char c);

} // namespace dictel::tn::en::electronic
