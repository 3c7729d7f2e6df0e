#include "itn/en/WordClasses.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

namespace dictel::itn::en::word_classes {

namespace {

#include "itn/en/WordClassData.inc"

// How a line of a generated list holds its key: the whole line, the line after a one-character mark
// ("+works"), or the line up to its first blank ("went go").
enum class Key { line, after_mark, first_word };

// The lines of a generated list, kept sorted by their keys for binary search.
class SortedWords {
public:
    SortedWords(std::string_view data, Key key) : key_(key) {
        const bool marked = key == Key::after_mark;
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
        auto it = first_of(word);
        return it != lines_.end() && word_of(*it) == word ? &*it : nullptr;
    }

    // Every line of `word`.
    std::vector<std::string_view> find_all(std::string_view word) const {
        std::vector<std::string_view> found;
        for (auto it = first_of(word); it != lines_.end() && word_of(*it) == word; ++it)
            found.push_back(*it);
        return found;
    }

private:
    std::vector<std::string_view>::const_iterator first_of(std::string_view word) const {
        return std::lower_bound(lines_.begin(), lines_.end(), word,
                                [this](std::string_view line, std::string_view w) { return word_of(line) < w; });
    }

    std::string_view word_of(std::string_view line) const {
        switch (key_) {
        case Key::after_mark:
            return line.substr(1);
        case Key::first_word:
            return line.substr(0, line.find(' '));
        case Key::line:
            break;
        }
        return line;
    }

    Key key_;
    std::vector<std::string_view> lines_;
};

// Third-person verb forms, marked "+" when also a plural noun.
const SortedWords &verb_forms() {
    static const SortedWords forms(verb_forms_data, Key::after_mark);
    return forms;
}

const SortedWords &singular_s_words() {
    static const SortedWords words(singular_s_words_data, Key::line);
    return words;
}

const SortedWords &irregular_plurals() {
    static const SortedWords words(irregular_plurals_data, Key::line);
    return words;
}

const SortedWords &time_nouns() {
    static const SortedWords words(time_nouns_data, Key::line);
    return words;
}

const SortedWords &day_nouns() {
    static const SortedWords words(day_nouns_data, Key::line);
    return words;
}

const SortedWords &level_nouns() {
    static const SortedWords words(level_nouns_data, Key::line);
    return words;
}

const SortedWords &timetable_nouns() {
    static const SortedWords words(timetable_nouns_data, Key::line);
    return words;
}

const SortedWords &scheduling_verbs() {
    static const SortedWords verbs(scheduling_verbs_data, Key::line);
    return verbs;
}

// "head particle", marked "*" when a sense is a change of a quantity done to an object, "+" when a sense is
// one said only of what changes.
const SortedWords &particle_verbs() {
    static const SortedWords verbs(particle_verbs_data, Key::after_mark);
    return verbs;
}

// "form verb" for the irregular forms.
const SortedWords &verb_exceptions() {
    static const SortedWords forms(verb_exceptions_data, Key::first_word);
    return forms;
}

const SortedWords &person_nouns() {
    static const SortedWords words(person_nouns_data, Key::line);
    return words;
}

const SortedWords &linking_verbs() {
    static const SortedWords words(linking_verbs_data, Key::line);
    return words;
}

const SortedWords &verbs_used_as_nouns() {
    static const SortedWords words(verbs_used_as_nouns_data, Key::line);
    return words;
}

const SortedWords &verbs_only_people_do() {
    static const SortedWords words(verbs_only_people_do_data, Key::line);
    return words;
}

// Plural forms of nouns, marked "+" when what they name happens or is thought rather than is a thing.
const SortedWords &plural_nouns() {
    static const SortedWords words(plural_nouns_data, Key::after_mark);
    return words;
}

// Prepositions that are verbs too, whose uses the word source does not count: "sounds like a plan".
constexpr std::array<std::string_view, 8> prepositions_and_verbs = {"like",   "near",    "past",     "round",
                                                                    "around", "outside", "opposite", "unlike"};

const SortedWords &modifiers() {
    static const SortedWords words(modifiers_data, Key::line);
    return words;
}

// Auxiliaries and modals: the finite verbs that no list of verb forms holds.
constexpr std::array<std::string_view, 20> auxiliaries = {
    "am",     "is",  "are",   "was",  "were", "will", "would", "can", "could", "shall",
    "should", "may", "might", "must", "have", "has",  "had",   "do",  "does",  "did",
};

bool ends_with(std::string_view word, std::string_view end) {
    return word.size() > end.size() && word.substr(word.size() - end.size()) == end;
}

// Whether `lemma` is a verb of the lists: its third-person form is listed.
bool is_verb_lemma(const std::string &lemma) {
    if (lemma.empty())
        return false;
    const char last = lemma.back();
    const bool sibilant = last == 's' || last == 'x' || last == 'z' || ends_with(lemma, "ch") || ends_with(lemma, "sh");
    const bool consonant_y = last == 'y' && lemma.size() > 1 &&
                             std::string_view("aeiou").find(lemma[lemma.size() - 2]) == std::string_view::npos;
    if (consonant_y)
        return verb_forms().find(lemma.substr(0, lemma.size() - 1) + "ies") != nullptr;
    if (sibilant || last == 'o')
        if (verb_forms().find(lemma + "es"))
            return true;
    return verb_forms().find(lemma + "s") != nullptr;
}

// The verbs a form may be of, its inflection undone by the regular rules and the list of irregular
// forms: "signing" sign, "stopped" stop, "woke" wake, "tries" try.
std::vector<std::string> verbs_of(std::string_view form) {
    std::vector<std::string> candidates = {std::string(form)};
    for (std::string_view line : verb_exceptions().find_all(form))
        candidates.emplace_back(line.substr(line.find(' ') + 1));
    const std::pair<std::string_view, std::string_view> endings[] = {
        {"ies", "y"}, {"es", ""}, {"s", ""}, {"ied", "y"}, {"ed", ""}, {"ed", "e"}, {"ing", ""}, {"ing", "e"}};
    for (const auto &[ending, base] : endings) {
        if (!ends_with(form, ending))
            continue;
        const std::string stem = std::string(form.substr(0, form.size() - ending.size()));
        candidates.push_back(stem + std::string(base));
        // "stopped", "shutting": a doubled last consonant.
        if (base.empty() && stem.size() >= 2 && stem.back() == stem[stem.size() - 2])
            candidates.push_back(stem.substr(0, stem.size() - 1));
    }
    return candidates;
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

bool is_day_noun(std::string_view lower) {
    return day_nouns().find(lower) != nullptr;
}

namespace {

// The line of the verb with its particle, mark included: nullptr when the lists hold none. Of the verbs a form
// may be of, the first whose line is marked as a change, else the first listed.
const std::string_view *particle_verb_line(std::string_view head_form, std::string_view particle) {
    if (!lower_letters(head_form) || !lower_letters(particle))
        return nullptr;
    const std::string_view *found = nullptr;
    for (const std::string &head : verbs_of(head_form))
        if (const std::string_view *line = particle_verbs().find(head + " " + std::string(particle))) {
            if (line->front() != '-')
                return line;
            found = found ? found : line;
        }
    return found;
}

} // namespace

ParticleVerb particle_verb(std::string_view head_form, std::string_view particle) {
    const std::string_view *line = particle_verb_line(head_form, particle);
    if (!line)
        return ParticleVerb::none;
    return line->front() == '-' ? ParticleVerb::other : ParticleVerb::change;
}

bool changes_an_object(std::string_view head_form, std::string_view particle) {
    const std::string_view *line = particle_verb_line(head_form, particle);
    return line && line->front() == '*';
}

bool is_verb_form(std::string_view lower) {
    if (!lower_letters(lower))
        return false;
    if (!verb_exceptions().find_all(lower).empty())
        return true;
    const std::vector<std::string> verbs = verbs_of(lower);
    return std::any_of(verbs.begin(), verbs.end(), is_verb_lemma);
}

bool is_level_noun(std::string_view lower) {
    return level_nouns().find(lower) != nullptr;
}

bool is_verb_after_its_subject(std::string_view lower) {
    if (is_finite_verb(lower))
        return true;
    const bool preposition =
        std::find(prepositions_and_verbs.begin(), prepositions_and_verbs.end(), lower) != prepositions_and_verbs.end();
    return is_verb(lower) && !is_modifier(lower) && !preposition && verbs_used_as_nouns().find(lower) == nullptr;
}

bool is_linking_verb(std::string_view lower) {
    return linking_verbs().find(lower) != nullptr;
}

bool is_verb(std::string_view lower) {
    return lower_letters(lower) && is_verb_lemma(std::string(lower));
}

bool is_person_noun(std::string_view lower) {
    return person_nouns().find(lower) != nullptr;
}

bool is_modifier(std::string_view lower) {
    return modifiers().find(lower) != nullptr;
}

bool is_done_only_by_people(std::string_view lower) {
    return verbs_only_people_do().find(lower) != nullptr;
}

PluralKind plural_kind(std::string_view lower) {
    const std::string_view *line = plural_nouns().find(lower);
    if (line == nullptr)
        return PluralKind::unlisted;
    return line->front() == '+' ? PluralKind::happening : PluralKind::thing;
}

bool is_timetable_noun(std::string_view lower) {
    return timetable_nouns().find(lower) != nullptr;
}

bool is_scheduling_verb(std::string_view lower) {
    if (!lower_letters(lower))
        return false;
    const std::vector<std::string> verbs = verbs_of(lower);
    return std::any_of(verbs.begin(), verbs.end(),
                       [](const std::string &verb) { return scheduling_verbs().find(verb) != nullptr; });
}

bool is_finite_verb(std::string_view lower) {
    if (std::find(auxiliaries.begin(), auxiliaries.end(), lower) != auxiliaries.end())
        return true;
    if (!lower_letters(lower) || ends_with(lower, "ing"))
        return false;
    if (!verb_exceptions().find_all(lower).empty())
        return !ends_with(lower, "s");
    if (!ends_with(lower, "ed"))
        return false;
    const std::vector<std::string> verbs = verbs_of(lower);
    return std::any_of(verbs.begin() + 1, verbs.end(), is_verb_lemma);
}

bool is_time_noun(std::string_view lower) {
    if (time_nouns().find(lower))
        return true;
    return lower.size() > 1 && lower.back() == 's' && time_nouns().find(lower.substr(0, lower.size() - 1));
}

} // namespace dictel::itn::en::word_classes
