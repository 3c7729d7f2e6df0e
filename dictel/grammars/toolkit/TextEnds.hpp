#pragma once

// Written for C++17, where std::string has no ends_with.
#include <string>
#include <string_view>

namespace dictel::grammars {

inline bool ends_with(const std::string &text, std::string_view end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace dictel::grammars
