// Every abbreviation the rule engine knows, before a number, a name, a word that opens a sentence and
// the text's end, at the start, in the middle and at the end of a text: no word or mark around it is
// lost, and a point that ends a sentence leaves each sentence reading as it does alone. Marks beside
// other readings stay too.
#include "tn/Normalize.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace dictel::tn {
namespace {

std::string sweep_spoken(std::string_view text) {
    return tn_normalize_sentence_with_max_span(text, 16);
}

// How an abbreviation goes on with the word after it.
enum class Kind {
    month,       // with a day after it ("Jan. 9"); ends its sentence before a word that opens one
    title,       // with a name ("Dr. Lee") or a number ("No. 5")
    name_suffix, // after a name ("King Jr."); ends its sentence before a word that opens one
    initial,     // goes on with a name ("J. Smith", "U.S. Army"); ends before a word that opens one
    plain        // ends its sentence before a word that opens one
};

struct Abbreviation {
    std::string_view written;
    Kind kind;
};

constexpr Abbreviation kAbbreviations[] = {
    {"Jan.", Kind::month},   {"Feb.", Kind::month}, {"Mar.", Kind::month},      {"Apr.", Kind::month},
    {"Jun.", Kind::month},   {"Jul.", Kind::month}, {"Aug.", Kind::month},      {"Sep.", Kind::month},
    {"Sept.", Kind::month},  {"Oct.", Kind::month}, {"Nov.", Kind::month},      {"Dec.", Kind::month},
    {"Dr.", Kind::title},    {"Mr.", Kind::title},  {"Mrs.", Kind::title},      {"Ms.", Kind::title},
    {"Prof.", Kind::title},  {"St.", Kind::title},  {"Mt.", Kind::title},       {"Gen.", Kind::title},
    {"Gov.", Kind::title},   {"Sgt.", Kind::title}, {"Capt.", Kind::title},     {"Lt.", Kind::title},
    {"Rev.", Kind::title},   {"No.", Kind::title},  {"approx.", Kind::title},   {"e.g.", Kind::title},
    {"i.e.", Kind::title},   {"vs.", Kind::title},  {"Jr.", Kind::name_suffix}, {"Sr.", Kind::name_suffix},
    {"B.", Kind::initial},   {"C.", Kind::initial}, {"A.", Kind::initial},      {"U.S.", Kind::initial},
    {"U.K.", Kind::initial}, {"etc.", Kind::plain}, {"Inc.", Kind::plain},      {"Corp.", Kind::plain},
    {"Ltd.", Kind::plain},   {"Co.", Kind::plain},  {"Dept.", Kind::plain},     {"Ave.", Kind::plain},
    {"Blvd.", Kind::plain},  {"Mon.", Kind::plain}, {"Wed.", Kind::plain},      {"Fri.", Kind::plain},
    {"ft.", Kind::plain},    {"oz.", Kind::plain},  {"lbs.", Kind::plain}};

// What follows the abbreviation; an empty follower ends the text there.
constexpr std::string_view kFollowers[] = {"9", "Lee", "The", "I", ""};

bool opens_sentence(std::string_view follower) {
    return follower == "The" || follower == "I";
}

std::vector<std::string> words_of(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// Whether every word of `kept` stands, as written, in `spoken`, in the same order.
bool keeps_in_order(const std::vector<std::string> &kept, std::string_view spoken) {
    const std::vector<std::string> words = words_of(spoken);
    auto at = words.begin();
    for (const std::string &word : kept) {
        at = std::find(at, words.end(), word);
        if (at == words.end())
            return false;
        ++at;
    }
    return true;
}

std::size_t parting_marks(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return c == ',' || c == ';' || c == ':'; }));
}

// One generated text: the words before the abbreviation, the abbreviation, what follows it and the
// words after.
struct Text {
    std::string before;
    std::string follower;
    std::string after;
    std::string whole(std::string_view abbreviation) const {
        std::string text = before + std::string(abbreviation);
        if (!follower.empty())
            text += " " + follower + after;
        return text;
    }
    // The words of the text but the abbreviation and the number, which readers may speak.
    std::vector<std::string> untouched(std::string_view abbreviation) const {
        std::vector<std::string> words;
        for (std::string &word : words_of(whole(abbreviation)))
            if (word != abbreviation && !(word.front() >= '0' && word.front() <= '9'))
                words.push_back(std::move(word));
        return words;
    }
};

std::vector<Text> texts_around() {
    std::vector<Text> texts;
    for (std::string_view follower : kFollowers) {
        if (follower.empty()) {
            texts.push_back({"we saw ", "", ""});
            continue;
        }
        const std::string f(follower);
        texts.push_back({"", f, " there, today."});          // the text starts with the abbreviation
        texts.push_back({"so we saw ", f, " there today."}); // in the middle
        texts.push_back({"we saw it, and ", f, "."});        // at the end, with its point
    }
    return texts;
}

TEST(TnAbbreviationSweep, NoWordOrMarkAroundAnAbbreviationIsLost) {
    for (const Abbreviation &abbreviation : kAbbreviations)
        for (const Text &text : texts_around()) {
            const std::string written = text.whole(abbreviation.written);
            // "B. I." is a run of two initials, which the initials' reader speaks as one word.
            if (abbreviation.kind == Kind::initial && written.ends_with(" I."))
                continue;
            const std::string spoken = sweep_spoken(written);
            EXPECT_TRUE(keeps_in_order(text.untouched(abbreviation.written), spoken)) << written << " => " << spoken;
            EXPECT_EQ(parting_marks(spoken), parting_marks(written)) << written << " => " << spoken;
            EXPECT_EQ(spoken.back(), written.back()) << written << " => " << spoken;
        }
}

// A point that ends a sentence parts the text into sentences that each read as they do alone; one that
// goes on with the word after it lets a reader take both ("Jan. 9" is a date).
TEST(TnAbbreviationSweep, EachSentenceReadsAsAloneUnlessTheAbbreviationJoinsIt) {
    for (const Abbreviation &abbreviation : kAbbreviations)
        for (std::string_view follower : kFollowers) {
            if (follower.empty())
                continue;
            const std::string first = "so we saw " + std::string(abbreviation.written);
            const std::string second = std::string(follower) + " there today.";
            const std::string written = first + " " + second;
            const std::string spoken = sweep_spoken(written);
            const std::string apart = sweep_spoken(first) + " " + sweep_spoken(second);
            const bool ends = opens_sentence(follower) && abbreviation.kind != Kind::title;
            if (ends) {
                EXPECT_EQ(spoken, apart) << written;
            }
            if (abbreviation.kind == Kind::month && follower == "9") {
                EXPECT_NE(spoken.find("ninth"), std::string::npos) << written << " => " << spoken;
            }
        }
}

// A comma, semicolon or colon right before or after what a reader takes stays in the text.
TEST(TnAbbreviationSweep, MarksBesideAReadingStay) {
    constexpr std::string_view kReadings[] = {"June 11", "Jan. 9",  "Dec. 22, 2022", "Wed.",    "5 kg",
                                              "$5",      "10 a.m.", "No. 5",         "Dr. Lee", "U.S."};
    for (std::string_view reading : kReadings)
        for (std::string_view mark : {",", ";", ":"}) {
            const std::string m(mark);
            for (const std::string &written : {"we met" + m + " " + std::string(reading) + m + " then left.",
                                               "so " + std::string(reading) + m + " then left."}) {
                const std::string spoken = sweep_spoken(written);
                EXPECT_EQ(parting_marks(spoken), parting_marks(written)) << written << " => " << spoken;
                EXPECT_TRUE(keeps_in_order({"then", "left."}, spoken)) << written << " => " << spoken;
            }
        }
}

// A unit or a street word read out after its number takes its point along: the text goes on after it
// as written, with no point left before a word in small letters or a comma ("5 ft., then" is "five
// feet, then"), and a point that ends the text (inside its bracket too) stays, once.
TEST(TnAbbreviationSweep, AnAbbreviationReadOutTakesItsPoint) {
    constexpr std::string_view kReadOut[] = {
        "5 ft", "4 in",   "3 oz",  "2 lb", "2 lbs",       "5 kg",     "5 min",     "30 sec",   "2 hrs",     "2 tsp",
        "9 mi", "60 mph", "10 am", "3 pm", "123 Main St", "5 Elm Dr", "9 Oak Ave", "4 Elm Rd", "7 Park Ln", "12in"};
    constexpr std::string_view kGoingOn[] = {" tall", ", in town", "; then", ": here"};
    for (std::string_view reading : kReadOut) {
        const std::string opening = "(we saw " + std::string(reading) + ".";
        for (std::string_view after : kGoingOn) {
            const std::string written = opening + std::string(after);
            const std::string spoken = sweep_spoken(written);
            EXPECT_TRUE(spoken.ends_with(after) && spoken[spoken.size() - after.size() - 1] != '.')
                << written << " => " << spoken;
        }
        for (std::string_view end : {"", ")"}) {
            const std::string written = opening + std::string(end);
            const std::string spoken = sweep_spoken(written);
            EXPECT_TRUE(spoken.ends_with("." + std::string(end)) && !spoken.ends_with(".." + std::string(end)))
                << written << " => " << spoken;
        }
    }
}

// "in" after a word is the word, with whatever point or mark follows it; only a number makes it a unit.
TEST(TnAbbreviationSweep, InAfterAWordStaysAsWritten) {
    for (std::string_view before : {"Please come", "We logged", "They let him", "Count me"})
        for (std::string_view after : {"", " Then we ate.", ", then we ate.", " then we ate.", "..."}) {
            const std::string written = std::string(before) + " in." + std::string(after);
            EXPECT_EQ(sweep_spoken(written), written);
        }
}

} // namespace
} // namespace dictel::tn
