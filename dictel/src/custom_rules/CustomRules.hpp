#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The process-wide store of custom spoken-to-written rules: each maps a spoken text (matched
// without regard to case) to the written text that replaces it. Every function may be called from
// any thread; lookups share the store, changes take it alone.
namespace dictel::custom_rules {

// Adds a rule, or replaces the written text of the rule with the same lower-cased spoken text.
// The spoken text is kept with its blanks, untrimmed.
void add_rule(std::string_view spoken, std::string_view written);

// Removes the rule for the lower-cased spoken text; true when one was removed.
bool remove_rule(std::string_view spoken);

void clear_rules();

std::size_t rule_count();

// The written text of the rule whose spoken text equals the lower-cased, trimmed text.
std::optional<std::string> parse(std::string_view text);

} // namespace dictel::custom_rules
