// Everyday English through the C interface, judged as a careful reader says or writes it: transcript
// sentences written back, the rule engine's sentences spoken, and random mixes through the grammars
// losing no word, bracket or final mark. The written-to-spoken sentence table is everyday.txt in
// grammars/en, run by `dictel_everyday_en` and by the speech front end's tests.
#include "dictel/dictel.h"
#include "lib/Unicode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace everyday_english {
namespace {

using Function = char *(*)(const char *);

// The library's answer as a value, its buffer released.
std::string taken(char *out) {
    // Building a std::string from a null pointer is undefined, so null becomes a visible marker
    // that matches no expected sentence.
    if (out == nullptr)
        return "<NULL>";
    // The copy has to be made before the release, because the returned value must outlive the
    // library's buffer.
    std::string copy(out);
    nemo_free_string(out);
    return copy;
}

// Takes the C function as a parameter, so the written-back table and the rule engine tables share
// one way of calling and releasing.
std::string call(Function function, const std::string &text) {
    return taken(function(text.c_str()));
}

// Goes through the grammars and not the rule engine. The two can word the same input differently,
// so an expectation from one kind of test does not carry over to the other.
std::string spoken_by_grammar(const std::string &text, const char *language = "en") {
    return taken(nemo_tn_fst(text.c_str(), language));
}

// The expected text is compared byte for byte, so case, blanks and punctuation count.
struct Case {
    const char *input;
    const char *expected;
};

TEST(EverydayEnglish, TranscriptSentencesAreWrittenAsACarefulWriterWould) {
    // Some rows must come back unchanged, such as "second place" and "this is not a number"; they
    // catch a rule that converts too eagerly. Others join several spoken parts into one value:
    // "three hundred and twelve dollars and fifty cents" has to become the single amount $312.50,
    // not two amounts. Hours below ten are written with two digits, as in 07:00 p.m.
    const Case cases[] = {
        {"my email is john at gmail dot com", "my email is john@gmail.com"},
        {"mister jones paid twenty dollars", "mr. jones paid $20"},
        {"send it to j o h n at example dot org please", "send it to john@example.org please"},
        {"write to mary dot smith at example dot com today", "write to mary.smith@example.com today"},
        {"visit w w w dot example dot com for details", "visit www.example.com for details"},
        {"the meeting starts at ten thirty a m", "the meeting starts at 10:30 a.m."},
        {"we sold twenty five thousand units last year", "we sold 25 thousand units last year"},
        {"the total was three hundred and twelve dollars and fifty cents", "the total was $312.50"},
        {"she ran five kilometers in twenty minutes", "she ran 5 km in 20 minutes"},
        {"call me at five five five one two three four", "call me at 555-1234"},
        {"we met on january fifth twenty twenty four", "we met on january 5 2024"},
        {"it is two point five percent higher", "it is 2.5 % higher"},
        {"doctor smith will see you now", "dr. smith will see you now"},
        {"the score was three to two", "the score was 3 to 2"},
        {"add one and a half cups of flour", "add 1 1/2 cups of flour"},
        {"he came in second place", "he came in second place"},
        {"i was born in nineteen eighty five", "i was born in 1985"},
        {"this is not a number", "this is not a number"},
        {"we need twelve chairs and four tables", "we need 12 chairs and 4 tables"},
        {"my email is anna underscore lee at example dot com", "my email is anna_lee@example.com"},
        {"the flight leaves at seven p m", "the flight leaves at 07:00 p.m."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(call(nemo_normalize_sentence, c.input), c.expected) << c.input;
}

TEST(EverydayEnglish, RuleEngineSentencesKeepTheWordsAroundWhatItReads) {
    // The same dash is read by what stands around it: 1939-1945 is a span of years said with "to",
    // 3-2 keeps its dash between two numbers, and 555-1234 is said digit by digit. In "1 in 4" the
    // "in" must stay a word and not turn into a unit. Brackets and commas next to a number have to
    // survive.
    const Case cases[] = {
        {"Call 555-1234 (home) today.", "Call five five five, one two three four (home) today."},
        {"1 in 4 adults smoke.", "one in four adults smoke."},
        {"(555-123-4567)", "(five five five, one two three, four five six seven)"},
        {"The war lasted from 1939-1945.", "The war lasted from nineteen thirty nine to nineteen forty five."},
        {"We won 3-2.", "We won three - two."},
        {"The meeting is at 9 a.m.", "The meeting is at nine AM."},
        {"It was 5, then 6.", "It was five, then six."},
        {"Lottery numbers 7 14 21 28 35 42",
         "Lottery numbers seven, fourteen, twenty one, twenty eight, thirty five, forty two"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(call(nemo_tn_normalize_sentence, c.input), c.expected) << c.input;
}

TEST(EverydayEnglish, RuleEngineReadsARomanNumeralAfterANameAsItsRank) {
    // The name before the numeral decides the reading: a ruler or pope takes a rank, as in "Henry
    // the eighth", while a war, chapter or film takes a plain count, as in "World War two". The X
    // of "Malcolm X" stays a letter although it is a valid numeral, while "Level XIV" in the same
    // row is still read. The line break in one row must come through untouched.
    const Case cases[] = {
        {"Henry VIII had wives.", "Henry the eighth had wives."},
        {"Louis XIV was king.", "Louis the fourteenth was king."},
        {"Queen Elizabeth II met Pope Pius XII.", "Queen Elizabeth the second met Pope Pius the twelfth."},
        {"After World War II, Henry VIII\nwas read in Chapter IV.",
         "After World War two, Henry the eighth\nwas read in Chapter four."},
        {"He did it. Malcolm X spoke at Level XIV.", "He did it. Malcolm X spoke at Level fourteen."},
        // After other names a numeral counts.
        {"Apollo XIII flew in 1970.", "Apollo thirteen flew in nineteen seventy."},
        {"Rocky II came out later.", "Rocky two came out later."},
        {"Vatican II changed the Mass.", "Vatican two changed the Mass."},
        {"I played Final Fantasy VII again.", "I played Final Fantasy seven again."},
        {"Charles III and Henry V were kings.", "Charles the third and Henry the fifth were kings."},
        {"Pope John Paul II visited Poland.", "Pope John Paul the second visited Poland."},
        {"Rocky IV beat Rocky III.", "Rocky four beat Rocky three."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(call(nemo_tn_normalize_sentence, c.input), c.expected) << c.input;
}

// Numbers set apart by blanks are a list unless they have a telephone number's shape (three or more
// are said with a comma after each but the last, as the grammars say them), and brackets that do not
// enclose an area code stay the sentence's own.
TEST(EverydayEnglish, RuleEngineReadsListsOfNumbersAndKeepsTheirBrackets) {
    // These rows set the border between a list and a telephone number. "1990 2000 2010" is a list
    // of three and gets commas, while "1 800 555 1212" is one telephone number said digit by
    // digit. In "555-123-4567 7 days" the telephone number has to end before the 7, which is then
    // read alone. "(1234)" is no area code, so its brackets stay, and the two numbers after it get
    // no comma between them.
    const Case cases[] = {
        {"Years 1990 2000 2010 were good.", "Years nineteen ninety, two thousand, twenty ten were good."},
        {"Rooms 101 102 103", "Rooms one hundred and one, one hundred and two, one hundred and three"},
        {"buy (555-123-4567) 7 14 21 [We].",
         "buy (five five five, one two three, four five six seven) seven, fourteen, twenty one [We]."},
        {"Call 555-123-4567 7 days a week.",
         "Call five five five, one two three, four five six seven seven days a week."},
        {"Dial (555) 123-4567 2 times. Or 555 123 4567.",
         "Dial five five five, one two three, four five six seven two times. Or five five five, one two three, four "
         "five six seven."},
        {"In London 020 7946 0958, in Berlin +49 30 1234567, rooms 201 202 203.",
         "In London zero two zero, seven nine four six, zero nine five eight, in Berlin plus four nine, three zero, "
         "one two three four five six seven, rooms two hundred and one, two hundred and two, two hundred and three."},
        {"Scores 1000 2000 3000\nCall 1 800 555 1212 (toll free)",
         "Scores one thousand, two thousand, three thousand\nCall one, eight zero zero, five five five, one two one "
         "two (toll free)"},
        {"Codes (1234) 5678 901 end",
         "Codes (twelve thirty four) five thousand six hundred and seventy eight nine hundred and one end"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(call(nemo_tn_normalize_sentence, c.input), c.expected) << c.input;
}

// Units after a fraction, a dash set apart by blanks, decimals with grouped whole parts, groups of digits
// that name a line or a card, and thousands set apart by blanks, as the rule engine says them.
TEST(EverydayEnglish, RuleEngineReadsQuantitiesCodesAndDashesAsWritten) {
    // Blanks join digits only in some shapes: "12 500" is one number, twelve thousand five
    // hundred, but "101 102 103" after "Rooms" and a row of four-digit years stay lists. A dash
    // with a blank after it stays a dash, while one touching its number, as in "-5 m", is a minus.
    // A fraction below one keeps its unit singular ("one half kilogram"), and a mixed number makes
    // it plural ("one and a half kilograms").
    const Case cases[] = {
        {"Add 1/2 tsp of salt.", "Add one half teaspoon of salt."},
        {"Stir in 1 1/2 tbsp of butter.", "Stir in one and a half tablespoons of butter."},
        {"The bag weighs 1 1/2 kg.", "The bag weighs one and a half kilograms."},
        {"Mix in 3/4 tsp of soda and 1 1/4 tsp of sugar.",
         "Mix in three quarters teaspoon of soda and one and one quarter teaspoons of sugar."},
        {"Walk 1/4 mi to the station.", "Walk one quarter mile to the station."},
        {"- 2 kg flour", "- two kilograms flour"},
        {"1) Welcome - 5 min", "one) Welcome - five minutes"},
        {"Discount - 20% off", "Discount - twenty percent off"},
        {"Milk - 1 l, eggs - 2.", "Milk - one liter, eggs - two."},
        {"It fell to -5 m below the surface.", "It fell to minus five meters below the surface."},
        {"It was 12345.67 units.", "It was twelve thousand three hundred forty five point six seven units."},
        {"The index closed at 38,654.42 points.",
         "The index closed at thirty eight thousand six hundred fifty four point four two points."},
        {"The TV costs 1,299.99 dollars.",
         "The TV costs one thousand two hundred ninety nine point nine nine dollars."},
        {"The balance was -1,250.75 today.",
         "The balance was minus one thousand two hundred fifty point seven five today."},
        {"My card is 4111 1111 1111 1111.",
         "My card is four one one one, one one one one, one one one one, one one one one."},
        {"Call me on 9123 4567 tonight.", "Call me on nine one two three, four five six seven tonight."},
        {"Her mobile is 138 1234 5678.", "Her mobile is one three eight, one two three four, five six seven eight."},
        {"The stadium holds 12 500 people.", "The stadium holds twelve thousand five hundred people."},
        {"The 2 500 m race starts at noon.", "The two thousand five hundred meters race starts at noon."},
        {"The wreck lies 3 800 m down.", "The wreck lies three thousand eight hundred meters down."},
        {"Use 1 / 2 kg.", "Use one half kilogram."},
        {"The city has 1 250 000 people.", "The city has one million two hundred fifty thousand people."},
        {"About 150 000 fans came.", "About one hundred fifty thousand fans came."},
        {"The census years 1990 2000 2010 2020 are online.",
         "The census years nineteen ninety, two thousand, twenty ten, twenty twenty are online."},
        {"Rooms 101 102 103 are free.",
         "Rooms one hundred and one, one hundred and two, one hundred and three are free."},
        {"Years 1995 1996 1997 1998", "Years nineteen ninety five, nineteen ninety six, nineteen ninety seven, "
                                      "nineteen ninety eight"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(call(nemo_tn_normalize_sentence, c.input), c.expected) << c.input;
}

TEST(EverydayEnglish, EveryLanguageKeepsTheFinalMarkOfASentence) {
    // The last full stop belongs to "a.m." and also ends the sentence. The abbreviation becomes
    // "AM", yet the sentence must still end in one full stop.
    EXPECT_EQ(spoken_by_grammar("We meet at 9 a.m."), "We meet at nine AM.");
    // With a question mark behind it, the abbreviation's own full stop goes and only the question
    // mark is left.
    EXPECT_EQ(spoken_by_grammar("Is it at 9 a.m.?"), "Is it at nine AM?");
    for (const char *language : {"de", "es", "fr"}) {
        // One sentence serves three languages, so its wording is not judged, only that it still
        // ends in a full stop.
        const std::string spoken = spoken_by_grammar("Um 9 Uhr 5 p.m.", language);
        EXPECT_EQ(spoken.back(), '.') << language << ": " << spoken;
    }
}

// ---- random mixes -----------------------------------------------------------------------------

const std::vector<std::string> &words() {
    // The accented and Japanese words take several bytes per letter in UTF-8, so a step that cuts
    // or drops single bytes shows up as a lost word or as invalid text.
    static const std::vector<std::string> list = {
        "the",          "meeting",      "report",    "adults",      "born",         "Paris",
        "call",         "and",          "or",        "price",       "team",         "won",
        "score",        "numbers",      "Lottery",   "today",       "home",         "in",
        "at",           "from",         "caf\u00e9", "Z\u00fcrich", "na\u00efve",   "stra\u00dfe",
        "\u00c5lesund", "\u65e5\u672c", "S\u00e3o",  "Jos\u00e9",   "M\u00fcnchen", "r\u00e9sum\u00e9"};
    return list;
}

const std::vector<std::string> &numbers() {
    // Many entries look alike on purpose of the mix: 3-2, 10-20, 1939-1945 and 555-1234 all hold a
    // dash but call for different readings. An entry added here with letters in it must keep those
    // letters when spoken, or be listed in is_unit_or_suffix.
    static const std::vector<std::string> list = {"1",        "4",        "12",           "1985",
                                                  "2024",     "3-2",      "10-20",        "1939-1945",
                                                  "7",        "14",       "21",           "$20",
                                                  "$3.50",    "50%",      "3.14",         "1,234",
                                                  "21st",     "555-1234", "555-123-4567", "+1 555 123 4567",
                                                  "9 a.m.",   "3:30",     "1/2",          "007",
                                                  "12:45 pm", "March 3",  "5 km",         "-12"};
    return list;
}

const std::vector<std::string> &addresses() {
    static const std::vector<std::string> list = {"jos\u00e9@example.com", "www.m\u00fcnchen.de", "info@example.org",
                                                  "https://example.com/a", "anna.lee@firma.de"};
    return list;
}

// Builds one to fourteen pieces with single blanks between them and a possible final mark. No list
// holds an empty entry, so the result is never empty and the caller may look at its last
// character.
std::string random_mix(std::mt19937 &random) {
    // The standard does not fix how this distribution uses the generator, so another standard
    // library can produce other texts from the same seed.
    std::uniform_int_distribution<int> length(1, 14);
    std::string text;
    const int count = length(random);
    for (int i = 0; i < count; ++i) {
        const auto pick = [&](const std::vector<std::string> &list) { return list[random() % list.size()]; };
        // Of the ten values, 0 to 4 pick a word, 5 to 8 a number and 9 an address: about 50, 40
        // and 10 percent.
        const int kind = static_cast<int>(random() % 10);
        std::string piece = kind < 5 ? pick(words()) : kind < 9 ? pick(numbers()) : pick(addresses());
        // Each later draw happens only if the earlier ones failed, so a piece gets at most one
        // decoration and brackets are never nested. Round brackets come with chance 1/6, square
        // ones with 5/6 · 1/9 = 5/54, and a comma with 5/6 · 8/9 · 1/8, again 5/54.
        if (random() % 6 == 0)
            piece = "(" + piece + ")";
        else if (random() % 9 == 0)
            piece = "[" + piece + "]";
        else if (random() % 8 == 0)
            piece += ",";
        if (!text.empty())
            text += ' ';
        text += piece;
    }
    // The empty entry lets a text end in its last piece, possibly a bracket, a comma or the full
    // stop of "9 a.m.".
    const char *marks[] = {".", "!", "?", ""};
    return text + marks[random() % 4];
}

std::string lowered(const std::string &text) {
    // Lowers whole code points, since a bytewise std::tolower would not handle letters such as É
    // in UTF-8.
    return dictel::unicode::to_lower(text);
}

// The runs of two letters or more of a text (a number's suffix "st" or a unit is spoken in words).
std::vector<std::string> letter_runs(const std::string &text) {
    std::vector<std::string> runs;
    std::string run;
    const auto flush = [&] {
        // Length is counted in code points, not bytes: a lone "é" has two bytes but is one letter
        // and is dropped. The run is cleared either way, so a short one cannot leak into the next.
        if (dictel::unicode::decode_lossy(run).size() >= 2)
            runs.push_back(run);
        run.clear();
    };
    for (char32_t c : dictel::unicode::decode_lossy(text)) {
        // Everything from U+00C0 up counts as a letter, which takes in the accented and Japanese
        // words of the lists. Digits, blanks and ASCII punctuation end a run: "9 a.m." gives only
        // single letters and so no run, while "21st" gives "st".
        const bool letter = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c >= 0xC0;
        if (letter)
            dictel::unicode::append(run, c);
        else
            flush();
    }
    // A text that ends in a letter has no separator behind it, so the last run is stored here.
    flush();
    return runs;
}

// Names the runs that need not appear in the answer as written, because the reading may replace
// them: "5 km" can become kilometers and "21st" a word for the rank. The whole run is compared, so
// "straße" is still checked although it begins with "st".
bool is_unit_or_suffix(const std::string &run) {
    const std::string lower = lowered(run);
    return lower == "km" || lower == "st" || lower == "pm" || lower == "https";
}

// Counting bytes is enough for the ASCII brackets passed in, because UTF-8 never uses an ASCII
// byte inside a longer character.
std::size_t count_of(const std::string &text, char c) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}

// Takes the text by value and edits its own copy; only the plain ASCII blank is removed.
std::string without_blanks(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

TEST(EverydayEnglish, RandomMixesLoseNoWordBracketOrFinalMark) {
    std::mt19937 random(119);
    for (int round = 0; round < 300; ++round) {
        const std::string text = random_mix(random);
        const std::string spoken = spoken_by_grammar(text);
        // Stops the whole test at the first invalid answer, since the checks below decode and
        // search the text and would only add misleading failures.
        ASSERT_TRUE(dictel::unicode::is_valid_utf8(spoken)) << text;
        // Blanks and case are taken out, so a run still matches when its letters are said apart:
        // "w w w" contains "www" after this step.
        const std::string haystack = lowered(without_blanks(spoken));
        for (const std::string &run : letter_runs(text)) {
            if (!is_unit_or_suffix(run)) {
                EXPECT_NE(haystack.find(lowered(run)), std::string::npos)
                    << run << " lost from: " << text << "\n  spoken: " << spoken;
            }
        }
        // The answer may hold more brackets than the input but not fewer. Only the counts are
        // compared, not the positions.
        for (char bracket : {'(', ')', '[', ']'})
            EXPECT_GE(count_of(spoken, bracket), count_of(text, bracket)) << text << "\n  spoken: " << spoken;
        const char last = text.back();
        // Texts that end in a bracket, a comma, a letter or a digit promise nothing about the last
        // character, so they skip this check.
        if (last == '.' || last == '!' || last == '?') {
            EXPECT_EQ(spoken.back(), last) << text << "\n  spoken: " << spoken;
        }
    }
}

} // namespace
} // namespace everyday_english
