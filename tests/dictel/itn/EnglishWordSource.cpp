#include "EnglishWordSource.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace dictel::itn::testing {

namespace {

const std::string word_source_folder = "/usr/share/wordnet/";

bool plain_word(const std::string &word) {
    return word.size() >= 3 && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::ifstream open_word_list(const std::string &name) {
    std::ifstream in(word_source_folder + name);
    if (!in)
        throw std::runtime_error("no " + word_source_folder + name + ": install wordnet-base");
    return in;
}

// One-word lemmas of a part of speech with how often they were seen in the tagged texts, most first.
std::vector<std::string> lemmas_by_use(const std::string &part_of_speech) {
    std::ifstream in = open_word_list("index." + part_of_speech);
    std::vector<std::pair<int, std::string>> counted;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == ' ')
            continue;
        std::istringstream fields(line);
        std::string lemma, pos;
        int synsets = 0, pointers = 0, senses = 0, tagged = 0;
        fields >> lemma >> pos >> synsets >> pointers;
        for (std::string pointer; pointers > 0 && fields >> pointer;)
            --pointers;
        fields >> senses >> tagged;
        if (plain_word(lemma))
            counted.emplace_back(-tagged, lemma);
    }
    std::stable_sort(counted.begin(), counted.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::string> lemmas;
    for (auto &[negative_count, lemma] : counted)
        lemmas.push_back(std::move(lemma));
    return lemmas;
}

// Irregular inflections of the exception list: base form to inflected forms.
std::multimap<std::string, std::string> irregular_forms(const std::string &part_of_speech) {
    std::ifstream in = open_word_list(part_of_speech + ".exc");
    std::multimap<std::string, std::string> forms;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string inflected, base;
        if (fields >> inflected >> base && plain_word(inflected) && inflected != base)
            forms.emplace(base, inflected);
    }
    return forms;
}

// The regular "-s" form of a noun or verb.
std::string regular_s_form(const std::string &word) {
    const auto ends = [&](const std::string &suffix) {
        return word.size() >= suffix.size() && word.compare(word.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (ends("s") || ends("x") || ends("z") || ends("ch") || ends("sh"))
        return word + "es";
    if (ends("y") && word.size() > 1 && std::string("aeiou").find(word[word.size() - 2]) == std::string::npos)
        return word.substr(0, word.size() - 1) + "ies";
    return word + "s";
}

// One synset of a data file: its words, the synsets it is a kind of, the wholes it is a part of and, for a
// verb, its frames with the word each is of (0 for all).
struct Synset {
    int file = 0; // its lexicographer file: 3 noun.Tops, 4 noun.act, 6 noun.artifact, 11 noun.event...
    std::vector<std::string> words;
    std::vector<std::string> kind_of, part_of;
    std::vector<std::pair<int, int>> frames;
};

// The frames of a verb that take an object ("Somebody ----s something").
const std::set<int> object_frames = {5, 8, 9, 10, 11, 14, 15, 16, 17, 18, 19, 20, 21, 24, 25, 30, 31};

std::map<std::string, Synset> synsets(const std::string &part_of_speech) {
    std::ifstream in = open_word_list("data." + part_of_speech);
    std::map<std::string, Synset> graph;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == ' ')
            continue;
        std::istringstream fields(line);
        std::string offset, lexicographer_file, type, word_count_hex;
        fields >> offset >> lexicographer_file >> type >> word_count_hex;
        Synset synset;
        synset.file = std::stoi(lexicographer_file);
        for (int i = std::stoi(word_count_hex, nullptr, 16); i > 0; --i) {
            std::string word, lex_id;
            fields >> word >> lex_id;
            std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
            synset.words.push_back(word.substr(0, word.find('(')));
        }
        int pointers = 0;
        fields >> pointers;
        for (; pointers > 0; --pointers) {
            std::string symbol, target, pos, source_target;
            fields >> symbol >> target >> pos >> source_target;
            if (symbol == "@" || symbol == "@i")
                synset.kind_of.push_back(target);
            else if (symbol == "#p")
                synset.part_of.push_back(target);
        }
        int frames = 0;
        if (part_of_speech == "verb" && fields >> frames)
            for (std::string plus, frame, word; frames > 0 && fields >> plus >> frame >> word; --frames)
                synset.frames.emplace_back(std::stoi(frame), std::stoi(word, nullptr, 16));
        graph.emplace(offset, std::move(synset));
    }
    return graph;
}

// Each lemma's synsets, most used first, in the index's order.
std::vector<std::pair<std::string, std::vector<std::string>>> senses(const std::string &part_of_speech) {
    std::ifstream in = open_word_list("index." + part_of_speech);
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == ' ')
            continue;
        std::istringstream fields(line);
        std::string lemma, pos, skip;
        int synset_count = 0, pointers = 0;
        fields >> lemma >> pos >> synset_count >> pointers;
        for (int i = 0; i < pointers + 2; ++i)
            fields >> skip;
        std::vector<std::string> offsets(synset_count);
        for (std::string &offset : offsets)
            fields >> offset;
        out.emplace_back(lemma, std::move(offsets));
    }
    return out;
}

bool is_kind_of(const std::map<std::string, Synset> &graph, const std::string &offset,
                const std::set<std::string> &roots, std::set<std::string> &seen) {
    if (roots.count(offset))
        return true;
    if (!seen.insert(offset).second)
        return false;
    const auto &kinds = graph.at(offset).kind_of;
    return std::any_of(kinds.begin(), kinds.end(),
                       [&](const std::string &kind) { return is_kind_of(graph, kind, roots, seen); });
}

std::set<std::string> synsets_with_word(const std::map<std::string, Synset> &graph,
                                        const std::set<std::string> &words) {
    std::set<std::string> found;
    for (const auto &[offset, synset] : graph)
        if (std::any_of(synset.words.begin(), synset.words.end(), [&](const std::string &w) { return words.count(w); }))
            found.insert(offset);
    return found;
}

std::set<std::string> lemma_set(const std::string &part_of_speech) {
    std::set<std::string> out;
    for (const auto &[lemma, offsets] : senses(part_of_speech))
        out.insert(lemma);
    return out;
}

std::set<std::string> verb_forms() {
    std::set<std::string> forms;
    for (const std::string &verb : lemma_set("verb"))
        forms.insert(regular_s_form(verb));
    for (const auto &[base, inflected] : irregular_forms("verb"))
        if (inflected.back() == 's')
            forms.insert(inflected);
    return forms;
}

std::set<std::string> noun_plurals() {
    std::set<std::string> plurals;
    for (const std::string &noun : lemmas_by_use("noun"))
        plurals.insert(regular_s_form(noun));
    for (const auto &[base, plural] : irregular_forms("noun"))
        plurals.insert(plural);
    return plurals;
}

// A sense as the semantic concordance tagged it: its lemma, its kind of word ('1' noun, '2' verb, '3' and '5'
// adjective, '4' adverb), its number among the lemma's senses and how often it was tagged.
struct TaggedSense {
    std::string lemma;
    char kind = 0;
    int number = 0, count = 0;
};

std::vector<TaggedSense> tagged_senses() {
    std::ifstream in = open_word_list("cntlist.rev");
    std::vector<TaggedSense> senses;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string key;
        TaggedSense sense;
        fields >> key >> sense.number >> sense.count;
        const std::size_t mark = key.find('%');
        if (mark == std::string::npos || mark + 1 >= key.size())
            continue;
        sense.lemma = key.substr(0, mark);
        sense.kind = key[mark + 1];
        senses.push_back(std::move(sense));
    }
    return senses;
}

// How often each sense of a noun was tagged in the semantic concordance: lemma to sense number to count.
std::map<std::string, std::map<int, int>> tagged_noun_senses() {
    std::map<std::string, std::map<int, int>> counts;
    for (const TaggedSense &sense : tagged_senses())
        if (sense.kind == '1')
            counts[sense.lemma][sense.number] = sense.count;
    return counts;
}

// The synsets whose first word and lexicographer file are one of `names`.
std::set<std::string> synsets_named(const std::map<std::string, Synset> &graph,
                                    const std::set<std::pair<std::string, int>> &names) {
    std::set<std::string> found;
    for (const auto &[offset, synset] : graph)
        if (names.count({synset.words.front(), synset.file}))
            found.insert(offset);
    return found;
}

// Contests, movies and broadcasts: social events and shows that are counted, not kept to a timetable.
const std::set<std::pair<std::string, int>> left_out_kinds = {{"contest", 11}, {"movie", 10}, {"broadcast", 10}};

// The nouns with a sense of what runs to a timetable, before those more often adjectives are left out.
std::vector<std::string> timetable_lemmas() {
    const std::map<std::string, Synset> graph = synsets("noun");
    // Travel, public transport and transportation, social events, social gatherings and meetings, shows,
    // education, conferences, working time and time slots, but no contest, movie nor broadcast: (first word,
    // lexicographer file).
    const std::set<std::pair<std::string, int>> kinds = {
        {"travel", 4},   {"public_transport", 6}, {"transportation", 4}, {"social_event", 11},
        {"social_gathering", 14}, {"meeting", 14}, {"meeting", 4},      {"show", 4},
        {"education", 4}, {"conference", 10},     {"work_time", 28},    {"time_slot", 28}};
    const std::set<std::string> roots = synsets_named(graph, kinds), left_out = synsets_named(graph, left_out_kinds);
    const std::map<std::string, std::map<int, int>> tagged = tagged_noun_senses();
    std::vector<std::string> lemmas;
    for (const auto &[lemma, offsets] : senses("noun")) {
        if (!plain_word(lemma))
            continue;
        const auto uses = tagged.find(lemma);
        int total = 0;
        if (uses != tagged.end())
            for (const auto &[number, count] : uses->second)
                total += count;
        bool runs = false;
        for (std::size_t i = 0; i < offsets.size() && !runs; ++i) {
            const int number = static_cast<int>(i) + 1;
            const int count = uses == tagged.end() || !uses->second.count(number) ? 0 : uses->second.at(number);
            // A tenth of the tagged uses, or one of the three most used senses of a noun seldom tagged.
            const bool used = total >= 10 ? count * 10 >= total : number <= 3;
            std::set<std::string> seen, seen_left_out;
            runs = used && is_kind_of(graph, offsets[i], roots, seen) &&
                   !is_kind_of(graph, offsets[i], left_out, seen_left_out);
        }
        if (runs)
            lemmas.push_back(lemma);
    }
    return lemmas;
}

// The words that the semantic concordance tags more often as an adjective than as a noun ("local", "social").
std::set<std::string> more_often_adjectives() {
    std::map<std::string, std::pair<int, int>> uses; // as a noun, as an adjective
    for (const TaggedSense &sense : tagged_senses()) {
        auto &[as_noun, as_adjective] = uses[sense.lemma];
        as_noun += sense.kind == '1' ? sense.count : 0;
        as_adjective += sense.kind == '3' || sense.kind == '5' ? sense.count : 0;
    }
    std::set<std::string> words;
    for (const auto &[word, counts] : uses)
        if (counts.second > counts.first)
            words.insert(word);
    return words;
}

// The timetable's nouns that are more often adjectives: their plurals name who or what the adjective describes
// as often ("the locals").
std::set<std::string> described_by_adjectives() {
    const std::set<std::string> adjectives = more_often_adjectives();
    std::set<std::string> described;
    for (const std::string &lemma : timetable_lemmas())
        if (adjectives.count(lemma))
            described.insert(lemma);
    return described;
}

} // namespace

std::vector<std::string> timetable_nouns() {
    const std::set<std::string> described = described_by_adjectives();
    const std::multimap<std::string, std::string> irregular = irregular_forms("noun");
    std::vector<std::string> nouns;
    for (const std::string &lemma : timetable_lemmas()) {
        if (described.count(lemma))
            continue;
        nouns.push_back(lemma);
        nouns.push_back(regular_s_form(lemma));
        for (auto [it, end] = irregular.equal_range(lemma); it != end; ++it)
            nouns.push_back(it->second);
    }
    return nouns;
}

std::map<std::string, bool> plurals_and_whether_they_happen() {
    const std::map<std::string, Synset> graph = synsets("noun");
    // Events (of the top file) and displays (of communication); contests, movies and broadcasts left out.
    const std::set<std::pair<std::string, int>> kinds = {{"event", 3}, {"display", 10}};
    const std::set<std::string> roots = synsets_named(graph, kinds), left_out = synsets_named(graph, left_out_kinds);
    // Processes of the mind, filed with cognition ("reviews", "tests").
    const std::set<std::string> thoughts = synsets_named(graph, {{"process", 9}});
    const std::multimap<std::string, std::string> irregular = irregular_forms("noun");
    const std::set<std::string> described = described_by_adjectives();
    std::map<std::string, bool> happens;
    for (const auto &[lemma, offsets] : senses("noun")) {
        if (!plain_word(lemma))
            continue;
        std::set<std::string> seen, seen_left_out, seen_thoughts;
        const bool thought =
            graph.at(offsets.front()).file == 9 && is_kind_of(graph, offsets.front(), thoughts, seen_thoughts);
        const bool happening = described.count(lemma) > 0 || thought ||
                               (is_kind_of(graph, offsets.front(), roots, seen) &&
                                !is_kind_of(graph, offsets.front(), left_out, seen_left_out));
        std::vector<std::string> plurals = {regular_s_form(lemma)};
        for (auto [it, end] = irregular.equal_range(lemma); it != end; ++it)
            if (it->second != lemma)
                plurals.push_back(it->second);
        for (const std::string &plural : plurals) {
            const auto [it, first] = happens.emplace(plural, happening);
            if (!first)
                it->second = it->second && happening;
        }
    }
    return happens;
}

namespace {

// A verb with "up" or "down" (the way a level goes) whose most used sense is the most used sense of one said
// only of what changes, with the same particle, is said of what changes too: "come down" is "go down" there.
void take_the_change_of_their_synonyms(std::vector<ParticleVerb> &verbs, const std::map<std::string, Synset> &graph) {
    std::map<std::string, std::string> first_sense;
    for (const auto &[lemma, offsets] : senses("verb"))
        first_sense[lemma] = offsets.front();
    std::map<std::string, const ParticleVerb *> by_lemma;
    for (const ParticleVerb &verb : verbs)
        by_lemma[verb.head + "_" + verb.particle] = &verb;
    std::vector<ParticleVerb *> alike;
    for (ParticleVerb &verb : verbs) {
        if (verb.change || (verb.particle != "up" && verb.particle != "down"))
            continue;
        const std::string &first = first_sense.at(verb.head + "_" + verb.particle);
        for (const std::string &word : graph.at(first).words) {
            const auto other = by_lemma.find(word);
            if (other != by_lemma.end() && other->second->particle == verb.particle &&
                other->second->change && !other->second->changes_an_object && first_sense.at(word) == first) {
                alike.push_back(&verb);
                break;
            }
        }
    }
    for (ParticleVerb *verb : alike)
        verb->change = true;
}

} // namespace

std::vector<ParticleVerb> particle_verbs(const std::vector<std::string> &particles) {
    const std::map<std::string, Synset> graph = synsets("verb");
    const std::set<std::string> changes = synsets_with_word(graph, {"increase", "decrease"});
    std::vector<ParticleVerb> verbs;
    for (const auto &[lemma, offsets] : senses("verb")) {
        const std::size_t joint = lemma.find('_');
        if (joint == std::string::npos)
            continue;
        ParticleVerb verb{lemma.substr(0, joint), lemma.substr(joint + 1)};
        const bool letters = !verb.head.empty() && std::all_of(verb.head.begin(), verb.head.end(),
                                                               [](char c) { return c >= 'a' && c <= 'z'; });
        if (!letters || std::find(particles.begin(), particles.end(), verb.particle) == particles.end())
            continue;
        for (const std::string &offset : offsets) {
            std::set<std::string> seen;
            if (!is_kind_of(graph, offset, changes, seen))
                continue;
            verb.change = true;
            const Synset &synset = graph.at(offset);
            const auto word = std::find(synset.words.begin(), synset.words.end(), lemma);
            const int number = word == synset.words.end() ? 0 : static_cast<int>(word - synset.words.begin()) + 1;
            for (const auto &[frame, of] : synset.frames)
                verb.changes_an_object |= object_frames.count(frame) && (of == 0 || of == number);
        }
        verbs.push_back(std::move(verb));
    }
    take_the_change_of_their_synonyms(verbs, graph);
    return verbs;
}

std::vector<std::string> day_nouns() {
    const std::map<std::string, Synset> graph = synsets("noun");
    const std::set<std::string> days = synsets_with_word(graph, {"daytime", "calendar_day", "clock_time"});
    std::set<std::string> days_and_weeks = days;
    days_and_weeks.merge(synsets_with_word(graph, {"week"}));
    std::set<std::string> modifiers = lemma_set("adj");
    modifiers.merge(lemma_set("adv"));
    const std::multimap<std::string, std::string> irregular = irregular_forms("noun");
    std::vector<std::string> nouns;
    for (const auto &[lemma, offsets] : senses("noun")) {
        if (lemma.size() < 4 || !plain_word(lemma) || modifiers.count(lemma))
            continue;
        const Synset &first = graph.at(offsets.front());
        std::set<std::string> seen;
        const bool part = std::any_of(first.part_of.begin(), first.part_of.end(),
                                      [&](const std::string &whole) { return days_and_weeks.count(whole); });
        if (!part && !is_kind_of(graph, offsets.front(), days, seen))
            continue;
        nouns.push_back(lemma);
        const auto it = irregular.find(lemma);
        nouns.push_back(it != irregular.end() ? it->second : regular_s_form(lemma));
    }
    return nouns;
}

std::set<std::string> forms_of_verbs_only_people_do() {
    // The frames whose subject is a thing: "Something ----s", "Something is ----ing PP", "Something ----s
    // something Adjective/Noun", "Something ----s Adjective/Noun", "Something ----s somebody", "Something ----s
    // something", "Something ----s to somebody", "Something ----s INFINITIVE".
    const std::set<int> thing_frames = {1, 4, 5, 6, 10, 11, 12, 35};
    const std::map<std::string, Synset> verbs = synsets("verb"), nouns = synsets("noun");
    std::set<std::string> times; // nouns whose most used sense is of time ("wed", Wednesday)
    for (const auto &[lemma, offsets] : senses("noun"))
        if (!offsets.empty() && nouns.at(offsets.front()).file == 28)
            times.insert(lemma);
    const std::set<std::string> plurals = noun_plurals();
    std::set<std::string> forms;
    for (const auto &[verb, offsets] : senses("verb")) {
        const std::string form = regular_s_form(verb);
        if (!plain_word(verb) || times.count(verb) || !plurals.count(form))
            continue;
        bool a_thing_does = false;
        for (std::size_t i = 0; i < offsets.size() && i < 3 && !a_thing_does; ++i) {
            const Synset &synset = verbs.at(offsets[i]);
            const auto at = std::find(synset.words.begin(), synset.words.end(), verb);
            const int word = at == synset.words.end() ? 0 : static_cast<int>(at - synset.words.begin()) + 1;
            for (const auto &[frame, target] : synset.frames)
                a_thing_does = a_thing_does || (thing_frames.count(frame) && (target == 0 || target == word));
        }
        if (!a_thing_does)
            forms.insert(form);
    }
    return forms;
}

std::vector<std::string> noun_or_verb_forms(std::size_t skip, std::size_t count) {
    const std::set<std::string> plurals = noun_plurals();
    std::vector<std::string> forms;
    std::size_t seen = 0;
    for (const std::string &verb : lemmas_by_use("verb")) {
        const std::string form = regular_s_form(verb);
        if (!plurals.count(form) || seen++ < skip)
            continue;
        if (forms.size() == count)
            break;
        forms.push_back(form);
    }
    return forms;
}

std::vector<std::string> frequent_noun_only_plurals(std::size_t count) {
    const std::set<std::string> forms = verb_forms();
    std::vector<std::string> nouns;
    for (const std::string &plural : frequent_plural_nouns(count * 4)) {
        if (nouns.size() == count)
            break;
        if (!forms.count(plural))
            nouns.push_back(plural);
    }
    return nouns;
}

std::vector<std::string> frequent_plural_nouns(std::size_t count) {
    const std::multimap<std::string, std::string> irregular = irregular_forms("noun");
    std::vector<std::string> plurals;
    for (const std::string &noun : lemmas_by_use("noun")) {
        if (plurals.size() == count)
            break;
        if (noun.back() == 's')
            continue;
        const auto it = irregular.find(noun);
        plurals.push_back(it != irregular.end() ? it->second : regular_s_form(noun));
    }
    return plurals;
}

std::vector<std::string> frequent_verb_only_forms(std::size_t count) {
    std::set<std::string> noun_plurals;
    for (const std::string &noun : lemmas_by_use("noun"))
        noun_plurals.insert(regular_s_form(noun));
    for (const auto &[base, plural] : irregular_forms("noun"))
        noun_plurals.insert(plural);
    // Verbs with an irregular "-s" form ("has", "is") are left out.
    std::set<std::string> irregular_s_bases;
    for (const auto &[base, inflected] : irregular_forms("verb"))
        if (inflected.back() == 's')
            irregular_s_bases.insert(base);
    std::vector<std::string> forms;
    for (const std::string &verb : lemmas_by_use("verb")) {
        if (forms.size() == count)
            break;
        const std::string form = regular_s_form(verb);
        if (!noun_plurals.count(form) && !irregular_s_bases.count(verb))
            forms.push_back(form);
    }
    return forms;
}

} // namespace dictel::itn::testing
