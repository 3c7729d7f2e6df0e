#include "tn/Normalize.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dictel::tn {
namespace {

std::string sentence(std::string_view text) {
    return tn_normalize_sentence_with_max_span(text, 16);
}

TEST(TnNormalize, WholeTextReaders) {
    EXPECT_EQ(tn_normalize("  2024 "), "twenty twenty four"); // date before cardinal
    EXPECT_EQ(tn_normalize("Dr."), "doctor");
    EXPECT_EQ(tn_normalize("50%"), "fifty percent");
    EXPECT_EQ(tn_normalize("555-1234"), "five five five, one two three four"); // a telephone number, no range
    EXPECT_EQ(tn_normalize("555-123-4567"), "five five five, one two three, four five six seven");
    EXPECT_EQ(tn_normalize("  plain words  "), "plain words");
    EXPECT_EQ(tn_normalize(" \t "), "");
}

TEST(TnNormalize, AddressSerialAndWordReadersOnlyInSentences) {
    EXPECT_EQ(tn_normalize(" 123 Main St "), "123 Main St");
    EXPECT_EQ(sentence("123 Main St"), "one twenty three Main Street");
    EXPECT_EQ(tn_normalize("ABC123"), "ABC123");
    EXPECT_EQ(sentence("ABC123"), "ABC one two three");
    EXPECT_EQ(tn_normalize("R&D"), "R&D");
    EXPECT_EQ(sentence("R&D"), "R and D");
}

TEST(TnParseSpan, FirstReaderInOrderWithItsPriority) {
    struct Case {
        std::string_view span;
        std::string_view text;
        int priority;
    };
    const Case cases[] = {{"St.", "saint", 100},
                          {"2+2=4", "two plus two equals four", 96},
                          {"Chapter IV", "Chapter four", 94},
                          {"$5", "five dollars", 95},
                          {"5 kg", "five kilograms", 90},
                          {"123 Main St", "one twenty three Main Street", 89},
                          {"2024", "twenty twenty four", 88},
                          {"10:30", "ten thirty", 85},
                          {"3/4", "three quarters", 81},
                          {"a.de", "a dot DE", 82},
                          {"5-10", "five - ten", 79},
                          {"555.123.4567", "five five five, one two three, four five six seven", 78},
                          {"21st", "twenty first", 75},
                          {"3.14", "three point one four", 73},
                          {"42", "forty two", 70},
                          {"ABC123", "ABC one two three", 65},
                          {"R&D", "R and D", 60}};
    for (const Case &c : cases) {
        const auto answer = tn_parse_span(c.span);
        ASSERT_TRUE(answer.has_value()) << c.span;
        EXPECT_EQ(answer->text, c.text) << c.span;
        EXPECT_EQ(answer->priority, c.priority) << c.span;
    }
    EXPECT_FALSE(tn_parse_span("").has_value());
    EXPECT_FALSE(tn_parse_span("hello").has_value());
}

TEST(TnNormalizeSentence, QuotesBlanksAndSpanLimits) {
    EXPECT_EQ(sentence("He said ``hi`` to `me`"), "He said \"hi\" to `me`");
    EXPECT_EQ(sentence("``"), "\"");
    EXPECT_EQ(sentence("```"), "\"`");
    EXPECT_EQ(sentence(" \t\n "), "");
    EXPECT_EQ(sentence(""), "");
    // One pretoken at a time: the address is out of reach.
    EXPECT_EQ(tn_normalize_sentence_with_max_span("123 Main St", 1), "one hundred and twenty three Main saint");
    EXPECT_EQ(tn_normalize_sentence_with_max_span("123 Main St", 0), "one hundred and twenty three Main saint");
    // Two: the street word after its name, but not the whole address.
    EXPECT_EQ(tn_normalize_sentence_with_max_span("123 Main St", 2), "one hundred and twenty three Main street");
    EXPECT_EQ(tn_normalize_sentence_with_max_span("123 Main St", 3), "one twenty three Main Street");
}

TEST(TnNormalizeSentence, MixedClassesKeepPunctuationSpacing) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"On January 5, 2020 I paid $5.50 at 10:30 am on www.example.com, ok?",
         "On january fifth, twenty twenty I paid five dollars fifty cents at ten thirty AM on WWW dot example dot "
         "com, ok?"},
        {"Call (555) 123-4567 now!", "Call five five five, one two three, four five six seven now!"},
        {"It weighs 5 kg; it's 50% off.", "It weighs five kilograms; it's fifty percent off."},
        {"Meet at 5pm\u2013ish.", "Meet at five PM\u2013 ish."},
        {"Dr. Smith lives at 42 W 34th St, New York, NY 10001.",
         "doctor Smith lives at forty two West thirty fourth Street, New York, New York one zero zero zero one."}};
    for (const auto &[input, spoken] : cases)
        EXPECT_EQ(sentence(input), spoken) << input;
}

// The point that ends "a.m." or "B.C." also ends the sentence when a new one follows; mid-sentence, and
// after abbreviations that stand before a name or a number, it does not.
TEST(TnNormalizeSentence, AnAbbreviationsPointAlsoEndsItsSentence) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Meet me at 10 a.m. Then go.", "Meet me at ten AM. Then go."},
        {"It ends at 5 p.m. We leave.", "It ends at five PM. We leave."},
        {"Rome fell in 476 A.D. Then came the dark.", "Rome fell in four seventy six AD. Then came the dark."},
        {"Built in 2000 B.C. Then lost.", "Built in two thousand BC. Then lost."},
        {"Bring pens, paper etc. We start at 9 a.m. Sharp.",
         "Bring pens, paper et cetera. We start at nine AM. Sharp."},
        {"Come at 10 a.m. \"Bring food,\" she said.", "Come at ten AM. \"Bring food,\" she said."},
        {"We met at 3 p.m. (He was late.)", "We met at three PM. (He was late.)"},
        {"Open 9 a.m. Close 5 p.m. Thanks", "Open nine AM. Close five PM. Thanks"},
        // Before a name or a number, before a day or a month, and before a small letter, no point is added.
        {"Dr. Smith came at 5 p.m. He left.", "doctor Smith came at five PM. He left."},
        {"The U.S. Army came at 9 a.m. Then left.", "The US Army came at nine AM. Then left."},
        {"From 10 a.m. Monday to 2 p.m. Then rest.", "From ten AM Monday to two PM. Then rest."},
        {"Not 10 a.m. tomorrow but 9 a.m. Today.", "Not ten AM tomorrow but nine AM. Today."},
        {"See No. 5 at 9 a.m. Sam waits.", "See number five at nine AM. Sam waits."},
        {"At 10 a.m. Then\nat 2 p.m. Next\nat 4 p.m.", "At ten AM. Then\nat two PM. Next\nat four PM."},
        // A clock time goes on with its zone; a street word before a new sentence keeps its full stop.
        {"The talk is at 10 a.m. Eastern.", "The talk is at ten AM Eastern."},
        {"The call is at 3 p.m. Pacific time.", "The call is at three PM Pacific time."},
        {"The office is on Baker St. The door is red.", "The office is on Baker street. The door is red."},
        {"Turn left on Main St. It is the third house.", "Turn left on Main street. It is the third house."},
        {"We flew to St. Louis in May.", "We flew to saint Louis in May."}};
    for (const auto &[input, spoken] : cases)
        EXPECT_EQ(sentence(input), spoken) << input;
}

// Blanks in a row or a tab inside what a reader takes are read as one blank.
TEST(TnNormalizeSentence, WhiteSpaceInsideAReadingIsOneBlank) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"It costs $5  million.", "It costs five million dollars."},
        {"It weighs 12\tkg.", "It weighs twelve kilograms."},
        {"It is 5  m wide.", "It is five meters wide."},
        {"Henry  VIII had six wives.", "Henry the eighth had six wives."},
        // Between two words read apart the white space stays as written.
        {"Mr.\tJones called at 9\ta.m. today.", "mister\tJones called at nine AM today."},
        {"Name:\tJohn  Smith", "Name:\tJohn  Smith"}};
    for (const auto &[input, spoken] : cases)
        EXPECT_EQ(sentence(input), spoken) << input;
}

// A tab before a number, or blanks in a row between two numbers, part the cells of a table row: only a
// single blank (or a no-break or thin space) groups thousands, and the white space stays as written.
TEST(TnNormalizeSentence, TableCellsAreReadApart) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Qty\tSize\n3\t500 ml", "Qty\tSize\nthree\tfive hundred milliliters"},
        {"Seats: 12\t500", "Seats: twelve\tfive hundred"},
        {"Totals:  12  500", "Totals:  twelve  five hundred"},
        {"Item\tPrice\nTea\t$2.50", "Item\tPrice\nTea\ttwo dollars fifty cents"},
        {"He left in  2019.", "He left in  twenty nineteen."},
        {"Call 555\t1234 now.", "Call five hundred and fifty five\ttwelve thirty four now."},
        {"We seat 12 500 people.", "We seat twelve thousand five hundred people."},
        {"We seat 12\u00a0500 people.", "We seat twelve thousand five hundred people."}};
    for (const auto &[input, spoken] : cases)
        EXPECT_EQ(sentence(input), spoken) << input;
}

// No reading crosses the end of a sentence, and an abbreviation reads by the words around it in its
// own sentence: a street needs a street's name, "No." a number, and "Jr." keeps the point that ends its
// sentence.
TEST(TnNormalizeSentence, AnEarlierSentenceChangesNoLaterReading) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"It weighs 3 kg. I met Dr. Lee.", "It weighs three kilograms. I met doctor Lee."},
        {"12 500 people came. They met at St. Mark's.",
         "twelve thousand five hundred people came. They met at saint Mark's."},
        {"We saw 3 churches. St. Mark's is the oldest.", "We saw three churches. saint Mark's is the oldest."},
        {"5 people met Dr. Lee today.", "five people met doctor Lee today."},
        {"Is it ready? No. The box is empty.", "Is it ready? No. The box is empty."},
        {"Martin Luther King Jr. He spoke.", "Martin Luther King junior. He spoke."},
        {"John Smith Sr. He was old.", "John Smith senior. He was old."},
        {"See No. 12 on page 3.", "See number twelve on page three."},
        {"He lives at 123 Main St. It is red.", "He lives at one twenty three Main Street. It is red."}};
    for (const auto &[input, spoken] : cases)
        EXPECT_EQ(sentence(input), spoken) << input;
}

// A month written short goes on with its day; initials end their sentence before a word that opens one;
// a reading keeps the comma beside it.
TEST(TnNormalizeSentence, AbbreviationsKeepTheirTextAndJoinWhatTheyReadWith) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"We met on Jan. 9 at noon.", "We met on january ninth at noon."},
        {"The deadline is Oct. 3.", "The deadline is october third."},
        {"It ended Dec. 22, 2022.", "It ended december twenty second, twenty twenty two."},
        {"Her birthday is Aug. 15. She turns 30.", "Her birthday is august fifteenth. She turns thirty."},
        {"We met in May. 5 people came.", "We met in May. five people came."},
        {"Rain may mar. 5 games were lost.", "Rain may mar. five games were lost."},
        {"We met in Jan. The snow was deep.", "We met in Jan. The snow was deep."},
        {"Plan B. I like it.", "Plan B. I like it."},
        {"Vitamin C. I take it daily.", "Vitamin C. I take it daily."},
        {"Row 5 A. I sat there.", "Row five A. I sat there."},
        {"We went to the U.S. I loved it.", "We went to the US. I loved it."},
        {"J. I. Packer wrote it.", "JI Packer wrote it."},
        {"on Wed., June 11 we met.", "on Wed., june eleventh we met."},
        {"On June 11, we met.", "On june eleventh, we met."},
        {"It was June 11, 2022, a Monday.", "It was june eleventh, twenty twenty two, a Monday."},
        {"The deadline, Nov. 30, is firm.", "The deadline, november thirtieth, is firm."}};
    for (const auto &[input, spoken] : cases)
        EXPECT_EQ(sentence(input), spoken) << input;
}

// An abbreviation read out takes its point along where the sentence goes on; before a capital or a new
// number the point may end a sentence and stays. A word that is also a short form ("in") reads as the
// unit only after a number, and a quote mark before a decade stays.
TEST(TnNormalizeSentence, AnAbbreviationReadOutTakesItsPoint) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Please come in.", "Please come in."},
        {"We logged in. Then we ate.", "We logged in. Then we ate."},
        {"The pipe is 12 in. wide.", "The pipe is twelve inches wide."},
        {"She is 5 ft. 4 in. tall.", "She is five feet four inches tall."},
        {"She is 5 ft 4 in tall.", "She is five feet four inches tall."},
        {"It took 5 min. 30 sec. to boil.", "It took five minutes thirty seconds to boil."},
        {"123 Main St., in town", "one twenty three Main Street, in town"},
        {"I live at 123 Main St.", "I live at one twenty three Main Street."},
        {"(I live at 123 Main St.)", "(I live at one twenty three Main Street.)"},
        {"Meet at 10 am. then eat.", "Meet at ten AM then eat."},
        {"It weighs 5 kg. 5 of us lifted it.", "It weighs five kilograms. five of us lifted it."},
        {"It is 12 in. Then it bends.", "It is twelve inches. Then it bends."},
        {"It is 12 in... or more.", "It is twelve inches... or more."},
        {"Bring pens etc... and food.", "Bring pens et cetera... and food."},
        {"The '1990s' were loud.", "The 'nineteen nineties' were loud."},
        {"The '90s were loud.", "The nineties were loud."}};
    for (const auto &[input, spoken] : cases)
        EXPECT_EQ(sentence(input), spoken) << input;
    EXPECT_EQ(tn_normalize("in."), "in.");
    EXPECT_EQ(tn_normalize("12 in."), "twelve inches");
}

TEST(TnNormalizeSentence, LongInputsFinish) {
    std::string digits_and_dots;
    for (int i = 0; i < 1000; ++i)
        digits_and_dots += "1.";
    EXPECT_FALSE(sentence(digits_and_dots).empty());
    EXPECT_FALSE(tn_normalize(digits_and_dots).empty());
    const std::string slashes(500, '/');
    std::string slash_words = "slash";
    for (int i = 1; i < 500; ++i)
        slash_words += " slash";
    EXPECT_EQ(sentence(slashes), slash_words);
    EXPECT_EQ(tn_normalize("a" + slashes + "b"), "a" + slashes + "b");
    std::string many_words;
    for (int i = 0; i < 1000; ++i)
        many_words += i % 2 == 0 ? "word " : "7 ";
    EXPECT_FALSE(sentence(many_words).empty());
}

} // namespace
} // namespace dictel::tn
