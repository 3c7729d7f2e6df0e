#include "lib/FinalMark.hpp"

#include "lib/Unicode.hpp"

namespace dictel::final_mark {

const Marks &latin_and_full_width() {
    static const Marks marks = {".", "!", "?", "\u2026", "\u3002", "\uFF01", "\uFF1F"};
    return marks;
}

std::string_view of(std::string_view text, const Marks &marks) {
    const std::string trimmed = unicode::trim_white_space(text);
    for (std::string_view mark : marks)
        if (trimmed.size() >= mark.size() && trimmed.compare(trimmed.size() - mark.size(), mark.size(), mark) == 0)
            return mark;
    return {};
}

namespace {

// The closing quotes and brackets a sentence may end with after its mark: "He said "Go.""".
// German closes with the quotes English opens with („…“, ‚…‘).
constexpr std::string_view kClosers[] = {"\"",     "'",      ")",      "]",      "}",      "\u00bb", "\u201d",
                                         "\u2019", "\u201c", "\u2018", "\u203a", "\u300d", "\u300f", "\uff09"};

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The closing marks at the end of `text` (white space before and after them ignored).
std::string_view trailing_closers(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ')
        --end;
    std::size_t start = end;
    for (bool found = true; found;) {
        found = false;
        for (std::string_view closer : kClosers)
            if (ends_with(text.substr(0, start), closer)) {
                start -= closer.size();
                found = true;
                break;
            }
    }
    return text.substr(start, end - start);
}

std::string without_trailing_blanks(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace

std::string kept(std::string_view written, std::string spoken, const Marks &marks) {
    const std::string trimmed = unicode::trim_white_space(written);
    const std::string_view closers = trailing_closers(trimmed);
    const std::string_view before_closers = std::string_view(trimmed).substr(0, trimmed.size() - closers.size());
    const std::string_view mark = of(before_closers, marks);
    if (mark.empty() || spoken.empty())
        return spoken;
    spoken = without_trailing_blanks(std::move(spoken));
    // The mark goes back before the closing marks the spoken text ends with as the written one does.
    if (!closers.empty() && trailing_closers(spoken) == closers) {
        std::string body = without_trailing_blanks(spoken.substr(0, spoken.size() - closers.size()));
        return of(body, marks) == mark ? spoken : body + std::string(mark) + std::string(closers);
    }
    return of(spoken, marks) == mark ? spoken : spoken + std::string(mark);
}

} // namespace dictel::final_mark
