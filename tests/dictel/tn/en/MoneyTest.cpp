#include "tn/en/Money.hpp"

#include "ParseCases.hpp"

namespace dictel::tn::en {
namespace {

using testing::expect_parses;

TEST(MoneyParse, PlainAmounts) {
    expect_parses(money::parse, {{"$1", "one dollar"},
                                 {"$1.00", "one dollar"},
                                 {"$0", "zero dollars"},
                                 {"$0.00", "zero dollars"},
                                 {"$0.01", "one cent"},
                                 {"$.5", "fifty cents"},
                                 {"$1.5", "one dollar fifty cents"},
                                 {"$2.05", "two dollars five cents"},
                                 {"$2.500", "two dollars fifty cents"},
                                 {"$5.", "five dollars"},
                                 {"$1,005", "one thousand and five dollars"},
                                 {"$1,234.56", "one thousand two hundred and thirty four dollars fifty six cents"},
                                 {"$2.125", "two point one two five dollars"},
                                 {"$.125", "point one two five dollars"},
                                 {"$ 5", "five dollars"},
                                 {"\u00a31.01", "one pound one penny"},
                                 {"\u00a30.05", "five pence"},
                                 {"\u20ac3.10", "three euros ten cents"},
                                 {"\u00a5100", "one hundred yen"},
                                 {"\u00a51.01", "one yen one sen"},
                                 {"\u20a9500", "five hundred won"},
                                 {"\u20a90.02", "two jeon"},
                                 {"US$5", "five us dollars"},
                                 {"US$1", "one us dollar"}});
}

TEST(MoneyParse, ScalesAndRates) {
    expect_parses(money::parse, {{"$5K", "five thousand dollars"},
                                 {"$150k", "one hundred fifty thousand dollars"},
                                 {"$1M", "one million dollars"},
                                 {"$3b", "three billion dollars"},
                                 {"$2 T", "two trillion dollars"},
                                 {"$1.5M", "one point five million dollars"},
                                 {"\u20ac2.5M", "two point five million euros"},
                                 {"\u20ac2.25 billion", "two point two five billion euros"},
                                 {"$5 million", "five million dollars"},
                                 {"$1 trillion", "one trillion dollars"},
                                 {"$5thousand", "five thousand dollars"},
                                 {"$1,000,000 thousand", "one million thousand dollars"},
                                 {"$20/hr", "twenty dollars per hour"},
                                 {"$5.50/hr", "five dollars fifty cents per hour"},
                                 {"$100/d", "one hundred dollars per day"},
                                 {"$9/mo", "nine dollars per month"},
                                 {"$1/yr", "one dollar per year"},
                                 {"$40/wk", "forty dollars per week"},
                                 {"$1 / sec", "one dollar per second"},
                                 {"$2/min", "two dollars per minute"}});
}

TEST(MoneyParse, RejectsOtherTexts) {
    expect_parses(money::parse, {{"$5 Million", std::nullopt},
                                 {"$5bn", std::nullopt},
                                 {"$.5M", std::nullopt},
                                 {"$1,000.5M", std::nullopt},
                                 {"$20/h", std::nullopt},
                                 {"-$5", std::nullopt},
                                 {"$-5", std::nullopt},
                                 {"5$", std::nullopt},
                                 {"USD 5", std::nullopt},
                                 {"$", std::nullopt},
                                 {"$ ", std::nullopt},
                                 {"$1.2.3", std::nullopt},
                                 {"$five", std::nullopt},
                                 {"", std::nullopt}});
}

TEST(MoneyAmountWords, AndBeforeTheLastGroup) {
    const std::pair<int64_t, std::string_view> cases[] = {{0, "zero"},
                                                          {-3, "minus three"},
                                                          {5, "five"},
                                                          {105, "one hundred and five"},
                                                          {1005, "one thousand and five"},
                                                          {1250, "one thousand two hundred and fifty"},
                                                          {2000, "two thousand"},
                                                          {1000100, "one million one hundred"}};
    for (const auto &[n, words] : cases)
        EXPECT_EQ(money::amount_words(n), words) << n;
}

} // namespace
} // namespace dictel::tn::en
