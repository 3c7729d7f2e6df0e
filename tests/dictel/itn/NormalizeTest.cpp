/*
 * Checks the written text that two drivers make of spoken English: normalize_sentence_inner, which
 * rewrites spans inside a sentence, and normalize_inner, which offers the whole string to the
 * parsers. Hand-written tables of Case fix exact outputs, mostly for phrases that could be a time,
 * a year, a count, a score or plain words. Sweeps then put hours, minutes, nouns and verbs into
 * sentence frames and check either the whole text or just the digits and the absence of a colon. A
 * last test feeds random sentences and checks that ordinary words survive in order. The tests
 * share the custom rule registry, so the fixture empties it before and after each one.
 */
#include "itn/Normalize.hpp"

#include "EnglishWordSource.hpp"
#include "custom_rules/CustomRules.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace dictel::itn {
namespace {

// Options are given by position throughout: the longest span in words, the aviation reading, and
// the guard that some tables are run both with and without. Leaving them out tests the driver's
// own defaults, so a change of a default can move many expectations at once.
std::string sentence(std::string_view text, SentenceOptions options = {}) {
    return normalize_sentence_inner(text, options);
}

// The wanted text is compared as a whole, blanks and letter case included, so a stray space in an
// output fails a case just as a wrong number does.
struct Case {
    std::string text, want;
};

// Rules added through custom_rules outlive the test that adds them. A test that registers rules
// belongs on this fixture; otherwise its rules would change the answers of whatever runs next.
class SpokenDrivers : public ::testing::Test {
protected:
    // Clearing before the test as well as after it keeps out rules left behind by code in the same
    // process that does not use this fixture.
    void SetUp() override { custom_rules::clear_rules(); }
    // Without this, a rule such as "twenty one" to "XXI" would still hold in a later test that
    // expects 21.
    void TearDown() override { custom_rules::clear_rules(); }
};

// Ordinals with a value below ten are left as spoken when they stand alone, while the same word
// inside a larger ordinal or a date is still converted.
TEST_F(SpokenDrivers, ALoneOrdinalBelowTenStaysAWordGuardOrNot) {
    // Both option sets must give the same texts, so every expectation in the loop is checked
    // twice.
    for (const SentenceOptions options : {SentenceOptions{16, false, true}, SentenceOptions{}}) {
        // The wanted text is the input itself, so the word must also keep its unusual letter case
        // instead of being written back in lower case.
        for (const char *second : {"second", "Second", "SECOND", "sEcOnD"}) {
            const std::string text = std::string("she came ") + second;
            EXPECT_EQ(sentence(text, options), text) << second;
        }
        // The value decides, not the last word: 20 + 2 = 22 is not below ten, so "second" is
        // converted here. The next line takes ten, the smallest ordinal that is converted on its
        // value alone.
        EXPECT_EQ(sentence("the twenty second", options), "the 22nd");
        EXPECT_EQ(sentence("the tenth time", options), "the 10th time");
        EXPECT_EQ(sentence("on march second", options), "on march 2"); // a date's day
    }
}

// With the aviation reading on, numbers are joined group by group before any clock or cardinal
// reading gets its turn.
TEST_F(SpokenDrivers, AviationReadingComesFirstAndReplacesThePlainOne) {
    const SentenceOptions aviation{16, true, false};
    EXPECT_EQ(sentence("at one twenty one", aviation), "at 121"); // before times
    // The same words under the default options: 1 and 21 are read as an hour and its minutes, and
    // the hour is padded to two digits. The pair of lines shows that the option alone changes the
    // result.
    EXPECT_EQ(sentence("at one twenty one"), "at 01:21");
    EXPECT_EQ(sentence("twenty twenty", aviation), "2020");               // the plain reading (40) is never tried
    EXPECT_EQ(sentence("one hundred and twenty three", aviation), "123"); // no word limit
}

// One number must come out as one piece, whether it is said as a cardinal or digit by digit, and
// must not be cut into several shorter numbers.
TEST_F(SpokenDrivers, NumberPhrasesAreWrittenWholeWhateverTheirLength) {
    EXPECT_EQ(sentence("one hundred and twenty three"), "123");
    EXPECT_EQ(sentence("one two three four five"), "12345");
    // Fourteen words make one value: 123 * 1000000 + 456 * 1000 + 789 = 123456789. If the span
    // ended early, the tail would come out as a separate number.
    EXPECT_EQ(sentence("one hundred twenty three million four hundred fifty six thousand seven hundred eighty nine"),
              "123456789");
    EXPECT_EQ(sentence("one two three four five", {16, true, false}), "12345");
}

// A parser's answer that equals the words it was asked about counts as no change, and the input
// then comes out as it was, capital letter included.
TEST_F(SpokenDrivers, AnswersEqualToTheSpanPassThrough) {
    EXPECT_EQ(sentence("zero apples"), "zero apples");
    EXPECT_EQ(sentence("Zero"), "Zero");
    EXPECT_EQ(normalize_inner("zero"), "zero");
    // An answer equal to its span leaves the shorter spans to the other parsers.
    custom_rules::add_rule("twenty one", "twenty one");
    // The rule answers the two-word span with the same two words, so that span is not replaced.
    // The one-word spans are then read on their own, "twenty" as 20 and "one" as 1.
    EXPECT_EQ(sentence("twenty one"), "20 1");
    // The whole-string driver has no shorter spans to fall back on, so the rule's answer is the
    // result even though it equals the input.
    EXPECT_EQ(normalize_inner("twenty one"), "twenty one");
}

// A span of one word can never join "twenty" and "one", which gives "20 1". Zero must behave the
// same way and must not leave the text unread; two is the smallest bound that yields 21.
TEST_F(SpokenDrivers, MaximumSpanBelowOneActsAsOne) {
    EXPECT_EQ(sentence("twenty one", {0, false, false}), "20 1");
    EXPECT_EQ(sentence("twenty one", {1, false, false}), "20 1");
    EXPECT_EQ(sentence("twenty one", {2, false, false}), "21");
}

// Blanks alone are no words, so both drivers return an empty string for them as long as no rule
// answers the empty text.
TEST_F(SpokenDrivers, BlankTextGivesEmptyText) {
    EXPECT_EQ(sentence(""), "");
    // The no-break space U+00A0 counts as a blank just like the tab and the newline.
    EXPECT_EQ(sentence(" \t\n\u00a0"), "");
    EXPECT_EQ(normalize_inner(" \t "), "");
    // This rule has to come after the checks above, because it changes what the whole-string
    // driver gives for blank input.
    custom_rules::add_rule("", "(silence)");
    EXPECT_EQ(normalize_inner(" \t "), "(silence)"); // the empty text is offered to the parsers
}

// A custom rule is asked before the built-in parsers in both drivers, matches without regard to
// letter case, and gives its replacement exactly as registered.
TEST_F(SpokenDrivers, CustomRulesWinOverEveryParser) {
    // The phrase is registered in mixed case and met below in upper and in lower case, so the
    // lookup must ignore case on both sides.
    custom_rules::add_rule("Twenty One", "XXI");
    custom_rules::add_rule("question mark", "(?)");
    EXPECT_EQ(sentence("TWENTY ONE pilots"), "XXI pilots");
    // The blanks around the phrase are dropped before the lookup; otherwise the rule would not
    // match the padded text.
    EXPECT_EQ(normalize_inner(" twenty one "), "XXI");
    EXPECT_EQ(sentence("really question mark"), "really (?)");
    custom_rules::add_rule("doctor who", "Doctor Who"); // the whitelist would write "dr. who"
    EXPECT_EQ(sentence("doctor who"), "Doctor Who");
    // The rule must also win when its phrase starts in the middle of a sentence, after a word that
    // belongs to no rule.
    EXPECT_EQ(sentence("watch doctor who"), "watch Doctor Who"); // the whitelist takes only its own phrase
    EXPECT_EQ(normalize_inner("doctor who"), "Doctor Who");
    custom_rules::add_rule("hello", "hello");
    // For "hello" the answer equals the span and nothing changes; for "Hello" it differs in its
    // capital, so the word is replaced by the rule's lower-case text.
    EXPECT_EQ(sentence("hello Hello"), "hello hello");
    EXPECT_EQ(normalize_inner("Hello"), "hello");
}

TEST_F(SpokenDrivers, SentencesWithPunctuation) {
    // Marks written against a word must neither hide a number nor be lost: "fifty cents," still
    // gives $5.50 with the comma back in its place. Runs of blanks shrink to one and blanks at the
    // ends go. A mark that is spoken, such as "comma", becomes a word of its own and so has a
    // blank on each side.
    const Case cases[] = {
        {"I paid five dollars and fifty cents, then left.", "I paid $5.50, then left."},
        {"  twenty   one\tapples\n", "21 apples"},
        {"We met on march fifth (a Tuesday).", "We met on march 5 (a Tuesday)."},
        {"(twenty one)", "(21)"},
        {"\"twenty one,\" she said", "\"21,\" she said"},
        {"don't say twenty one!", "don't say 21!"},
        {"Wow!twenty one", "Wow! 21"}, // a digit after a split-off "!" gets a blank
        {"hello comma how are you question mark", "hello , how are you ?"},
        {"is it the twenty first?", "is it the 21st?"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sentence(c.text), c.want) << c.text;
}

TEST_F(SpokenDrivers, WholeStringDriverOrder) {
    // The phrases here fit more than one parser, so each wanted text shows which one comes first.
    // "ten to five" is read as a time, five o'clock less ten minutes, and gives 04:50, though the
    // sentence driver writes the same words without a cue as "10 to 5". Moving a parser in the
    // order is likely to show up here first.
    const Case cases[] = {
        {"  b five ", "b5"},                               // word before time and date
        {"five five five one two three four", "555-1234"}, // telephone, whole string only
        {"five five five one two three four five six seven", "555-123-4567"},
        {"seventeen fifty", "1750"}, // date before cardinal
        {"ten to five", "04:50"},
        {"one hundred and twenty three", "123"}, // no word limit
        {"one point five", "1.5"},
        {"three quarters", "3/4"},
        {"question mark", "?"},
        {"hello world", "hello world"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(normalize_inner(c.text), c.want) << c.text;
}

TEST_F(SpokenDrivers, MixedDictation) {
    // Each sentence mixes several kinds of phrase, which shows where one span ends and the next
    // begins. In the second case the date takes "march fifth twenty twenty four", and the time
    // after "at" starts afresh with "ten thirty a m". A lone hour with a period gets its minutes
    // filled in, so "five p m" becomes 05:00 p.m.
    const Case cases[] = {
        {"i paid five dollars and fifty cents for two books", "i paid $5.50 for 2 books"},
        {"we met on march fifth twenty twenty four at ten thirty a m", "we met on march 5 2024 at 10:30 a.m."},
        {"john at example dot com is my address", "john@example.com is my address"},
        {"hello comma how are you question mark", "hello , how are you ?"},
        {"the meeting is at five p m", "the meeting is at 05:00 p.m."},
        // The whitelist takes only its phrase: the words after it are read on their own.
        {"doctor smith ran twenty kilometers", "dr. smith ran 20 km"},
        {"she ran twenty kilometers", "she ran 20 km"},
        {"she came first", "she came first"},
        {"she came twenty first", "she came 21st"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sentence(c.text), c.want) << c.text;
}

// Runs all twelve hours after three kinds of cue, then a table of the limits: what counts as a
// cue, when "to" means minutes before an hour, and when it means a range.
TEST_F(SpokenDrivers, AnHourAndItsMinutesAfterATimeCueAreATimeForEveryHour) {
    const char *const hours[] = {"one",   "two",   "three", "four", "five",   "six",
                                 "seven", "eight", "nine",  "ten",  "eleven", "twelve"};
    for (int hour = 1; hour <= 12; ++hour) {
        // The array starts at index 0 and the clock at 1, hence the shift by one.
        const std::string spoken = hours[hour - 1];
        // Hours below ten get a leading zero, so nine gives "09" and ten stays "10".
        const std::string hh = (hour < 10 ? "0" : "") + std::to_string(hour);
        EXPECT_EQ(sentence("see you at " + spoken + " thirty"), "see you at " + hh + ":30") << spoken;
        EXPECT_EQ(sentence("by " + spoken + " forty five"), "by " + hh + ":45") << spoken;
        EXPECT_EQ(sentence("this morning " + spoken + " fifteen"), "this morning " + hh + ":15") << spoken;
    }
    // "to" has two meanings here. After "at" or "around" it counts back from the hour: "five to
    // nine" is 9:00 less 5 minutes, 08:55. After "from" it joins the two ends of a range, so "from
    // ten to twelve" keeps both numbers. Minutes said as such, or a period like "p m", settle it
    // without any cue.
    const Case cases[] = {
        {"from ten thirty to eleven fifteen", "from 10:30 to 11:15"}, // "to" after a time
        {"between ten thirty and twelve", "between 10:30 and 12"},
        {"from nine to eleven thirty", "from 9 to 11:30"}, // a range of the clock from its first hour
        {"from nine to eleven", "from 9 to 11"},
        {"at five to nine", "at 08:55"},
        {"around twenty to ten", "around 09:40"},
        {"from ten to twelve", "from 10 to 12"},   // a range, not ten minutes to twelve
        {"pages ten to twenty", "pages 10 to 20"}, // no cue: no clock
        {"ten to five", "10 to 5"},
        {"ten minutes to five", "04:50"}, // minutes or a period make it a time anywhere
        {"ten to five p m", "04:50 p.m."},
        {"ten thirty", "1030"},           // no cue: the hours ten to twelve take such minutes only after one
        {"ten thirty a m", "10:30 a.m."}, // a period makes it a time
        {"two thirty", "02:30"},          // an hour one to nine and its minutes are a time without a cue
        {"at five", "at 5"},              // a lone hour needs a period
        {"at twenty one", "at 21"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sentence(c.text), c.want) << c.text;
}

TEST_F(SpokenDrivers, TwoPairsAfterAYearCueAreAYear) {
    // The two pairs are put side by side, 20 and 10 giving 2010, and "oh five" supplies the padded
    // pair 05 for 2005. A month counts as a cue as well. With one pair, or with no cue in front as
    // after "had", the words must not become a year.
    const Case cases[] = {
        {"in twenty twenty", "in 2020"},
        {"since twenty ten", "since 2010"},
        {"until twenty oh five", "until 2005"},
        {"in march twenty twenty", "in march 2020"},
        {"in twenty twenty five", "in 2025"},
        {"in nineteen ninety nine", "in 1999"},
        {"in twenty five", "in 25"},              // one pair is a count
        {"we had twenty twenty", "we had 20 20"}, // no year's place: two numbers
    };
    for (const Case &c : cases)
        EXPECT_EQ(sentence(c.text), c.want) << c.text;
}

TEST_F(SpokenDrivers, OneAndSecondStayWordsWhereTheyAreWords) {
    // "one" is kept as a word where it is a pronoun or part of a phrase, and "second" where it is
    // a unit of time or a rank. The counterexamples matter just as much: in "the one hundred" the
    // same "one" opens a number, and "a hundred" counts as 100.
    const Case cases[] = {
        {"no one came", "no one came"},       {"the one", "the one"},
        {"a one off", "a one off"},           {"one of them", "one of them"},
        {"this one works", "this one works"}, {"in a second", "in a second"},
        {"ten per second", "10 per second"},  {"one more", "one more"},
        {"the one hundred", "the 100"},       {"she was second", "she was second"},
        {"a hundred people", "100 people"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sentence(c.text), c.want) << c.text;
        // The guard must change nothing here: the sentences that keep their words do so without
        // it, and the real numbers are still written with it.
        EXPECT_EQ(sentence(c.text, {16, false, true}), c.want) << c.text;
    }
}

// The word "at" may belong to the sentence or stand for the @ sign. These checks fix where an
// address starts, which words cannot be a user's name, and where hosts and paths end.
TEST_F(SpokenDrivers, AnEMailAddressStartsAtItsFirstNamePart) {
    // The first "at" belongs to the sentence and the second to the address. The name reaches back
    // over "john dot doe" and stops there, so "me" and "at" are not drawn into it.
    EXPECT_EQ(sentence("email me at john dot doe at example dot org thanks"),
              "email me at john.doe@example.org thanks");
    // Two candidates for the @ sign: the one right before the host is taken, with "anna" as the
    // name.
    EXPECT_EQ(sentence("write at anna at example dot com"), "write at anna@example.com");
    // A stop word or a pronoun before "at" is a word of the sentence, no user's name.
    EXPECT_EQ(sentence("mail me at example dot com"), "mail me at example.com");
    EXPECT_EQ(sentence("the docs are at example dot com"), "the docs are at example.com");
    EXPECT_EQ(sentence("contact us at example dot com today"), "contact us at example.com today");
    // Unlike "me", "are" and "us" in the cases above, "support" is accepted as a user's name, so
    // the same shape of sentence gives an address.
    EXPECT_EQ(sentence("email support at example dot com"), "email support@example.com");
    // An address ends at its top-level label: the words after it stay words.
    EXPECT_EQ(sentence("it's jane dot doe at example dot com one more question"),
              "it's jane.doe@example.com one more question");
    // The host ends at "com", so "two times" is still read as a number and a word of its own.
    EXPECT_EQ(sentence("visit w w w dot example dot com two times"), "visit www.example.com 2 times");
    // Digit words after a letter word join the name without a blank, "test" and 1, 2, 3 giving
    // test123.
    EXPECT_EQ(sentence("write to test one two three at mail dot example dot net"), "write to test123@mail.example.net");
    // A path ends at its last segment as a host does at its top-level label.
    EXPECT_EQ(sentence("check example dot org slash pricing one more time"), "check example.org/pricing one more time");
    EXPECT_EQ(sentence("see example dot com slash help one day"), "see example.com/help one day");
    // Inside a path "page two" becomes one segment, page2, and a further "slash" carries the path
    // on. In the two lines above no slash follows, so "one" stays a word outside the address.
    EXPECT_EQ(sentence("open example dot com slash page two slash intro"), "open example.com/page2/intro");
}

TEST_F(SpokenDrivers, DigitWordsAreOneDigitStringOrATelephoneNumber) {
    // Six single digits fit no telephone pattern used here, so they are run together without
    // hyphens.
    EXPECT_EQ(sentence("code one two three four five six"), "code 123456");
    // "eight hundred" opens the ten-digit number 800-555-1212, and the leading "one" is written
    // apart from it. With "plus" in front, a later table wants the same digits with +1.
    EXPECT_EQ(sentence("call one eight hundred five five five one two one two"), "call 1 800-555-1212");
    EXPECT_EQ(sentence("call eight hundred five five five one two one two"), "call 800-555-1212");
    EXPECT_EQ(sentence("pin one two three four"), "pin 1234");
    // With no digit words after it, "eight hundred" is a count and not the start of a telephone
    // number.
    EXPECT_EQ(sentence("eight hundred people"), "800 people");
}

// The driver has a bound of its own, longest_span, that holds even if the caller allows more. The
// rules serve as probes here: each one answers a phrase of an exact number of words.
TEST_F(SpokenDrivers, NoSpanIsLongerThanTheDriversBoundWhateverTheCallerAsks) {
    // Joins the given number of copies of "word" with single blanks. The first copy is always
    // there, so the smallest useful count is one.
    auto words = [](std::size_t count) {
        std::string text = "word";
        for (std::size_t i = 1; i < count; ++i)
            text += " word";
        return text;
    };
    // The two phrases differ by one word, so the output tells which length was tried: A for a span
    // at the bound, B for one word more.
    custom_rules::add_rule(words(longest_span), "A");
    custom_rules::add_rule(words(longest_span + 1), "B");
    // The text is exactly B's phrase, but a span that long is not tried. The first longest_span
    // words give A and one word is left over.
    EXPECT_EQ(sentence(words(longest_span + 1), {1000, false, false}), "A word");
    // The largest 32-bit value must be cut down to the same bound and not wrap round in the span
    // arithmetic.
    EXPECT_EQ(sentence(words(longest_span + 1), {UINT32_MAX, false, false}), "A word");
    EXPECT_EQ(normalize_inner(words(longest_span + 1)), "B"); // the whole-string driver has no spans
}

// Everyday sentences of each kind, read as a careful writer writes them.

void expect_sentences(const std::vector<Case> &cases, SentenceOptions options = {}) {
    // A failed EXPECT does not stop the loop, so one run reports every failing sentence of a
    // table, each with its spoken text.
    for (const Case &c : cases)
        EXPECT_EQ(sentence(c.text, options), c.want) << c.text;
}

TEST_F(SpokenDrivers, NumbersSaidInPairsAreOneNumberWithoutATimeCue) {
    // A small number and a pair form a three-digit number: "one twenty" is 1 * 100 + 20 = 120, and
    // "oh" holds the tens place, as in 404. Next to "score", "won" or "lost" two small numbers are
    // a score with a hyphen. The last two cases show that a longer row of numbers is a list and is
    // not paired up.
    expect_sentences({
        {"turn to page one twenty", "turn to page 120"},
        {"she is in room three twelve", "she is in room 312"},
        {"it costs one twenty", "it costs 120"},
        {"the score was three two", "the score was 3-2"},
        {"the error was a four oh four", "the error was a 404"},
        {"open your books to page two fifteen", "open your books to page 215"},
        {"the flight number is four fifty", "the flight number is 450"},
        {"we drove on route sixty six", "we drove on route 66"},
        {"the model three sixty is on sale", "the model 360 is on sale"},
        {"our team won five two last night", "our team won 5-2 last night"},
        {"we lost three one at home", "we lost 3-1 at home"},
        {"call extension four oh one", "call extension 401"},
        {"he scored one fifteen on the test", "he scored 115 on the test"},
        {"my locker is one eighteen", "my locker is 118"},
        {"room one oh one is upstairs", "room 101 is upstairs"},
        {"counting ten twenty thirty forty", "counting 10 20 30 40"}, // counting is no pair
        {"five ten fifteen twenty", "5 10 15 20"},
    });
}

TEST_F(SpokenDrivers, AnHourAndItsMinutesAreATimeUnlessALabelOrACountMakesThemANumber) {
    // The same two words give 02:15 or 215 depending on the words around them. For the hours one
    // to nine the time is the default, and a label, a counted noun or a street turns it into hour
    // * 100 + minutes. Hours from ten on work the other way round: without a cue "eleven thirty"
    // is 1130.
    expect_sentences({
        {"see you two thirty", "see you 02:30"},
        {"the meeting is two thirty", "the meeting is 02:30"},
        {"push it to two fifteen", "push it to 02:15"},
        {"move the call to three forty five", "move the call to 03:45"},
        {"let's make it five thirty", "let's make it 05:30"},
        {"dinner is seven thirty", "dinner is 07:30"},
        {"the seven forty five to london", "the 07:45 to london"},
        {"two thirty works for me", "02:30 works for me"},
        {"the five oh five train was cancelled", "the 05:05 train was cancelled"},
        // After a label, across "is", "was" or "a", and before what they count or a street: a number.
        {"go to gate two fifteen", "go to gate 215"},
        {"flight four fifty is delayed", "flight 450 is delayed"},
        {"take bus three forty five", "take bus 345"},
        {"the number is two thirty", "the number is 230"},
        {"she lives in apartment four fifteen", "she lives in apartment 415"},
        {"take exit two forty", "take exit 240"},
        {"the error was a four oh four", "the error was a 404"},
        {"rooms four twelve and four fourteen are free", "rooms 412 and 414 are free"}, // a list keeps its label
        {"we invited two fifty guests", "we invited 250 guests"},
        {"the hall seats three fifty people", "the hall seats 350 people"},
        {"he lives at four twenty elm avenue", "he lives at 420 elm avenue"},
        {"we sold two fifty widgets", "we sold 250 widgets"}, // a verb that counts
        {"it weighs about two fifty pounds", "it weighs about 250 pounds"},
        {"see you two thirty guys", "see you 02:30 guys"},
        // Numbers beside them and the hours ten to twelve with such minutes: no time without a cue.
        {"five ten fifteen twenty", "5 10 15 20"},
        {"see you eleven thirty", "see you 1130"},
        {"at half past five tickets go on sale", "at 05:30 tickets go on sale"},
    });
}

// For every hour one to nine and every way of saying its minutes: a time alone, a number after a label
// or before a count noun.
TEST_F(SpokenDrivers, EveryClockFaceReadingIsATimeAloneAndANumberAfterALabelOrBeforeACount) {
    // Only one to nine are listed, because the hours ten to twelve would not be a time in the
    // frame without a cue below.
    const char *const hours[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    // The entries cover the different shapes of spoken minutes: "oh" with a digit, a teen, a round
    // ten, and a ten with a unit.
    const char *const minutes[] = {"oh five", "ten",         "fifteen", "nineteen",
                                   "twenty",  "thirty five", "forty",   "fifty nine"};
    for (const char *hour : hours)
        for (const char *minute : minutes) {
            const std::string spoken = std::string(hour) + " " + minute;
            // The spoken text holds no colon, so one in the output can only come from a clock
            // reading. That makes it enough to look for the colon instead of the exact text, in
            // this check and in the two after it.
            EXPECT_NE(sentence("see you " + spoken + " then").find(':'), std::string::npos) << spoken;
            EXPECT_EQ(sentence("gate " + spoken).find(':'), std::string::npos) << spoken;
            EXPECT_EQ(sentence("about " + spoken + " guests").find(':'), std::string::npos) << spoken;
        }
}

// The clock faces of a sweep: every hour and a spread of the ways to say its minutes.
struct SpokenValue {
    // The words may be more than one, as in "oh five"; a test puts a single blank between those of
    // the hour and those of the minutes.
    const char *words;
    // Feeds both possible outputs: clock_face for a time, or hour * 100 + minute for a number.
    int value;
};
// The order matters: the first nine entries are one to nine, and a test below picks only those by
// taking the index modulo 9.
constexpr SpokenValue sweep_hours[] = {{"one", 1},  {"two", 2},  {"three", 3},   {"four", 4},
                                       {"five", 5}, {"six", 6},  {"seven", 7},   {"eight", 8},
                                       {"nine", 9}, {"ten", 10}, {"eleven", 11}, {"twelve", 12}};
// "eleven" is not among the minutes, so the sweeps never form "nine eleven", which has a third
// reading as a date and has its own test.
constexpr SpokenValue sweep_minutes[] = {{"oh five", 5}, {"ten", 10},        {"fifteen", 15},
                                         {"thirty", 30}, {"forty five", 45}, {"fifty nine", 59}};

// "hh:mm".
std::string clock_face(int hour, int minute) {
    // Adding 100 and dropping the first character pads to two digits: 7 becomes "107" and then
    // "07", 45 becomes "145" and then "45". This holds for values from 0 to 99.
    return std::to_string(100 + hour).substr(1) + ":" + std::to_string(100 + minute).substr(1);
}

// After a time word or a verb of a timetable an hour and its minutes are a clock time, whatever follows:
// a verb, an adverb, "each", a plural subject, a day or the end.
TEST_F(SpokenDrivers, AfterATimeWordAnHourAndItsMinutesAreATimeWhateverFollows) {
    // The list mixes prepositions, verbs of meeting and departing, and phrases such as "it's".
    // Every combination with the hours, minutes and followers is tried, 13 * 12 * 6 * 8 = 7488
    // sentences.
    const char *const cues[] = {"at",          "by",    "from",      "until",         "till",
                                "before",      "after", "we meet",   "let's meet at", "the train departs",
                                "the time is", "it's",  "we meet at"};
    // Each follower brings its own leading blank, so the empty one ends the sentence without a
    // trailing blank, which the driver would drop and the comparison would then miss.
    const char *const followers[] = {" covers the budget", " downstairs",   " each morning",
                                     " people arrive",     " guests leave", "",
                                     " on monday",         " tonight"};
    for (const char *cue : cues)
        for (const SpokenValue &hour : sweep_hours)
            for (const SpokenValue &minute : sweep_minutes)
                for (const char *follower : followers) {
                    const std::string text = std::string(cue) + " " + hour.words + " " + minute.words + follower;
                    // The cue and the follower have to come out unchanged, so the whole sentence
                    // is compared and not just the time in it.
                    const std::string want = std::string(cue) + " " + clock_face(hour.value, minute.value) + follower;
                    EXPECT_EQ(sentence(text), want);
                }
}

// An amount word or a label between the time word and the numbers, or a unit or a street after them, makes
// them a number.
TEST_F(SpokenDrivers, AnAmountWordALabelAUnitOrAStreetMakesANumberEvenAfterATimeWord) {
    // Each pair is the text before and after the numbers, with the blanks included. Many of them
    // contain a time word such as "at" or "by", so they show that an amount word, a label, a unit
    // or a street outweighs the cue.
    const std::pair<const char *, const char *> frames[] = {
        {"about ", " guests came"},
        {"around ", " people came"},
        {"some ", " people came"},
        {"over ", " guests came"},
        {"at most ", " guests came"},
        {"at about ", " people arrive"},
        {"we meet at gate ", " each morning"},
        {"the train departs from platform ", " tonight"},
        {"at ", " main street"},
        {"at ", " a month"},
        {"by ", " pounds"},
        {"by ", " elm avenue"},
    };
    for (const auto &[before, after] : frames)
        for (const SpokenValue &hour : sweep_hours)
            for (const SpokenValue &minute : sweep_minutes) {
                // One side of the first + has to be a std::string, since two character pointers
                // cannot be added.
                const std::string text = before + std::string(hour.words) + " " + minute.words + after;
                // The hour supplies the hundreds: "twelve fifteen" is 12 * 100 + 15 = 1215, and
                // "one oh five" is 105, where writing the two values side by side would give 15.
                const std::string want = before + std::to_string(hour.value * 100 + minute.value) + after;
                EXPECT_EQ(sentence(text), want);
            }
}

// The frames of a count: "{}" stands for the hour and its minutes, "*" for the plural noun.
std::string fill_frame(std::string_view frame, std::string_view numbers, std::string_view noun) {
    std::string text;
    // The opening brace writes the numbers and the closing one is skipped, so "{}" works as one
    // slot. A star may occur several times, as in "from {} * to four hundred *", or not at all.
    // Frames therefore cannot hold these characters as ordinary text.
    for (char c : frame) {
        if (c == '{')
            text += numbers;
        else if (c == '*')
            text += noun;
        else if (c != '}')
            text += c;
    }
    return text;
}

// The most used nouns of English in their plurals: the word source decides, not a hand list.
const std::vector<std::string> &sweep_nouns() {
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid and the tests that share the list do not build it again.
    static const std::vector<std::string> nouns = testing::frequent_plural_nouns(400);
    return nouns;
}

// Without a time word an hour and its minutes before a plural noun are a count, whatever the noun: after
// a verb, "there were", "about" or a counting verb. The number is written in digits (a unit the
// measure reader knows may follow as its symbol) and no clock time is written.
TEST_F(SpokenDrivers, WithoutATimeWordAnHourAndItsMinutesCountThePluralNounAfterThem) {
    // None of these frames has a time word in front of the numbers, so the plural noun after them
    // is what decides for a count.
    const char *const frames[] = {"we need {} *",          "we closed {} * last sprint", "there were {} * in total",
                                  "we had about {} * now", "we got {} * this week",      "they ordered {} *"};
    // The source may return fewer nouns than asked for. With a short or empty list the loops would
    // pass after checking almost nothing, so the test stops here instead.
    ASSERT_GE(sweep_nouns().size(), 300u);
    // Runs on across nouns and frames without being reset; otherwise each noun would meet the same
    // few clock faces.
    std::size_t turn = 0;
    for (const std::string &noun : sweep_nouns())
        for (const char *frame : frames)
            // Every noun with every frame, the clock faces taken in turn so that each meets them all.
            for (int i = 0; i < 4; ++i, ++turn) {
                const SpokenValue &hour = sweep_hours[turn % std::size(sweep_hours)];
                // The hour changes at every turn and the minutes after each round of twelve: turn
                // 13 gives hour index 1 and minute index 1, "two ten". All 72 faces pass in 72
                // turns, which is three nouns, as each noun takes 6 * 4 = 24 turns.
                const SpokenValue &minute = sweep_minutes[(turn / std::size(sweep_hours)) % std::size(sweep_minutes)];
                const std::string got = sentence(fill_frame(frame, std::string(hour.words) + " " + minute.words, noun));
                const std::string value = std::to_string(hour.value * 100 + minute.value);
                // For "two ten" the output must contain 210. A search is used because the rest of
                // the sentence may legitimately change, for instance when a noun is written as a
                // unit's symbol.
                EXPECT_NE(got.find(value), std::string::npos) << got;
                EXPECT_EQ(got.find(':'), std::string::npos) << got;
            }
}

// After a word of level or change, before a price word and before a unit, an hour and its minutes are
// an amount; a range from one amount goes to another.
TEST_F(SpokenDrivers, AWordOfLevelOrChangeAPriceOrAUnitMakesAnAmount) {
    // Several frames have "at", "by" or "from" before the numbers, which elsewhere call for a
    // time. Here the verb of level or change, the price word or the unit has to win. Frames that
    // take no noun leave out the star.
    const char *const frames[] = {
        "we're at {} * this quarter",
        "we peaked at {} * last month",
        "the event is capped at {} *",
        "sales grew by {} * last quarter",
        "the list dropped by {} *",
        "prices went up by {}",
        "we went from {} * to four hundred *",
        "from {} * to four hundred * in a year",
        "tickets sell at {} each",
        "it's {} apiece",
        "they go for {} a piece",
        "it's {} per seat",
        "the stock traded at {} on monday",
        "we cut costs by {} this year",
    };
    const std::vector<std::string> &nouns = sweep_nouns();
    std::size_t turn = 0;
    for (const char *frame : frames)
        for (const SpokenValue &hour : sweep_hours)
            for (const SpokenValue &minute : sweep_minutes) {
                // Each sentence takes the next noun and starts over at the end of the list. The
                // counter also moves on in frames without a star, where fill_frame leaves the noun
                // unused.
                const std::string &noun = nouns[turn++ % nouns.size()];
                const std::string got = sentence(fill_frame(frame, std::string(hour.words) + " " + minute.words, noun));
                const std::string value = std::to_string(hour.value * 100 + minute.value);
                EXPECT_NE(got.find(value), std::string::npos) << got;
                EXPECT_EQ(got.find(':'), std::string::npos) << got;
            }
}

// Before a verb, where the numbers open a clause, an hour and its minutes stay a time: the verbs are the
// most used ones of English that are no noun's plural.
TEST_F(SpokenDrivers, BeforeAVerbAnHourAndItsMinutesStayATime) {
    // Forms that are also a noun's plural have to be kept out: with such a word after the numbers,
    // a count would be a fair reading and the expected time would be wrong.
    const std::vector<std::string> verbs = testing::frequent_verb_only_forms(200);
    // Guards against a sweep that passes only because the source gave too few verbs.
    ASSERT_GE(verbs.size(), 150u);
    const char *const frames[] = {"{} * for me", "so {} * everyone", "i think {} * fine"};
    std::size_t turn = 0;
    for (const std::string &verb : verbs)
        for (const char *frame : frames) {
            // An hour one to nine: without a time word the hours ten to twelve are no time on their own.
            const SpokenValue &hour = sweep_hours[turn % 9];
            // The counter moves on here, after the hour above has used its old value, so the two
            // lines must keep their order. The minutes change after every nine turns, and all 9 *
            // 6 = 54 faces come up within 18 verbs of three frames each.
            const SpokenValue &minute = sweep_minutes[(turn++ / 9) % std::size(sweep_minutes)];
            // Input and wanted text come from the same frame and differ only in the numbers, so
            // the verb and the words around it must come through untouched.
            EXPECT_EQ(sentence(fill_frame(frame, std::string(hour.words) + " " + minute.words, verb)),
                      fill_frame(frame, clock_face(hour.value, minute.value), verb));
        }
}

TEST_F(SpokenDrivers, CountsAmountsAndPricesAreNumbersAndTimesStayTimes) {
    // The cases come in near pairs that part on a single clue. "rose from two fifty to three ten"
    // is a change of amounts, 250 to 310, while "the meeting went from two thirty to four fifteen"
    // moves a time. In a range one end can settle the other: "four hundred" is no clock time, so
    // the "nine eleven" before it is written 911.
    expect_sentences({
        {"we need four fifty licenses", "we need 450 licenses"},
        {"we closed two thirty bugs last sprint", "we closed 230 bugs last sprint"},
        {"we had about one twenty signups", "we had about 120 signups"},
        {"we got two fifty applications", "we got 250 applications"},
        {"we sold nine eleven tickets", "we sold 911 tickets"},
        {"we're at two fifty customers this quarter", "we're at 250 customers this quarter"},
        {"we peaked at seven forty users last month", "we peaked at 740 users last month"},
        {"the event is capped at ten thirty users", "the event is capped at 1030 users"},
        {"sales grew by two fifty units last quarter", "sales grew by 250 units last quarter"},
        {"the list dropped by one fifty subscribers", "the list dropped by 150 subscribers"},
        {"we went from two fifty users to four hundred users", "we went from 250 users to 400 users"},
        {"tickets sell at two fifty each", "tickets sell at 250 each"},
        {"it's two fifty apiece", "it's 250 apiece"},
        {"sales rose from two fifty to three ten", "sales rose from 250 to 310"},
        {"we went from two fifty to four hundred", "we went from 250 to 400"},
        {"set the oven at four fifty degrees", "set the oven at 450 degrees"},
        // Before a verb, after a time cue or a time word, and where both readings stay open: a time.
        {"two thirty works for me", "02:30 works for me"},
        {"two thirty sounds good", "02:30 sounds good"},
        {"two thirty helps everyone", "02:30 helps everyone"},
        {"see you two thirty guys", "see you 02:30 guys"},
        {"at nine thirty people arrive", "at 09:30 people arrive"},
        {"by four thirty reports are due", "by 04:30 reports are due"},
        {"after two thirty guests may check in", "after 02:30 guests may check in"},
        {"we meet at nine fifteen each morning", "we meet at 09:15 each morning"},
        {"at nine thirty each team presents", "at 09:30 each team presents"},
        {"they sell at two fifty each, four for ten", "they sell at 250 each, 4 for 10"},
        {"the session at two thirty covers the budget", "the session at 02:30 covers the budget"},
        {"from two thirty to three thirty we review the budget", "from 02:30 to 03:30 we review the budget"},
        {"we moved the call from two thirty to three thirty", "we moved the call from 02:30 to 03:30"},
        {"the meeting went from two thirty to four fifteen", "the meeting went from 02:30 to 04:15"},
        {"we're at two thirty tomorrow", "we're at 02:30 tomorrow"},
        {"from nine eleven to four hundred", "from 911 to 400"},
        {"tomorrow morning ten thirty works", "tomorrow morning 10:30 works"},
        {"let's go by four thirty", "let's go by 04:30"},
        {"make it two thirty thanks", "make it 02:30 thanks"},
        {"since two thirty things have changed", "since 02:30 things have changed"},
        {"on monday two thirty sessions are free", "on monday 02:30 sessions are free"},
        {"after nine eleven everything changed", "after 9/11 everything changed"},
    });
}

TEST_F(SpokenDrivers, NineElevenIsAClockTimeWhereOneStandsAndTheDateWhereItNamesTheDay) {
    // The same two words have three written forms: 09:11 for the clock, 9/11 for the day, and 911
    // after a label such as "code". "after" and "since" fit both the clock and the day, so the
    // words that follow decide: "tonight" brings back the clock time.
    expect_sentences({
        {"the time is nine eleven", "the time is 09:11"},
        {"it's nine eleven now", "it's 09:11 now"},
        {"the train departs nine eleven", "the train departs 09:11"},
        {"we meet at nine eleven", "we meet at 09:11"},
        {"be there by nine eleven", "be there by 09:11"},
        {"wait until nine eleven", "wait until 09:11"},
        {"after nine eleven tonight", "after 09:11 tonight"},
        {"the bus comes nine eleven sharp", "the bus comes 09:11 sharp"},
        {"from nine eleven to nine thirty", "from 09:11 to 09:30"},
        {"the alarm rang nine eleven today", "the alarm rang 09:11 today"},
        // Where it names the day.
        {"after nine eleven everything changed", "after 9/11 everything changed"},
        {"the world since nine eleven", "the world since 9/11"},
        {"the nine eleven memorial", "the 9/11 memorial"},
        {"before nine eleven the world was different", "before 9/11 the world was different"},
        {"the code is nine eleven", "the code is 911"},
    });
}

TEST_F(SpokenDrivers, ACueMakesNoTimeOfWhatIsNone) {
    // A cue alone is not enough if the words after the numbers, or between them, point elsewhere.
    // "main street" right after the numbers makes a house number, but with "on" in between the
    // time stands. In "one dollar fifty" the last number is cents, 1 + 0.50 = $1.50.
    expect_sentences({
        {"at three twelve main street", "at 312 main street"},
        {"about two fifty guests came", "about 250 guests came"},
        {"after nine eleven everything changed", "after 9/11 everything changed"},
        {"the world since nine eleven", "the world since 9/11"},
        {"it costs one dollar fifty", "it costs $1.50"},
        {"it was a fifty fifty call", "it was a 50-50 call"},
        {"at nine eleven we left", "at 09:11 we left"}, // "at" names a point of the clock
        {"the code is nine eleven", "the code is 911"}, // a label's number
        {"at two thirty on main street", "at 02:30 on main street"},
    });
}

TEST_F(SpokenDrivers, TwentyTwentyIsAYearOnlyInAYearsPlace) {
    // Two pairs become a year after words such as "summer", "during" or "between", but "twenty
    // thirty units" stays two numbers and a score gets its hyphen. In "we won. twenty twenty was
    // hard" the full stop cuts the link to "won", so the pairs are a year and not a score of
    // 20-20.
    expect_sentences({
        {"the score was twenty twenty", "the score was 20-20"},
        {"they won twenty one fourteen", "they won 21-14"},
        {"we sold twenty thirty units", "we sold 20 30 units"},
        {"twenty thirty units were sold", "20 30 units were sold"},
        {"in thirty forty", "in 30 40"},
        {"summer twenty twenty was quiet", "summer 2020 was quiet"},
        {"during twenty twenty one we grew", "during 2021 we grew"},
        {"between twenty twenty and twenty thirty", "between 2020 and 2030"},
        {"the years twenty twenty and twenty twenty one", "the years 2020 and 2021"},
        {"flight twenty thirty is late", "flight 2030 is late"},
        {"we won. twenty twenty was hard", "we won. 2020 was hard"},
    });
}

TEST_F(SpokenDrivers, ClockReadingsAfterTheirCues) {
    // "past" adds to the named hour and "to" takes away from the next one: "twenty past six" is
    // 06:20, and "a quarter to eight" is 8:00 less 15 minutes, 07:45. Verbs such as "opens",
    // "starts" and "land" work as cues, even for the hours ten to twelve. "twenty four seven" is a
    // fixed phrase and no time.
    expect_sentences({
        {"the time is ten to five", "the time is 04:50"},
        {"at a quarter past five", "at 05:15"},
        {"we meet eleven thirty", "we meet 11:30"},
        {"open twenty four seven", "open 24/7"},
        {"the train leaves at twenty past six", "the train leaves at 06:20"},
        {"it ends at ten minutes past nine", "it ends at 09:10"},
        {"the time is half past nine", "the time is 09:30"},
        {"it starts at a quarter to eight", "it starts at 07:45"},
        {"the shop opens nine thirty on sundays", "the shop opens 09:30 on sundays"},
        {"the show starts eight fifteen", "the show starts 08:15"},
        {"we land eleven forty five tonight", "we land 11:45 tonight"},
        {"call me around a quarter past two", "call me around 02:15"},
        {"the time was twenty to three", "the time was 02:40"},
        {"the ferry leaves six fifteen", "the ferry leaves 06:15"},
        {"support is open twenty four seven", "support is open 24/7"},
        {"lunch is at twelve thirty", "lunch is at 12:30"},
        {"it's five thirty already", "it's 05:30 already"},
        {"be home by twenty past six", "be home by 06:20"},
        {"three past two", "3 past 2"}, // no cue, no minutes: no clock
    });
}

TEST_F(SpokenDrivers, WordsThatNameTwoNumbersAreWrittenAsTwo) {
    // A number goes on only while the next part fits below the last one: "one thousand five
    // hundred" is 1000 + 500 = 1500, but a second "hundred" after "two hundred" has no place and
    // starts a new number, 200 300. The last case adds 3000000000 + 400000000, a value too large
    // for a signed 32-bit integer.
    expect_sentences({
        {"one thousand two thousand people", "1000 2000 people"},
        {"five thousand six thousand people", "5 thousand 6 thousand people"},
        {"two hundred three hundred people", "200 300 people"},
        {"we printed two hundred three hundred copies a day", "we printed 200 300 copies a day"},
        {"they sold four hundred five hundred units", "they sold 400 500 units"},
        {"prices rose from one million two million", "prices rose from 1 million 2 million"},
        {"we need two hundred and fifty three hundred more", "we need 250 300 more"},
        {"the rooms hold one hundred two hundred guests", "the rooms hold 100 200 guests"},
        {"about six hundred seven hundred people came", "about 600 700 people came"},
        {"he counted five hundred six hundred seven hundred", "he counted 500 600 700"},
        {"one hundred one hundred and five and one hundred ten", "100 105 and 110"},
        {"we expect one thousand five hundred people", "we expect 1500 people"}, // one number
        {"two million three hundred thousand people live here", "2300000 people live here"},
        {"the deal was three billion four hundred million dollars", "the deal was $3400000000"},
    });
}

TEST_F(SpokenDrivers, OneAndTheFirstOrdinalsStayWordsOutsideCountsAndDates) {
    // Kept in a variable because the table is run twice below. "one" turns into a digit after a
    // label ("step one"), in a range or a choice ("one or two") and before a currency. Ordinals
    // below ten are written in figures only in a date, while 21st and 11th always are in this
    // table.
    const std::vector<Case> cases = {
        {"one more thing", "one more thing"},
        {"one day we will ship it", "one day we will ship it"},
        {"at first we were worried", "at first we were worried"},
        {"just one second", "just one second"},
        {"first of all thanks for coming", "first of all thanks for coming"},
        {"we will get there one way or another", "we will get there one way or another"},
        {"it was the third time this week", "it was the third time this week"},
        {"she finished second", "she finished second"},
        {"let me think for one second", "let me think for one second"},
        {"every one of them agreed", "every one of them agreed"},
        {"the fifth floor is closed", "the fifth floor is closed"},
        {"one at a time please", "one at a time please"},
        {"he was the first to arrive", "he was the first to arrive"},
        {"we bought one new laptop", "we bought one new laptop"},
        {"the first one was better", "the first one was better"},
        {"a one on one meeting", "a one on one meeting"},
        // Where it is a number, a label's or a range's, and ordinals of ten and more.
        {"this is step one", "this is step 1"},
        {"turn to chapter one", "turn to chapter 1"},
        {"one to five", "1 to 5"},
        {"from ten to one", "from 10 to 1"},
        {"we need one or two volunteers", "we need 1 or 2 volunteers"},
        {"one dollar", "$1"},
        {"the twenty first century", "the 21st century"},
        {"the eleventh hour", "the 11th hour"},
        {"on may first we launch", "on may 1 we launch"},
    };
    expect_sentences(cases);
    // The guard must neither protect more words nor release any, so the second run wants exactly
    // the same texts.
    expect_sentences(cases, {16, false, true});
}

TEST_F(SpokenDrivers, InternationalNumbersTakeTheirCountryCodeWhole) {
    // The country code, one to three digits long, is split off first: 1 and 7, then 44, then 353.
    // Of the digits left, ten are grouped 3-3-4, as in +1 415-555-0133. Seven to nine are split
    // after the third, as in +353 123-4567, +352 691-23456 and +33 142-685300. A wrong code length
    // would therefore shift every group after it.
    expect_sentences({
        {"plus one four one five five five five zero one three three", "+1 415-555-0133"},
        {"plus four four two zero seven nine four six zero nine five eight", "+44 207-946-0958"},
        {"plus one two one two five five five one two three four please", "+1 212-555-1234 please"},
        {"call plus three three one four two six eight five three zero zero", "call +33 142-685300"},
        {"my number is plus four nine three zero one two three four five six seven", "my number is +49 301-234567"},
        {"dial plus six one two nine eight seven six five four three two", "dial +61 298-765432"},
        {"reach us on plus three five three one two three four five six seven", "reach us on +353 123-4567"},
        {"plus nine one nine eight seven six five four three two one zero", "+91 987-654-3210"},
        {"text plus two seven eight two one two three four five six seven", "text +27 821-234567"},
        {"the office is plus three nine zero six one two three four five six seven", "the office is +39 061-234567"},
        {"plus seven four nine five one two three four five six seven", "+7 495-123-4567"},
        {"plus three five two six nine one two three four five six", "+352 691-23456"},
        {"plus one six four seven five five five zero one nine nine", "+1 647-555-0199"},
        {"plus three five eight four zero one two three four five six seven", "+358 401-234567"},
        {"plus seven nine one two three four five six seven eight nine", "+7 912-345-6789"},
        {"plus three five one nine one two three four five six seven eight", "+351 912-345678"},
        {"plus one eight zero zero five five five one two one two", "+1 800-555-1212"},
    });
}

TEST_F(SpokenDrivers, YearsSaidInPairsAreYearsWithOrWithoutACue) {
    // Years may follow one another directly: "twenty twenty five twenty twenty six" has to be cut
    // into 20 25 and 20 26, not after each "twenty twenty". The pairs are joined as 19 and 84 for
    // 1984 and as 20 and "oh eight" for 2008. Before "games" or "taxes" a pair such as "twenty
    // twenty" is still the year, not a count.
    expect_sentences({
        {"It was twenty twenty.", "It was 2020."},
        {"the years twenty nineteen twenty twenty and twenty twenty one", "the years 2019 2020 and 2021"},
        {"twenty twenty four", "2024"},
        {"twenty twenty was a hard year", "2020 was a hard year"},
        {"the class of twenty twenty two", "the class of 2022"},
        {"our plan for twenty thirty is ready", "our plan for 2030 is ready"},
        {"he was born nineteen eighty four", "he was born 1984"},
        {"the nineteen ninety nine season was great", "the 1999 season was great"},
        {"twenty ten and twenty eleven were quiet", "2010 and 2011 were quiet"},
        {"back in two thousand and eight we started", "back in 2008 we started"},
        {"compare nineteen ninety and twenty twenty", "compare 1990 and 2020"},
        {"the budgets for twenty twenty five twenty twenty six and twenty twenty seven",
         "the budgets for 2025 2026 and 2027"},
        {"the twenty oh eight crisis hurt", "the 2008 crisis hurt"},
        {"the twenty twenty games were delayed", "the 2020 games were delayed"},
        {"our twenty forty goals are ambitious", "our 2040 goals are ambitious"},
        {"twenty twenty and twenty twenty one were hard", "2020 and 2021 were hard"},
        {"the twenty sixty plan", "the 2060 plan"},
        {"we filed the twenty twenty taxes", "we filed the 2020 taxes"},
    });
}

// Turns "abc" into "a b c", the way an address is dictated letter by letter. Empty input gives
// empty text.
std::string spelled(std::string_view letters) {
    std::string out;
    // The blank goes in front of each letter except the first, which is recognised by the output
    // still being empty, so no blank is left at either end.
    for (char c : letters)
        out += (out.empty() ? "" : " ") + std::string(1, c);
    return out;
}

TEST_F(SpokenDrivers, AnAddressLongerThanTheLongestSpanIsReadWholeWithinTheCallersLimit) {
    // Long enough that the spoken address has far more words than an ordinary phrase: 78 letters
    // are 78 words before "dot com" is even added.
    const std::string name(78, 'x');
    const std::string spoken_name = spelled(name);
    // Raises the caller's limit well above the length of each address below, so that only the
    // driver's own handling of long addresses is under test.
    const SentenceOptions lifted{1000, false, false};
    // Covers a host, an e-mail address, a full URL with a path, and two hosts in a row. In the
    // last one the first host has to end at "com", or both names would run into one.
    expect_sentences(
        {{"go to w w w dot " + spoken_name + " dot com now", "go to www." + name + ".com now"},
         {"email " + spoken_name + " at example dot com, thanks", "email " + name + "@example.com, thanks"},
         {"see h t t p s colon slash slash " + spoken_name + " dot org slash docs",
          "see https://" + name + ".org/docs"},
         {"w w w dot " + spoken_name + " dot com " + spoken_name + " dot net",
          "www." + name + ".com " + name + ".net"}},
        lifted);
    // Within the caller's own limit only: the address is 84 pieces.
    EXPECT_EQ(sentence("go to w w w dot " + spoken_name + " dot com now", {84, false, false}),
              "go to www." + name + ".com now");
    // The pieces are w, w, w and dot, 78 letters, then dot and com: 4 + 78 + 2 = 84. A limit of 83
    // is just one short, so the address can no longer be taken in one go.
    const std::string capped = sentence("go to w w w dot " + spoken_name + " dot com now", {83, false, false});
    // "go to " fills positions 0 to 5, so the search starts at the first character of the address.
    // Had the address come out whole, the next blank would be the one before "now"; a different
    // position shows that it was broken up.
    EXPECT_NE(capped.find(' ', 6), capped.find(" now")) << capped;
}

std::vector<std::string> blank_separated(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    // Stream extraction skips runs of blanks, so no empty words arise, and empty text gives an
    // empty list.
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// A sentence of ordinary words and spoken numbers of every kind the driver reads, with the words that
// call for a time, a year or a word reading of "one" among them.
std::string random_sentence(std::mt19937 &random, std::vector<std::string> &ordinary) {
    // None of these is a number word, so each one picked must show up again in the output.
    // Several, such as "at", "since", "no" and "page", are cues that change how the numbers beside
    // them are read, which is what puts the driver under strain.
    static const std::vector<std::string> words = {"we",    "shipped", "apples", "meeting", "report", "blue", "team",
                                                   "notes", "later",   "at",     "from",    "since",  "by",   "the",
                                                   "no",    "of",      "pages",  "a",       "lost",   "meet", "time",
                                                   "is",    "page",    "or",     "it"};
    // These are not recorded as expected words, since their written form depends on their
    // neighbours. Placed side by side by chance, they also form runs that no hand-written table
    // contains.
    static const std::vector<std::string> numbers = {"one",
                                                     "second",
                                                     "twenty one",
                                                     "one hundred and five",
                                                     "ten thirty",
                                                     "twenty twenty",
                                                     "nineteen ninety nine",
                                                     "one two three four",
                                                     "one million two hundred thousand",
                                                     "five to nine",
                                                     "half past five",
                                                     "three billion four hundred million",
                                                     "eleven fifteen",
                                                     "oh seven",
                                                     "one twenty",
                                                     "three two",
                                                     "twenty four seven",
                                                     "four oh four",
                                                     "twenty ten twenty eleven",
                                                     "twenty past six",
                                                     "first",
                                                     "plus four four two zero seven nine four six zero nine five eight",
                                                     "twelve",
                                                     "a hundred",
                                                     "two thousand and five",
                                                     "five five five one two three four"};
    std::string sentence;
    // Counts pieces, not words: a single number piece can be a dozen words long, so a sentence may
    // be much longer than forty words.
    const int length = std::uniform_int_distribution<int>(1, 40)(random);
    for (int i = 0; i < length; ++i) {
        std::string piece;
        // One piece in three on average is a number, so number phrases meet each other as well as
        // ordinary words.
        if (std::uniform_int_distribution<int>(0, 2)(random) == 0) {
            piece = numbers[std::uniform_int_distribution<std::size_t>(0, numbers.size() - 1)(random)];
        } else {
            piece = words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(random)];
            // Appends to the caller's list without clearing it, so the caller passes an empty list
            // for each sentence.
            ordinary.push_back(piece);
        }
        sentence += (sentence.empty() ? "" : " ") + piece;
    }
    return sentence;
}

// Every word that is not a number word comes out, as a word of its own and in its order, whatever the
// numbers around it and the longest span asked for.
TEST_F(SpokenDrivers, EveryOrdinaryWordSurvivesInItsOrder) {
    // A fixed seed makes a failure repeatable with the same standard library. The generator's
    // sequence is set by the C++ standard but the results of the distributions are not, so another
    // library may produce other sentences.
    std::mt19937 random(131);
    for (int round = 0; round < 400; ++round) {
        std::vector<std::string> ordinary;
        const std::string text = random_sentence(random, ordinary);
        // The span limit alternates every round and the guard is on every third round. Since 2 and
        // 3 have no common factor, all four combinations come up within six rounds.
        const SentenceOptions options{round % 2 == 0 ? 16u : 1000u, false, round % 3 == 0};
        const std::vector<std::string> written = blank_separated(sentence(text, options));
        // Index of the next ordinary word still to be met. Written words that do not match it are
        // passed over as parts of numbers: with "we" and "apples" expected, "we 21 apples" moves
        // it from 0 to 1, leaves it there at 21, and ends at 2. A word glued to a number or out of
        // its order does not match.
        std::size_t found = 0;
        for (const std::string &word : written)
            if (found < ordinary.size() && word == ordinary[found])
                ++found;
        // Stopping short of the end means that the word at this index was not met after the ones
        // before it. The message counts from one and shows both texts, and the remaining rounds
        // still run.
        if (found < ordinary.size())
            ADD_FAILURE() << "lost the " << found + 1 << "th word, \"" << ordinary[found] << "\", of: " << text
                          << "\n  written: " << sentence(text, options);
    }
}

} // namespace
} // namespace dictel::itn
