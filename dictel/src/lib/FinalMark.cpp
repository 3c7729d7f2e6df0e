/*
 * Finds the mark that ends a sentence and puts it back on a spoken text that lost it. The written
 * text is taken apart from its end: first the closing quotes or brackets, then the mark before
 * them. The spoken text is checked for the same ending, and the mark is added only where it is
 * missing.
 */
#include "lib/FinalMark.hpp"

#include "lib/Unicode.hpp"

namespace dictel::final_mark {

const Marks &latin_and_full_width() {
    static const Marks marks = {".", "!", "?", "\u2026", "\u3002", "\uFF01", "\uFF1F"};
    return marks;
}

// The result views an entry of `marks`, not the local trimmed copy, so it stays valid as long as
// the characters behind `marks` do. The first match in list order wins.
std::string_view of(std::string_view text, const Marks &marks) {
    const std::string trimmed = unicode::trim_white_space(text);
    for (std::string_view mark : marks)
        if (trimmed.size() >= mark.size() && trimmed.compare(trimmed.size() - mark.size(), mark.size(), mark) == 0)
            return mark;
    return {};
}

namespace {

// German closes with the quotes English opens with („…“, ‚…‘).
constexpr std::u32string_view kClosers = U"\"')]}\u00bb\u201d\u2019\u201c\u2018\u203a\u300d\u300f\uff09";

// The closing marks at the end of `text` (blanks before and after them ignored).
std::string_view trailing_closers(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ')
        --end;
    std::size_t start = end;
    while (start > 0) {
        // Steps back over UTF-8 continuation bytes to the lead byte, so that a quote of several
        // bytes is taken whole.
        std::size_t lead = start - 1;
        while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80)
            --lead;
        const std::u32string character = unicode::decode_lossy(text.substr(lead, start - lead));
        if (character.size() != 1 || !closes_after_mark(character.front()))
            break;
        start = lead;
    }
    return text.substr(start, end - start);
}

std::string without_trailing_blanks(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace

bool closes_after_mark(char32_t c) {
    return kClosers.find(c) != std::u32string_view::npos;
}

std::string kept(std::string_view written, std::string spoken, const Marks &marks) {
    const std::string trimmed = unicode::trim_white_space(written);
    const std::string_view closers = trailing_closers(trimmed);
    const std::string_view before_closers = std::string_view(trimmed).substr(0, trimmed.size() - closers.size());
    const std::string_view mark = of(before_closers, marks);
    // Without a mark to restore, the spoken text keeps even its trailing blanks.
    if (mark.empty() || spoken.empty())
        return spoken;
    spoken = without_trailing_blanks(std::move(spoken));
    // The mark goes back before the closing marks the spoken text ends with as the written one does.
    if (!closers.empty() && trailing_closers(spoken) == closers) {
        // Written "Go.)" and spoken "go)" share the closer ")": the body "go" lacks the mark, so
        // the result is "go.)".
        std::string body = without_trailing_blanks(spoken.substr(0, spoken.size() - closers.size()));
        return of(body, marks) == mark ? spoken : body + std::string(mark) + std::string(closers);
    }
    return of(spoken, marks) == mark ? spoken : spoken + std::string(mark);
}

} // namespace dictel::final_mark
