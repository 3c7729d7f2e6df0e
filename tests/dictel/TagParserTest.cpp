/*
 * Checks how TagParser turns tagged text into nested fields holding text, further fields or an
 * order marker. The helpers text, list and marker build the expected trees, and PrintTo writes a
 * field out when a comparison fails. Reading stops at the first thing that cannot be parsed:
 * fields gives what was finished by then, and position tells where it stopped.
 */
#include "fst/driver/TagParser.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace dictel::fst::driver {

// Readable failures: a field as the tag text it stands for.
void PrintTo(const Field &field, std::ostream *out) {
    *out << field.name;
    // The value holds one of three kinds. Text and nested fields are tried here, so the last
    // branch is left for the order marker.
    if (const auto *text = std::get_if<std::string>(&field.value)) {
        *out << ": \u2039" << *text << "\u203a ";
    } else if (const auto *fields = std::get_if<std::vector<Field>>(&field.value)) {
        *out << " { ";
        for (const Field &nested : *fields)
            PrintTo(nested, out);
        *out << "} ";
    } else {
        *out << ": true ";
    }
}

namespace {
namespace tag_parser_test {

Field text(std::string name, std::string value) {
    return {std::move(name), std::move(value)};
}
Field list(std::string name, std::vector<Field> fields) {
    return {std::move(name), std::move(fields)};
}
// What "preserve_order: true" parses to. It stands in the list at the place where it was read,
// between day and month in the date case.
Field marker() {
    return {order_marker_name, OrderMarker{}};
}

TEST(TagParser, ReadsTheTaggedTextOfAClassifier) {
    struct Case {
        std::string tagged;
        std::vector<Field> want;
    };
    // A quote ends a value only when a blank follows. In ""hi"" the second quote is followed by h
    // and the third by another quote, so both belong to the value and the fourth closes it. Names
    // without braces nest: "a b c" is a holding b holding c, and c is empty.
    const Case cases[] = {
        {R"(tokens { name: ""hi"" })", {list("tokens", {text("name", R"("hi")")})}},
        {R"(tokens { name: "x"y" })", {list("tokens", {text("name", R"(x"y)")})}},
        {"a b c", {list("a", {list("b", {list("c", {})})})}},
        {R"(tokens { cardinal { negative: "true" integer: "twelve" } } tokens { name: "apples." })",
         {list("tokens", {list("cardinal", {text("negative", "true"), text("integer", "twelve")})}),
          list("tokens", {text("name", "apples.")})}},
        {R"(tokens { date { day: "1" preserve_order: true month: "mai" } })",
         {list("tokens", {list("date", {text("day", "1"), marker(), text("month", "mai")})})}},
        {"tokens{name:\"ü ß\"}", {list("tokens", {text("name", "ü ß\"}")})}},       // no blank after the quote
        {"\u3000tokens\t{ name: \"x\" \n}", {list("tokens", {text("name", "x")})}}, // Unicode white space
        {"tokens { name: \"x\"\n}", {list("tokens", {text("name", "x\"\n}")})}},    // only a blank ends a value
        {R"(tokens { name: "open)", {list("tokens", {text("name", "open")})}},      // runs to the end
        {R"(tokens { name: "a" } ! tokens { name: "b" })", {list("tokens", {text("name", "a")})}},
        {"", {}},
        {"{ x }", {}},
    };
    for (const Case &c : cases) {
        TagParser parser(c.tagged);
        EXPECT_EQ(parser.fields(), c.want) << c.tagged;
    }
}

TEST(TagParser, StopsAtUnparsableTextAndLeavesThePosition) {
    TagParser parser("a: \"1\" # b");
    EXPECT_EQ(parser.fields(), std::vector<Field>{text("a", "1")});
    // The parser has passed the blank after the value and stands on the "#", the eighth byte.
    EXPECT_EQ(parser.position(), 7u);
}

TEST(TagParser, NestingBeyondTheBoundCountsAsUnparsable) {
    // Puts one field before and one after the nest, so the result shows whether reading got past
    // it. Depth 1 gives first, then n holding name, then last.
    const auto nested = [](std::size_t depth) {
        std::string tagged = "first: \"kept\" ";
        for (std::size_t i = 0; i < depth; ++i)
            tagged += "n { ";
        tagged += "name: \"x\"";
        for (std::size_t i = 0; i < depth; ++i)
            tagged += " }";
        return tagged + " last: \"after\"";
    };
    // Exactly at the bound everything is read: first, the outermost n and last make three fields.
    EXPECT_EQ(TagParser(nested(TagParser::max_depth)).fields().size(), 3u);
    // Too deep: the fields finished before it are all that is read.
    EXPECT_EQ(TagParser(nested(TagParser::max_depth + 1)).fields(), std::vector<Field>{text("first", "kept")});
    // At 100000 levels the answer is the same as at one level past the bound.
    EXPECT_EQ(TagParser(nested(100000)).fields(), std::vector<Field>{text("first", "kept")});
}

} // namespace tag_parser_test
} // namespace
} // namespace dictel::fst::driver
