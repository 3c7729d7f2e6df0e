#include "Sonvale/Shared/StringUtils.hpp"

#include "platform/text/Unicode.hpp"

namespace sonvale {

int StringUtils::levenshteinDistance(std::string_view first, std::string_view second) {
    return levenshteinDistance(platform::text::characters(first), platform::text::characters(second));
}

} // namespace sonvale
