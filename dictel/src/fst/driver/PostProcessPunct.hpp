#pragma once

#include <string>
#include <string_view>

namespace dictel::fst::driver {

// Makes the spacing around ASCII punctuation in `normalized` follow `input`: "(a)" stays "(a)" even
// when the grammars wrote "( a )", and "Hello , world" keeps its blank before the comma.
std::string post_process_punct(std::string_view input, std::string_view normalized);

} // namespace dictel::fst::driver
