// A sentence reads the same alone as inside a longer text: no reading of the rule engine crosses the end
// of a sentence, so what comes before or after never changes it.
#include "CaseList.hpp"
#include "tn/Normalize.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace dictel::tn {
namespace {

std::string read_file(const char *path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The corpus inputs that are one sentence on one line: a capital first, a sentence mark last.
std::vector<std::string> corpus_sentences() {
    std::vector<std::string> sentences;
    for (const cases::Case &c : cases::parse_case_list(read_file(EVERYDAY_RULES_CASES))) {
        const std::string &input = c.input;
        const bool one_line = input.find_first_of("\t\n") == std::string::npos;
        if (one_line && input.size() > 1 && input.front() >= 'A' && input.front() <= 'Z' &&
            std::string_view(".!?").find(input.back()) != std::string_view::npos)
            sentences.push_back(input);
    }
    return sentences;
}

TEST(TnSentenceAlone, EachCorpusSentenceReadsAsInsideTheText) {
    const std::vector<std::string> sentences = corpus_sentences();
    ASSERT_GE(sentences.size(), 100u);
    // Texts of all of them in several orders (every step-th sentence, each step prime to their
    // number), so that each sentence follows several others.
    for (const std::size_t step : {1u, 5u, 7u, 11u, 13u}) {
        if (std::gcd(step, sentences.size()) != 1)
            continue;
        std::string text;
        std::string read_alone;
        for (std::size_t i = 0; i < sentences.size(); ++i) {
            const std::string &sentence = sentences[(i * step) % sentences.size()];
            text += (text.empty() ? "" : " ") + sentence;
            read_alone += (read_alone.empty() ? "" : " ") + tn_normalize_sentence_with_max_span(sentence, 16);
        }
        const std::string read_inside = tn_normalize_sentence_with_max_span(text, 16);
        if (read_inside == read_alone)
            continue;
        std::size_t at = 0;
        while (at < read_inside.size() && at < read_alone.size() && read_inside[at] == read_alone[at])
            ++at;
        const std::size_t from = at < 120 ? 0 : at - 120;
        ADD_FAILURE() << "every " << step << "th sentence" << ": first difference after\n  " << read_alone.substr(from, 120)
                      << "\n  alone:  " << read_alone.substr(at, 80) << "\n  inside: " << read_inside.substr(at, 80);
    }
}

} // namespace
} // namespace dictel::tn
