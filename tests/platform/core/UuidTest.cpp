/*
 * Checks random identifiers, their text form and the parser's strictness. Parsing yields an
 * optional, so malformed text gives an empty result.
 */
#include "platform/core/Uuid.hpp"

#include <gtest/gtest.h>

#include <set>

using sonvale::platform::Uuid;

TEST(Uuid, RandomIdentifiersAreVersionFourAndDistinct) {
    std::set<Uuid> seen;
    for (int i = 0; i < 1000; ++i) {
        const Uuid uuid = Uuid::random();
        // The version is the high half of byte 6. The variant is the top two bits of byte 8,
        // binary 10: 0x93 shifted right by 6 gives 2.
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes()[8] >> 6, 2);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, TextIsUpperCaseCanonicalAndRoundTrips) {
    const auto parsed = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    const Uuid random = Uuid::random();
    EXPECT_EQ(Uuid::parse(random.string()), random);
    EXPECT_EQ(Uuid().string(), "00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, RejectsMalformedText) {
    // In turn: empty, no hyphens, a digit short, a digit over, a letter beyond F, and a wrong
    // separator in the first and last place.
    for (const char *text : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                             "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                             "E621E1F8_C36C-495A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-93FC+0C247A3E6E5F"})
        EXPECT_FALSE(Uuid::parse(text)) << text;
}
