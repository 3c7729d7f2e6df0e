// The bundled Mandarin and Japanese grammars: the tokens the classifiers write (numbers, dates, times,
// money, measures and ranges), the verbalizers speaking every token written, and the classifiers
// accepting any text without a blank ever being added between tokens.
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

// Runs only the classifier, so no verbalizer has a part in these cases. The whole tagged text is
// compared character by character: the order of fields and the blank after each token's closing
// brace, the last one's too, belong to the expected string. The result is compared as an optional,
// so an input that the classifier rejects is reported as a mismatch instead of being dereferenced,
// and the remaining cases still run.
void expect_tokens(const Language &language, const std::vector<std::pair<const char *, const char *>> &cases) {
    for (const auto &[input, tagged] : cases)
        EXPECT_EQ(fst::engine::apply(language.classifier, input), std::optional<std::string>(tagged))
            << language.code << ": " << input;
}

// The words depend on where the number stands: the 2 of "有2个" is "两", but 200 after "第" keeps "二"
// and takes "第" into its own field. A minus sign becomes a field of its own, and the digits after
// the point are read one by one, so "-3.05" gives "三" and "零五". A point with no digit after it
// stays out of the number, as in "3.". Full-width "２０％" is read as a percentage, with the
// denominator "百" written first.
TEST(MandarinClassifier, CutsNumberRunsOutOfTheText) {
    expect_tokens(
        mandarin(),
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

// A run is kept whole, not cut at the digits inside it: "v1.2.3版" splits only before "版". "3/0"
// stays a name although "3/4" is a fraction. A quotation mark is a token of its own and is written
// unescaped, as three marks in a row, so whatever reads the tagged text has to accept that form.
TEST(MandarinClassifier, KeepsRunsThatAreNoNumberAsWritten) {
    // Latin letters with digits, runs that are not one number, a zero denominator.
    expect_tokens(mandarin(), {
                                  {"MP3", R"(tokens { name: "MP3" } )"},
                                  {"v1.2.3版", R"(tokens { name: "v1.2.3" } tokens { name: "版" } )"},
                                  {"1-2-3-4", R"(tokens { name: "1-2-3-4" } )"},
                                  {"3/0", R"(tokens { name: "3/0" } )"},
                                  {"说\"好\"", R"(tokens { name: "说" } tokens { name: """ } tokens { name: "好" } )"
                                               R"(tokens { name: """ } )"},
                              });
}

// A four-digit year is read digit by digit, while 221 after an era is a cardinal. Months and days
// drop their leading zero ("03" is "三月"), but minutes and seconds keep it ("05" is "零五秒"). The day
// keeps "号" where the text has it and gets "日" where the date has only hyphens. The currency field
// comes first or last as in the input. A thirteenth month leaves the whole date as one name, with
// none of its numbers converted.
TEST(MandarinClassifier, WritesDatesTimesMoneyMeasuresAndRangesWithTheirFields) {
    expect_tokens(mandarin(),
                  {
                      {"公元前221年3月5号",
                       R"(tokens { date { era: "公元前" year: "二百二十一年" month: "三月" day: "五号" } } )"},
                      {"2024-03-05", R"(tokens { date { year: "二零二四年" month: "三月" day: "五日" } } )"},
                      {"14:00:05", R"(tokens { time { hours: "十四点" minutes: "零分" seconds: "零五秒" } } )"},
                      {"¥12.05", R"(tokens { money { currency: "元" currency_maj: "十二" currency_min: "零五分" } } )"},
                      {"3.5美元", R"(tokens { money { currency_maj: "三点五" currency: "美元" } } )"},
                      {"-3.5kg", R"(tokens { measure { negative: "true" integer_part: "三" fractional_part: "五" )"
                                 R"(units: "千克" } } )"},
                      {"3-5个", R"(tokens { cardinal { range: "三到五" } } tokens { name: "个" } )"},
                      {"2024年13月5日", R"(tokens { name: "2024年13月5日" } )"},
                  });
}

// Unlike in Mandarin, the year 2024 is a cardinal and the "05" of a time loses its zero: "五分".
// "午後" stays a name in front of the time. An era limits its years: Showa ended in its 64th, so
// "昭和65年" is kept as written.
TEST(JapaneseClassifier, WritesDatesAndTimesWithTheirFields) {
    expect_tokens(japanese(),
                  {
                      {"令和6年5月1日", R"(tokens { date { era: "令和" year: "六年" month: "五月" day: "一日" } } )"},
                      {"2024/3/5", R"(tokens { date { year: "二千二十四年" month: "三月" day: "五日" } } )"},
                      {"午後2時", R"(tokens { name: "午後" } tokens { time { hours: "二時" } } )"},
                      {"14:05:30", R"(tokens { time { hours: "十四時" minutes: "五分" seconds: "三十秒" } } )"},
                      {"昭和65年", R"(tokens { name: "昭和65年" } )"},
                  });
}

// "番目" after a number makes it an ordinal just as "第" before it does. 11000 is "一万千", with no "一"
// before "千". "50%" becomes two tokens, a cardinal and the name "パーセント", where Mandarin writes a
// single fraction.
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
    // Both languages get the whole list, so each also meets forms of the other, such as "14点30分"
    // and "14時30分". A kind of token that no input here produces is not checked by the verbalizer
    // test below.
    static const std::vector<const char *> inputs = {"-21",
                                                     "007",
                                                     "1,234,567",
                                                     "12345678901234567",
                                                     "-3.5",
                                                     "１．７５",
                                                     "-3/4",
                                                     "50%",
                                                     "-3.5%",
                                                     "第3",
                                                     "3番目",
                                                     "2个",
                                                     "MP3",
                                                     "你好 世界\t",
                                                     "\"",
                                                     "3:2",
                                                     "2024年3月5日",
                                                     "公元前221年",
                                                     "2024/3/5",
                                                     "14:30:15",
                                                     "14点30分",
                                                     "14時30分",
                                                     "令和6年",
                                                     "¥12.50",
                                                     "12.05元",
                                                     "$12.50",
                                                     "-3.5kg",
                                                     "3-5km",
                                                     "10%-20%",
                                                     "25℃",
                                                     "2024年13月5日",
                                                     "¥12.505"};
    return inputs;
}

// Checks that each token can be spoken, not which words come out.
TEST(UnspacedGrammars, VerbalizersSpeakEveryTokenTheClassifiersWrite) {
    for (const Language &language : {mandarin(), japanese()})
        for (const char *input : record_inputs()) {
            const auto tagged = fst::engine::apply(language.classifier, input);
            // Stops the whole test at the first rejected input, because the next line dereferences
            // the result. A token that cannot be spoken is only recorded, and the loop goes on.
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
