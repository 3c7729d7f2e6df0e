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

// The function under test: written text to spoken text.
using Speaker = std::string (*)(const std::string &text, const char *language);

inline std::string spoken_by_rules(const std::string &text, const char *) {
    char *out = nemo_tn_normalize_sentence(text.c_str());
    std::string words = out ? out : "";
    nemo_free_string(out);
    return words;
}

inline bool ends_with(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The final mark of `text` among `finals`, or "".
inline std::string final_of(const std::string &text, const std::vector<std::string> &finals) {
    for (const std::string &final : finals)
        if (ends_with(text, final))
            return final;
    return {};
}

inline std::vector<std::string> split_at(const std::string &text, const std::string &separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

// One to four random sentences joined by `separator`: every plain word in order, every bracket, every
// final mark, and every line break comes back; sentences on lines of their own keep their final marks.
// Which kept marks are checked: all, or (for a reader that still lets some spans take their brackets)
// none.
enum class Marks { checked, unchecked };

inline void expect_nothing_lost(const SentencePieces &pieces, const std::vector<std::string> &finals, unsigned seed,
                                int texts = 300, Speaker speak = spoken, Marks marks = Marks::checked) {
    std::mt19937 random(seed);
    const std::vector<std::string> separators = pieces.blank.empty()
                                                    ? std::vector<std::string>{"", "\n", "\r\n"}
                                                    : std::vector<std::string>{" ", "\n", "\t", "\r\n", "\n\n"};
    for (int i = 0; i < texts; ++i) {
        const std::string separator = separators[random() % separators.size()];
        std::vector<std::string> sentences(1 + random() % 4);
        std::string text;
        for (std::string &sentence : sentences) {
            sentence = random_sentence(random, pieces, finals);
            text += (text.empty() ? "" : separator) + sentence;
        }
        const std::string out = speak(text, pieces.language);
        SCOPED_TRACE(std::string(pieces.language) + ": " + text + " => " + out);
        ASSERT_TRUE(unicode::is_valid_utf8(out));
        EXPECT_TRUE(holds_in_order(out, plain_words_in(text, pieces)));
        for (const std::string &mark : kept_marks())
            if (marks == Marks::checked) {
                EXPECT_GE(count_of(out, mark), count_of(text, mark)) << mark;
            }
        for (const char *blank : {"\n", "\r\n"})
            EXPECT_EQ(count_of(out, blank), count_of(text, blank)) << "line breaks";
        EXPECT_EQ(final_of(out, finals), final_of(text, finals)) << "final mark";
        if (separator.find('\n') != std::string::npos) {
            const std::vector<std::string> lines = split_at(out, separator);
            ASSERT_EQ(lines.size(), sentences.size());
            for (std::size_t at = 0; at < lines.size(); ++at)
                EXPECT_EQ(final_of(lines[at], finals), final_of(sentences[at], finals)) << "line " << at;
        }
    }
}

// A run-on text of `filler` words, longer than the grammar driver's pieces, with `shape` at every byte
// offset around the first place it may be cut: the shape is read there as it is on its own.
inline void expect_read_alike_around_the_cut(const char *language, const std::string &filler, const std::string &blank,
                                             const std::vector<std::string> &shapes, std::size_t cut,
                                             Speaker speak = spoken) {
    for (const std::string &shape : shapes) {
        const std::string alone = speak(shape, language);
        for (std::size_t offset = cut - 24; offset < cut + 8; ++offset) {
            // A first word of varying length moves the shape over every byte offset.
            std::string text = blank.empty() ? std::string() : std::string(1 + offset % 8, 'x') + blank;
            while (text.size() < offset)
                text += filler + blank;
            text += shape;
            for (int i = 0; i < 40; ++i)
                text += blank + filler;
            const std::string out = speak(text, language);
            EXPECT_NE(out.find(alone), std::string::npos)
                << language << " " << shape << " at " << text.size() - 40 * (blank + filler).size() - shape.size()
                << ": " << alone << " not in " << out;
        }
    }
}

} // namespace dictel::test
