/*
 * Pins down the order, the exact text and the number of the candidates that permute offers a
 * verbalizer. Tagged text is parsed, or fields are built by hand, then perms orders one list of
 * fields and permute writes out whole tokens, nested lists included. The expected strings fix
 * every blank, doubled ones too, so a change in spacing fails here even if the order is right.
 */
#include "fst/driver/Permute.hpp"
#include "fst/driver/TagParser.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace dictel::fst::driver {
namespace {

Field text(std::string name, std::string value) {
    return {std::move(name), std::move(value)};
}
// Wraps a list of fields as a record, the nested counterpart of text.
Field list(std::string name, std::vector<Field> fields) {
    return {std::move(name), std::move(fields)};
}

std::vector<std::string> names(const std::vector<Field> &order) {
    std::vector<std::string> out;
    for (const Field &f : order)
        out.push_back(f.name);
    return out;
}

TEST(Permute, OrdersEachFieldFirstThenTheRest) {
    const std::vector<Field> abc = {text("a", "1"), text("b", "2"), text("c", "3")};
    std::vector<std::vector<std::string>> orders;
    for (const auto &order : perms(abc))
        orders.push_back(names(order));
    EXPECT_EQ(
        orders,
        (std::vector<std::vector<std::string>>{
            {"a", "b", "c"}, {"a", "c", "b"}, {"b", "a", "c"}, {"b", "c", "a"}, {"c", "a", "b"}, {"c", "b", "a"}}));
    // An empty list has exactly one order, the empty one, so a record without fields still yields
    // a candidate.
    EXPECT_EQ(perms({}).size(), 1u);
    EXPECT_EQ(perms({text("a", "1")}).size(), 1u);
}

TEST(Permute, SerializesTokensAsTheVerbalizersReadThem) {
    const auto token = TagParser(R"(tokens { cardinal { negative: "true" integer: "twelve" } })").fields();
    EXPECT_EQ(permute(token), (std::vector<std::string>{
                                  R"( tokens {  cardinal { negative: "true" integer: "twelve"  }  } )",
                                  R"( tokens {  cardinal { integer: "twelve" negative: "true"  }  } )",
                              }));
    // With preserve_order among the fields, only the tagged order comes back, where three fields
    // would otherwise give six. The flag itself stays in the output, without quotes.
    const auto ordered = TagParser(R"(tokens { time { hours: "3" preserve_order: true minutes: "5" } })").fields();
    EXPECT_EQ(permute(ordered),
              std::vector<std::string>{R"( tokens {  time { hours: "3" preserve_order: true minutes: "5"  }  } )"});
}

TEST(Permute, ThreeFieldsGiveSixCandidatesInOrder) {
    const auto candidates = permute({text("a", "1"), text("b", "2"), text("c", "3")});
    EXPECT_EQ(candidates, (std::vector<std::string>{R"(a: "1" b: "2" c: "3" )", R"(a: "1" c: "3" b: "2" )",
                                                    R"(b: "2" a: "1" c: "3" )", R"(b: "2" c: "3" a: "1" )",
                                                    R"(c: "3" a: "1" b: "2" )", R"(c: "3" b: "2" a: "1" )"}));
}

TEST(Permute, CandidatesOfOneTokenAreCapped) {
    // The loop runs from 'a' to 'f', six names, and adding "g" makes seven, one past the limit.
    std::vector<Field> six, seven;
    for (char name = 'a'; name < 'g'; ++name)
        six.push_back(text(std::string(1, name), "v"));
    seven = six;
    seven.push_back(text("g", "v"));

    const auto all_orders = permute(six);
    // Six fields have 6! = 720 orders; the set drops duplicates, so this proves that all of them
    // differ.
    EXPECT_EQ(std::set<std::string>(all_orders.begin(), all_orders.end()).size(), 720u);
    // More than six fields: the tagged order only.
    EXPECT_EQ(permute(seven), std::vector<std::string>{R"(a: "v" b: "v" c: "v" d: "v" e: "v" f: "v" g: "v" )"});

    // Two records of six fields would multiply to 2 · 720 · 720; the first 720 are kept, in order.
    const std::vector<Field> token = {list("tokens", {list("x", six), list("y", six)})};
    const auto capped = permute(token);
    ASSERT_EQ(capped.size(), max_candidates);
    const auto &ys = all_orders;
    EXPECT_EQ(capped[0], " tokens {  x { " + all_orders[0] + " }  y { " + ys[0] + " }  } ");
    // The last record varies fastest: x keeps its first order while y runs through all 720, which
    // uses up the cap before x changes.
    EXPECT_EQ(capped[719], " tokens {  x { " + all_orders[0] + " }  y { " + ys[719] + " }  } ");
}

} // namespace
} // namespace dictel::fst::driver
