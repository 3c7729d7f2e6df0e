#include "Sonvale/ASR/Shared/SpecialTags.hpp"

namespace sonvale {

std::string removeSpecialTags(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find("<|", at);
        if (open == std::string_view::npos)
            break;
        // The only bar that can close a tag opened here is the first one after the opening.
        const std::size_t bar = text.find('|', open + 2);
        if (bar == std::string_view::npos)
            break;
        if (bar + 1 < text.size() && text[bar + 1] == '>') {
            kept.append(text.substr(at, open - at));
            at = bar + 2;
        } else {
            kept.append(text.substr(at, open + 1 - at));
            at = open + 1;
        }
    }
    kept.append(text.substr(at));
    return kept;
}

} // namespace sonvale
