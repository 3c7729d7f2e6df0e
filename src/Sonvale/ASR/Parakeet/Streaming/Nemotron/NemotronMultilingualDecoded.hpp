#pragma once

#include <optional>
#include <string>

namespace sonvale {

// Text decoded from multilingual token ids, with the language of the first language tag among them.
struct NemotronMultilingualDecoded {
    std::string text;
    std::optional<std::string> detectedLanguage;
};

} // namespace sonvale
