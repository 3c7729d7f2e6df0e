#pragma once

#include <string_view>

namespace sonvale {

// True when UTF-8 text holds nothing to speak: it is empty, or every scalar is white space of any kind
// (spaces of every width, tabs, line and paragraph ends and separators) or shows nothing by itself (zero-
// width space and joiners, word joiner, byte order mark, soft hyphen and the other format and
// default-ignorable characters). Every synthesis engine tests its text with this before any model runs,
// so that each gives its own outcome for a blank text however the blank is written. Text with an invalid
// UTF-8 sequence is not blank: the engines refuse it first (invalidUtf8Location).
bool isBlankText(std::string_view utf8);

} // namespace sonvale
