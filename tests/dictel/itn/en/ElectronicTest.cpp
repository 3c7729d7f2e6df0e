/*
 * Checks the reader that joins spoken e-mail and web addresses into written ones. The whole parser
 * gives nothing for a phrase that holds no address it accepts, whereas the domain reader returns
 * text for every input tried here. The last test fixes where an address stops, so that the words
 * of the sentence after it keep their blanks.
 */
#include "itn/en/Electronic.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dictel::itn::en::electronic {
namespace {

TEST(SpokenElectronic, Addresses) {
    struct Case {
        std::string text, want;
    };
    // Single letters are joined and digit words become digits, so "j o h n" gives "john" and "one
    // two three" gives "123". Letters keep their case from the input. An "at" alone is not enough:
    // "foo at bar" has no dot and gives nothing.
    const Case cases[] = {
        {"john at example dot com", "john@example.com"},
        {"John Dot Smith at Example dot com", "John.Smith@Example.com"},
        {"john underscore doe one two three at example dot net", "john_doe123@example.net"},
        {"j o h n at example dot co dot uk", "john@example.co.uk"},
        {"john dash doe at my dash site dot org", "john-doe@my-site.org"},
        {"dot john at x dot com", "dot john@x.com"},
        {"john.smith one at x dot com", "john.smith 1@x.com"},
        {"look at this dot com", "look@this dot com"},
        {"JOHN AT EXAMPLE DOT COM", "JOHN@EXAMPLE.COM"},
        {"h t t p s colon slash slash w w w dot example dot com", "https://www.example.com"},
        {"h t t p colon slash slash example dot com", "http://example.com"},
        {"https colon slash slash example dot com", "https://example.com"},
        {"http colon slash slash example dot org slash docs", "http://example.org/docs"},
        {"w w w dot example dot org", "www.example.org"},
        {"w w w. example dot org", "www.example.org"},
        {"w w w . example dot org", "www.example.org"},
        {"www dot example dot org", "www.example.org"},
        {"example dot com colon eight zero", "example.com:80"},
        {"test one two three dot net", "test123.net"},
        {"a b c dot com", "abc.com"},
        {"my site dot com", "mysite.com"},
        {"j smith dot com", "jsmith.com"},
        {"example dot com is great", "example.com is great"},
        {"example dot com @ home", "example.com @ home"},
        {"the site is example dot com", "nothing"},
        {"foo at bar", "nothing"},
        {"example", "nothing"},
        {"", "nothing"},
        // Key words found without lower-casing changing byte positions.
        {"İİİİ at example dot com", "İİİİ@example.com"},
        {"ẞẞẞẞẞẞ at Example dot com", "ẞẞẞẞẞẞ@Example.com"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(c.text).value_or("nothing"), c.want) << c.text;
}

// Text without any domain comes back unchanged, even when empty, so a caller cannot use this
// result to tell whether an address was found.
TEST(SpokenElectronic, DomainReaderNeverRejects) {
    EXPECT_EQ(parse_domain_part_with_case("Example dot com"), "Example.com");
    EXPECT_EQ(parse_domain_part_with_case("x dot o"), "x.o"); // a lone "o" is a letter in a domain
    EXPECT_EQ(parse_domain_part_with_case("site dot c o m"), "site.com");
    // Nothing marks these two words as a domain, so the blank between them has to stay.
    EXPECT_EQ(parse_domain_part_with_case("is it"), "is it");
    EXPECT_EQ(parse_domain_part_with_case(""), "");
}

// After "com" or "co dot uk" the host is complete, so a following number word belongs to the
// sentence and stays a word: "one more" must not turn into "com1more".
TEST(SpokenElectronic, AHostEndsAtItsTopLevelLabelAndAPathAtItsLastSegment) {
    EXPECT_EQ(parse_domain_part_with_case("example dot com one more"), "example.com one more");
    EXPECT_EQ(parse("jane at example dot co dot uk two").value_or("nothing"), "jane@example.co.uk two");
    // Digits before a later dot or slash, or after a port, are the address's own.
    EXPECT_EQ(parse_domain_part_with_case("site one dot example dot com"), "site1.example.com");
    // The slash after "two" shows that the segment goes on, so the number joins it as "page2". At
    // the end of the phrase, "page two" keeps its blank and its word.
    EXPECT_EQ(parse_domain_part_with_case("example dot com slash page two slash intro"), "example.com/page2/intro");
    EXPECT_EQ(parse_domain_part_with_case("example dot com slash file one dot html"), "example.com/file1.html");
    // The colon opens a port, so the digit words after it are joined as 80 even though they end
    // the phrase.
    EXPECT_EQ(parse_domain_part_with_case("example dot com colon eight zero"), "example.com:80");
    EXPECT_EQ(parse_domain_part_with_case("example dot org slash pricing one more"), "example.org/pricing one more");
    // Same words as in the earlier path, but no slash or dot follows "two", so it could be part of
    // the sentence.
    EXPECT_EQ(parse_domain_part_with_case("example dot com slash page two"), "example.com/page two");
}

} // namespace
} // namespace dictel::itn::en::electronic
