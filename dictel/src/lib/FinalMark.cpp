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

std::string kept(std::string_view written, std::string spoken, const Marks &marks) {
    const std::string_view mark = of(written, marks);
    if (mark.empty() || spoken.empty() || of(spoken, marks) == mark)
        return spoken;
    while (!spoken.empty() && spoken.back() == ' ')
        spoken.pop_back();
    return spoken + std::string(mark);
}

} // namespace dictel::final_mark
