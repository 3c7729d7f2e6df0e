#pragma once

// Checks every language's grammars share: the verbalizer takes every serialization of what the
// classifier writes, and the classifier accepts any text.
#include "dictel/grammars/RandomText.hpp"
#include "fst/Engine.hpp"
#include "fst/Grammars.hpp"
#include "fst/driver/Permute.hpp"
#include "fst/driver/TagParser.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace dictel::test {

// Each token the classifier writes for each input, in every field order the normalizer may offer, is
// accepted by the verbalizer.
inline void expect_every_order_verbalized(const fst::LazyGrammar &classifier, const fst::LazyGrammar &verbalizer,
                                          std::initializer_list<const char *> inputs) {
    for (const char *input : inputs) {
        const auto tagged = fst::engine::apply(classifier.get(), input);
        ASSERT_TRUE(tagged) << input;
        fst::driver::TagParser parser(*tagged);
        for (const auto &token : parser.fields())
            for (const std::string &candidate : fst::driver::permute({token}))
                EXPECT_TRUE(fst::engine::apply(verbalizer.get(), candidate)) << input << ": " << candidate;
    }
}

// Ten thousand random texts of the common pieces and the language's own: the classifier accepts every
// one that holds a visible character.
inline void expect_random_texts_classified(const fst::LazyGrammar &classifier,
                                           std::initializer_list<const char *> own_pieces, unsigned seed) {
    std::vector<std::string> pieces = common_text_pieces();
    pieces.insert(pieces.end(), own_pieces.begin(), own_pieces.end());
    std::mt19937 random(seed);
    for (int i = 0; i < 10000; ++i) {
        const std::string text = random_text(random, pieces);
        if (has_visible_character(text)) {
            EXPECT_TRUE(fst::engine::apply(classifier.get(), text)) << "rejected: " << text;
        }
    }
}

} // namespace dictel::test
