// The bundled Mandarin and Japanese grammars: the tokens the classifiers write, the verbalizers
// speaking every token written, and the classifiers accepting any text without a blank ever being
// added between tokens.
#include "dictel/grammars/zh_ja/RandomUnspacedText.hpp"
#include "dictel/grammars/zh_ja/SpellOutReference.hpp"
#include "fst/Engine.hpp"
#include "fst/Grammars.hpp"
#include "fst/driver/Permute.hpp"
#include "fst/driver/TagParser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace dictel::test {
namespace {

void expect_tokens(const Language &language, const std::vector<std::pair<const char *, const char *>> &cases) {
    for (const auto &[input, tagged] : cases)
        EXPECT_EQ(fst::engine::apply(language.classifier, input), std::optional<std::string>(tagged))
            << language.code << ": " << input;
}

TEST(MandarinClassifier, CutsNumberRunsOutOfTheText) {
    expect_tokens(mandarin(),
                  {
                      {"我有3个苹果。", R"(tokens { name: "我有" } tokens { cardinal { integer: "三" } } )"
                                        R"(tokens { name: "个苹果。" } )"},
                      {"有2个", R"(tokens { name: "有" } tokens { cardinal { integer: "两" } } )"
                                R"(tokens { name: "个" } )"},
                      {"-3.05", R"(tokens { decimal { negative: "true" integer_part: "三" fractional_part: "零五" } } )"},
                      {"3/4", R"(tokens { fraction { numerator: "三" denominator: "四" } } )"},
                      {"２０％", R"(tokens { fraction { denominator: "百" numerator: "二十" } } )"},
                      {"是第200名", R"(tokens { name: "是" } tokens { ordinal { integer: "第二百" } } )"
                                   R"(tokens { name: "名" } )"},
                      {"3.", R"(tokens { cardinal { integer: "三" } } tokens { name: "." } )"},
                  });
}

TEST(MandarinClassifier, KeepsRunsThatAreNoNumberAsWritten) {
    // Latin letters with digits, runs that are not one number, a zero denominator.
    expect_tokens(mandarin(), {
                                  {"MP3", R"(tokens { name: "MP3" } )"},
                                  {"v1.2.3版", R"(tokens { name: "v1.2.3" } tokens { name: "版" } )"},
                                  {"2024-01-01", R"(tokens { name: "2024-01-01" } )"},
                                  {"3/0", R"(tokens { name: "3/0" } )"},
                                  {"说\"好\"", R"(tokens { name: "说" } tokens { name: """ } tokens { name: "好" } )"
                                               R"(tokens { name: """ } )"},
                              });
}

TEST(JapaneseClassifier, CutsNumberRunsOutOfTheText) {
    expect_tokens(japanese(),
                  {
                      {"りんごを3個", R"(tokens { name: "りんごを" } tokens { cardinal { integer: "三" } } )"
                                      R"(tokens { name: "個" } )"},
                      {"3番目の", R"(tokens { ordinal { integer: "三番目" } } tokens { name: "の" } )"},
                      {"第11000", R"(tokens { ordinal { integer: "第一万千" } } )"},
                      {"−1/2", R"(tokens { fraction { negative: "true" numerator: "一" denominator: "二" } } )"},
                      {"50%", R"(tokens { cardinal { integer: "五十" } } tokens { name: "パーセント" } )"},
                      {"A4", R"(tokens { name: "A4" } )"},
                  });
}

// Inputs that make every kind of record and name.
const std::vector<const char *> &record_inputs() {
    static const std::vector<const char *> inputs = {"-21", "007", "1,234,567", "12345678901234567", "-3.5", "１．７５",
                                                     "-3/4", "50%", "-3.5%", "第3", "3番目", "2个", "MP3", "你好 世界\t",
                                                     "\"", "3:2"};
    return inputs;
}

TEST(UnspacedGrammars, VerbalizersSpeakEveryTokenTheClassifiersWrite) {
    for (const Language &language : {mandarin(), japanese()})
        for (const char *input : record_inputs()) {
            const auto tagged = fst::engine::apply(language.classifier, input);
            ASSERT_TRUE(tagged) << language.code << ": " << input;
            for (const auto &token : fst::driver::TagParser(*tagged).fields()) {
                EXPECT_TRUE(spoken_token(language, token)) << language.code << ": " << input;
            }
        }
}

TEST(UnspacedGrammars, ClassifiersAcceptEveryTextAndAddNoBlank) {
    // A thousand texts per language here; the exhaustive checks run ten thousand.
    expect_random_texts_spoken_without_added_blanks(1000);
}

} // namespace
} // namespace dictel::test
