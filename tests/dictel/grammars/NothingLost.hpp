#pragma once

// The property every language's normalizer keeps on any sentence: nothing the reader needs is lost.
// Random sentences of plain words (which must come back as written, in order), amounts, dates,
// times and marks go through nemo_tn_fst; the result is valid UTF-8, holds every plain word and
// every bracket and quotation mark of the input, and ends in the input's final punctuation.
#include "dictel/grammars/SpellOut.hpp"
#include "lib/Unicode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace dictel::test {

struct SentencePieces {
    const char *language;
    std::vector<std::string> words;   // plain words, spoken as written
    std::vector<std::string> amounts; // numbers, dates, money, measures: read, not kept
    std::string blank;                // between pieces: " ", or "" for languages written without blanks
};

inline const std::vector<std::string> &kept_marks() {
    static const std::vector<std::string> marks = {"(",      ")",      "[",      "]",      "\u00ab", "\u00bb",
                                                   "\u201e", "\u201c", "\u300c", "\u300d", "\"",     "\u2014"};
    return marks;
}

inline std::size_t count_of(const std::string &text, const std::string &piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++count;
    return count;
}

// One random sentence: words, amounts and marks, then one of the final marks.
inline std::string random_sentence(std::mt19937 &random, const SentencePieces &pieces,
                                   const std::vector<std::string> &finals) {
    std::uniform_int_distribution<int> length(2, 10);
    std::string text;
    for (int n = length(random); n > 0; --n) {
        const unsigned kind = random() % 5;
        if (kind < 2)
            text += pieces.words[random() % pieces.words.size()];
        else if (kind < 4)
            text += pieces.amounts[random() % pieces.amounts.size()];
        else {
            const std::size_t pair = random() % (kept_marks().size() / 2);
            text += kept_marks()[2 * pair] + pieces.words[random() % pieces.words.size()] + kept_marks()[2 * pair + 1];
        }
        text += n > 1 ? pieces.blank : "";
    }
    return text + finals[random() % finals.size()];
}

// Whether `words` occur in `text` in their order.
inline bool holds_in_order(const std::string &text, const std::vector<std::string> &words) {
    std::size_t from = 0;
    for (const std::string &word : words) {
        const std::size_t at = text.find(word, from);
        if (at == std::string::npos)
            return false;
        from = at + word.size();
    }
    return true;
}

// The plain words of `text` in their order (a word repeated counts each time it is written).
inline std::vector<std::string> plain_words_in(const std::string &text, const SentencePieces &pieces) {
    std::vector<std::pair<std::size_t, std::string>> found;
    for (const std::string &word : pieces.words)
        for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size()))
            found.emplace_back(at, word);
    std::sort(found.begin(), found.end());
    std::vector<std::string> words;
    for (const auto &[at, word] : found)
        words.push_back(word);
    return words;
}

inline void expect_nothing_lost(const SentencePieces &pieces, const std::vector<std::string> &finals, unsigned seed,
                                int sentences = 300) {
    std::mt19937 random(seed);
    for (int i = 0; i < sentences; ++i) {
        const std::string text = random_sentence(random, pieces, finals);
        const std::string out = spoken(text, pieces.language);
        SCOPED_TRACE(std::string(pieces.language) + ": " + text + " => " + out);
        ASSERT_TRUE(unicode::is_valid_utf8(out));
        EXPECT_TRUE(holds_in_order(out, plain_words_in(text, pieces)));
        for (const std::string &mark : kept_marks())
            EXPECT_GE(count_of(out, mark), count_of(text, mark)) << mark;
        for (const std::string &final : finals)
            if (text.size() >= final.size() && text.compare(text.size() - final.size(), final.size(), final) == 0) {
                EXPECT_TRUE(out.size() >= final.size() &&
                            out.compare(out.size() - final.size(), final.size(), final) == 0)
                    << "final " << final;
            }
    }
}

} // namespace dictel::test
