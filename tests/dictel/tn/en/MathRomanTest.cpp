#include "tn/en/Math.hpp"
#include "tn/en/Roman.hpp"

#include "ParseCases.hpp"

namespace dictel::tn::en {
namespace {

using testing::expect_parses;

TEST(MathParse, Equations) {
    expect_parses(math::parse, {{"2+2=4", "two plus two equals four"},
                                {"x = y * 3", "x equals y times three"},
                                {"a/b=c", "a divided by b equals c"},
                                {"-5=x", "minus five equals x"},
                                {"123=abc", "one hundred twenty three equals abc"},
                                {"10-3 = 7", "ten minus three equals seven"},
                                {"x==y", "x equals equals y"},
                                {"=", "equals"}});
}

TEST(MathParse, RejectsOtherTexts) {
    expect_parses(math::parse, {{"2+2", std::nullopt},
                                {"3.5+1=4.5", std::nullopt},
                                {"x=2^3", std::nullopt},
                                {"x=(2)", std::nullopt},
                                {"1,000=x", std::nullopt},
                                {"\u00e9=1", std::nullopt},
                                {"2x=4", std::nullopt},
                                {"x=9223372036854775808", std::nullopt}});
}

TEST(RomanParse, SectionWordsAndCapitalizedWords) {
    expect_parses(roman::parse, {{"Chapter IV", "Chapter four"},
                                 {"section xii", "section twelve"},
                                 {"PART ii", "PART two"},
                                 {"Part I", "Part one"},
                                 {"Article  MCMXCIV ", "Article one thousand nine hundred ninety four"},
                                 {"Chapter IIII", "Chapter four"},
                                 {"Chapter IC", "Chapter ninety nine"},
                                 {"Chapter VX", "Chapter five"},
                                 {"Chapter mix", "Chapter one thousand nine"},
                                 {"Level XIV", "Level fourteen"},
                                 {"Paragraph V", "Paragraph five"},
                                 {"Class iii", "Class three"},
                                 {"Volume XII", "Volume twelve"},
                                 {"Act III", "Act three"},
                                 {"Bowl LVII", "Bowl fifty seven"},
                                 {"Episode IV", "Episode four"}});
}

TEST(RomanParse, ANumeralRanksARulersNameAndCountsAfterOtherNames) {
    expect_parses(roman::parse, {{"Henry VIII", "Henry the eighth"},
                                 {"Louis XIV", "Louis the fourteenth"},
                                 {"Elizabeth II", "Elizabeth the second"},
                                 {"Pius XII", "Pius the twelfth"},
                                 {"Henry V", "Henry the fifth"},
                                 {"Pius X", "Pius the tenth"},
                                 {"Gamma II", "Gamma two"},
                                 {"Apollo XIII", "Apollo thirteen"},
                                 {"Rocky II", "Rocky two"},
                                 {"Vatican II", "Vatican two"},
                                 {"Fantasy VII", "Fantasy seven"},
                                 {"Malcolm X", std::nullopt},
                                 {"Washington DC", std::nullopt},
                                 {"Henry I", std::nullopt}});
}

TEST(RomanParse, RejectsOtherTexts) {
    expect_parses(roman::parse, {{"IV", std::nullopt},
                                 {"Chapter", std::nullopt},
                                 {"Chapter ", std::nullopt},
                                 {"Level V", std::nullopt},
                                 {"World War II", std::nullopt},
                                 {"LeVel II", std::nullopt},
                                 {"level II", std::nullopt},
                                 {"A II", std::nullopt},
                                 {"Chapter 4", std::nullopt},
                                 {"Chapter IVa", std::nullopt},
                                 {"He did", std::nullopt}, // words in small letters rank nobody
                                 {"Mix civil", std::nullopt},
                                 {"Henry viii", std::nullopt}});
}

} // namespace
} // namespace dictel::tn::en
