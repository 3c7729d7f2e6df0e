#pragma once

#include <array>
#include <filesystem>
#include <string>

namespace dictel::grammars {

using WordsBelowThousand = std::array<std::string, 1000>;

// The words of 0..999 from a spell-out table ("number<TAB>words"); rows outside that range are
// ignored. Fails naming the file when a value has no words.
WordsBelowThousand words_below_thousand(const std::filesystem::path &path);

} // namespace dictel::grammars
