#pragma once

// num2words' number words in one language, through num2words_reference.py and Debian's
// python3-num2words.
#include "support/PythonReference.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace dictel::test {

// The words of each value as num2words writes them: `kind` is "cardinal", "ordinal" or "year".
inline std::vector<std::string> num2words_reference(const std::string &language, const std::string &kind,
                                                    const std::vector<int64_t> &values) {
    const nlohmann::json answer =
        sonvale::testing::askPythonReference(SONVALE_SOURCE_DIR "/tests/dictel/grammars/num2words_reference.py",
                                             {{"language", language}, {"kind", kind}, {"values", values}});
    std::vector<std::string> words;
    for (const auto &entry : answer.at("words"))
        words.push_back(entry.get<std::string>());
    return words;
}

} // namespace dictel::test
