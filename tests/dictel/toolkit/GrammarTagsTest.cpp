/*
 * Checks that grammars made with the toolkit and the driver agree on the tagged text that passes
 * between them. In one direction a writer grammar tags plain text and TagParser must recover the
 * fields. In the other, permute serializes fields and a reader grammar must accept the result.
 * Both directions are tried with and without the marker that fixes the order of fields.
 */
#include "ToolkitFixtures.hpp"

#include "fst/Engine.hpp"
#include "fst/Transducer.hpp"
#include "fst/driver/Permute.hpp"
#include "fst/driver/TagParser.hpp"

#include <gtest/gtest.h>

namespace dictel::test::toolkit {
namespace {

using fst::driver::Field;
using fst::driver::OrderMarker;

std::vector<Field> parsed(const std::string &tagged) {
    return fst::driver::TagParser(tagged).fields();
}

TEST(GrammarTags, WrittenTagsParseBackIntoTheirFields) {
    const auto writer = fst::Transducer::read(tag_writer_grammar(false));
    const auto tagged = fst::engine::apply(*writer, "hello 42");
    ASSERT_TRUE(tagged.has_value());
    // The blank splits the input into two tokens: the word is held as a name, the number as a
    // cardinal with its digits one level deeper.
    const std::vector<Field> expected = {
        {"tokens", std::vector<Field>{{"name", std::string("hello")}}},
        {"tokens", std::vector<Field>{{"cardinal", std::vector<Field>{{"integer", std::string("42")}}}}},
    };
    EXPECT_EQ(parsed(*tagged), expected) << *tagged;
}

TEST(GrammarTags, TheOrderMarkerParsesBackAsTheMarker) {
    const auto writer = fst::Transducer::read(tag_writer_grammar(true));
    const auto tagged = fst::engine::apply(*writer, "7");
    ASSERT_TRUE(tagged.has_value());
    // The marker is a field of the cardinal record itself, after its last value, and holds an
    // OrderMarker where other fields hold text or nested fields.
    const std::vector<Field> expected = {
        {"tokens",
         std::vector<Field>{{"cardinal", std::vector<Field>{{"integer", std::string("7")}, {"preserve_order", OrderMarker{}}}}}},
    };
    EXPECT_EQ(parsed(*tagged), expected) << *tagged;
}

// A record of three fields in one token; the marker, when asked for, goes last.
std::vector<Field> money_token(bool keep_order) {
    std::vector<Field> record = {{"currency", std::string("usd")}, {"amount", std::string("5")}, {"note", std::string("cash")}};
    if (keep_order)
        record.push_back({"preserve_order", OrderMarker{}});
    return {{"tokens", std::vector<Field>{{"money", record}}}};
}

TEST(GrammarTags, AReaderAcceptsEverySerializationOfItsRecord) {
    const auto reader = fst::Transducer::read(record_reader_grammar(false));
    const auto candidates = fst::driver::permute(money_token(false));
    // Three fields without a marker can stand in 3 x 2 x 1 = 6 orders.
    ASSERT_EQ(candidates.size(), 6u);
    for (const auto &candidate : candidates) {
        const auto read = fst::engine::apply(*reader, candidate);
        ASSERT_TRUE(read.has_value()) << "rejected: [" << candidate << "]";
        // Looks for each part anywhere in the result, since the fields arrive in a different order
        // in each candidate.
        for (const char *part : {"currency=usd ", "amount=5 ", "note=cash "})
            EXPECT_NE(read->find(part), std::string::npos) << *read;
    }
}

TEST(GrammarTags, AnOrderKeepingReaderAcceptsTheTaggedOrderWithTheMarkerOnly) {
    const auto reader = fst::Transducer::read(record_reader_grammar(true));
    const auto candidates = fst::driver::permute(money_token(true));
    // The marker leaves one serialization, the order in which the fields were tagged.
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(fst::engine::apply(*reader, candidates[0]), "currency=usd amount=5 note=cash ");
    // One of these six has the same field order as the marked text and is still refused, so the
    // reader needs the marker itself and not just the right order.
    for (const auto &unmarked : fst::driver::permute(money_token(false)))
        EXPECT_EQ(fst::engine::apply(*reader, unmarked), std::nullopt) << unmarked;
}

} // namespace
} // namespace dictel::test::toolkit
