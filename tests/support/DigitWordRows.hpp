#pragma once

// Written English whose digits touch letters or stand beside a sign, as a phonemizer must not receive
// them: an English front end's phonemes for each row differ from those of the row without its digits
// (a front end that dropped the digits would say "Room B" for "Room 4B").
#include <string>
#include <vector>

namespace sonvale::testing {

inline const std::vector<std::string> &digitWordRows() {
    static const std::vector<std::string> rows = {"Room 4B",
                                                  "mp3",
                                                  "3D",
                                                  "5G",
                                                  "R2D2",
                                                  "Version 2.0.1",
                                                  "BA2490",
                                                  "4K",
                                                  "Q3",
                                                  "H2O",
                                                  "COVID19",
                                                  "About 5-10% of them",
                                                  "It was 20-25\u00b0C"};
    return rows;
}

inline std::string withoutDigits(const std::string &text) {
    std::string kept;
    for (char c : text)
        if (c < '0' || c > '9')
            kept += c;
    return kept;
}

// The letters of a word, as a stand-in for a model that speaks letters and drops digits.
inline std::size_t letterCount(const std::string &word) {
    std::size_t letters = 0;
    for (char c : word)
        letters += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80 ? 1 : 0;
    return letters;
}

} // namespace sonvale::testing
