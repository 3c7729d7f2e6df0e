#pragma once

// What the Spanish tests compare the grammars with: ICU's Spanish spell-out rules, the standalone
// form of a number, and the normalizer's answer for one text.
#include "dictel/grammars/SpellOut.hpp"

#include <string>

namespace dictel::test {

inline bool ends_with(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// ICU's masculine rules give the form used before a noun ("veintiún"); a number spoken alone ends in
// "uno".
inline std::string standalone(std::string words) {
    if (ends_with(words, "veintiún"))
        return words.substr(0, words.size() - std::string("veintiún").size()) + "veintiuno";
    if (words == "un" || ends_with(words, " un"))
        return words + "o";
    return words;
}

inline std::string spoken_spanish(const std::string &text) {
    return spoken(text, "es");
}

} // namespace dictel::test
