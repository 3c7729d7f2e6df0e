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

} // namespace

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
