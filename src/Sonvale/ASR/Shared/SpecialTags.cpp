#include "Sonvale/ASR/Shared/SpecialTags.hpp"

namespace sonvale {

namespace {

// Calls `onText` with the stretches between tags and `onTag` with each tag's inner text, in order.
template <typename OnText, typename OnTag> void scanTags(std::string_view text, OnText &&onText, OnTag &&onTag) {
    std::size_t at = 0, searchFrom = 0;
    while (searchFrom < text.size()) {
        const std::size_t open = text.find("<|", searchFrom);
        if (open == std::string_view::npos)
            break;
        // The only bar that can close a tag opened here is the first one after the opening.
        const std::size_t bar = text.find('|', open + 2);
        if (bar == std::string_view::npos)
            break;
        if (bar + 1 < text.size() && text[bar + 1] == '>') {
            onText(text.substr(at, open - at));
            onTag(text.substr(open + 2, bar - open - 2));
            at = searchFrom = bar + 2;
        } else {
            searchFrom = open + 1;
        }
    }
    onText(text.substr(at));
}

} // namespace

std::string removeSpecialTags(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    scanTags(
        text, [&](std::string_view piece) { kept.append(piece); }, [](std::string_view) {});
    return kept;
}

std::vector<std::string> specialTags(std::string_view text) {
    std::vector<std::string> tags;
    scanTags(
        text, [](std::string_view) {}, [&](std::string_view tag) { tags.emplace_back(tag); });
    return tags;
}

} // namespace sonvale
