#include "itn/en/WordClasses.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace dictel::itn::en::word_classes {

namespace {

#include "itn/en/WordClassData.inc"

// The lines of a generated list, each after a one-character mark when `marked` ("+works"), kept
// sorted by the word after the mark for binary search.
class SortedWords {
public:
    SortedWords(std::string_view data, bool marked) : marked_(marked) {
        std::size_t start = 0;
        while (start < data.size()) {
            std::size_t end = data.find('\n', start);
            if (end == std::string_view::npos)
                end = data.size();
            if (end > start + (marked ? 1 : 0))
                lines_.push_back(data.substr(start, end - start));
            start = end + 1;
        }
        std::sort(lines_.begin(), lines_.end(),
                  [this](std::string_view a, std::string_view b) { return word_of(a) < word_of(b); });
    }

    // The line of `word`, mark included; nullptr when it is not listed.
    const std::string_view *find(std::string_view word) const {
        auto it = std::lower_bound(lines_.begin(), lines_.end(), word,
                                   [this](std::string_view line, std::string_view w) { return word_of(line) < w; });
        return it != lines_.end() && word_of(*it) == word ? &*it : nullptr;
    }

private:
    std::string_view word_of(std::string_view line) const { return marked_ ? line.substr(1) : line; }

    bool marked_;
    std::vector<std::string_view> lines_;
};

// Third-person verb forms, marked "+" when also a plural noun.
const SortedWords &verb_forms() {
    static const SortedWords forms(verb_forms_data, true);
    return forms;
}

const SortedWords &singular_s_words() {
    static const SortedWords words(singular_s_words_data, false);
    return words;
}

const SortedWords &irregular_plurals() {
    static const SortedWords words(irregular_plurals_data, false);
    return words;
}

const SortedWords &time_nouns() {
    static const SortedWords words(time_nouns_data, false);
    return words;
}

// Words of the closed classes that end in "s" and that the lists of nouns and verbs leave out:
// pronouns, determiners, adverbs of time and the thanks that ends a request ("make it two thirty
// thanks").
constexpr std::array<std::string_view, 16> function_words_with_s = {
    "this",    "thus",    "hers",     "ours",      "yours",   "theirs", "whereas", "unless",
    "towards", "besides", "nowadays", "sometimes", "perhaps", "thanks", "cheers",  "afterwards",
};

bool lower_letters(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

} // namespace

Follower follower_kind(std::string_view lower) {
    if (!lower_letters(lower))
        return Follower::other;
    if (const std::string_view *form = verb_forms().find(lower))
        return form->front() == '+' ? Follower::noun_or_verb : Follower::verb;
    if (irregular_plurals().find(lower))
        return Follower::plural_noun;
    const bool s_plural = lower.size() >= 4 && lower.back() == 's' && lower[lower.size() - 2] != 's';
    if (!s_plural || singular_s_words().find(lower) ||
        std::find(function_words_with_s.begin(), function_words_with_s.end(), lower) != function_words_with_s.end())
        return Follower::other;
    return Follower::plural_noun;
}

bool is_time_noun(std::string_view lower) {
    if (time_nouns().find(lower))
        return true;
    return lower.size() > 1 && lower.back() == 's' && time_nouns().find(lower.substr(0, lower.size() - 1));
}

} // namespace dictel::itn::en::word_classes
