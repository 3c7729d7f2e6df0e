#include "itn/HourAndMinutes.hpp"

#include "EnglishWordSource.hpp"
#include "itn/Normalize.hpp"
#include "itn/NumberPlace.hpp"
#include "itn/en/Measure.hpp"
#include "itn/en/WordClasses.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace dictel::itn::hour_and_minutes_table {
namespace {

std::string sentence(std::string_view text) {
    return normalize_sentence_inner(text, {});
}

using Cases = std::vector<std::pair<const char *, const char *>>;

// Each spoken sentence reads as its written one.
void expect_each_reads(const Cases &cases) {
    for (const auto &[text, want] : cases)
        EXPECT_EQ(sentence(text), want) << text;
}

// The sentences of the faults this table mends, and what read right beside them.
TEST(HourAndMinutes, EachPlaceReadsAsItsCellSays) {
    expect_each_reads({
        // A verb with its particle before a time word is no change of a quantity.
        {"i need to be up by six thirty", "i need to be up by 06:30"},
        {"we should wrap up by four thirty", "we should wrap up by 04:30"},
        {"please sign up by nine thirty", "please sign up by 09:30"},
        {"shut down by five thirty tonight", "shut down by 05:30 tonight"},
        {"drop it off by two thirty", "drop it off by 02:30"},
        {"we can open up from nine thirty", "we can open up from 09:30"},
        {"check the price at nine thirty", "check the price at 09:30"},
        {"let's knock off by five thirty", "let's knock off by 05:30"},
        {"can you slow down by two thirty", "can you slow down by 02:30"},
        // ... unless the word source gives it a sense of increase or decrease.
        {"prices went up by two fifty", "prices went up by 250"},
        {"sales went down by two fifty last quarter", "sales went down by 250 last quarter"},
        {"subscriptions dropped off by one twenty", "subscriptions dropped off by 120"},
        {"the stock shot up by four fifty", "the stock shot up by 450"},
        {"so traffic slowed down by one twenty", "so traffic slowed down by 120"},
        {"prices are up by two fifty", "prices are up by 250"},
        {"sales were down by one twenty last month", "sales were down by 120 last month"},
        {"i need to be up by six thirty tomorrow", "i need to be up by 06:30 tomorrow"},
        {"the shares are priced at two fifty", "the shares are priced at 250"},
        // An estimate before a verb or a plural address.
        {"around two thirty works for me", "around 02:30 works for me"},
        {"about two thirty sounds good", "about 02:30 sounds good"},
        {"see you around two thirty guys", "see you around 02:30 guys"},
        {"about two fifty guests came", "about 250 guests came"},
        {"we had about two fifty plans now", "we had about 250 plans now"},
        // Days and parts of a day.
        {"i can do two thirty mondays", "i can do 02:30 mondays"},
        {"the standup is nine fifteen weekdays", "the standup is 09:15 weekdays"},
        {"office hours are two thirty to four thirty tuesdays", "office hours are 02:30 to 04:30 tuesdays"},
        {"can you do four fifteen afternoons?", "can you do 04:15 afternoons?"},
        {"we need two fifty days", "we need 250 days"},
        // Counts after a time word where the noun ends its phrase, after a quantity word, before a finite verb.
        {"we won by two fifty votes", "we won by 250 votes"},
        {"we got feedback from two fifteen users", "we got feedback from 215 users"},
        {"the limit is set at one fifteen users", "the limit is set at 115 users"},
        {"we stopped after four thirty users", "we stopped after 430 users"},
        {"two fifty tests failed overnight", "250 tests failed overnight"},
        {"the first two fifty plans are free", "the first 250 plans are free"},
        {"we saw over four fifty plans", "we saw over 450 plans"},
        {"at nine thirty people arrive", "at 09:30 people arrive"},
        {"after two thirty guests may check in", "after 02:30 guests may check in"},
        {"the session at two thirty covers the budget", "the session at 02:30 covers the budget"},
        {"two thirty works for me", "02:30 works for me"},
        {"around two thirty suits me", "around 02:30 suits me"},
        {"three twenty weds works", "03:20 weds works"},
        // A time does not vote, plan or row: those forms are their noun.
        {"about twelve twenty rows", "about 1220 rows"},
        {"around two thirty votes", "around 230 votes"},
        {"one fifty bets so far", "150 bets so far"},
        {"we closed two thirty bugs", "we closed 230 bugs"},
        // A determiner keeps the time before a noun of no count's list.
        {"the two thirty flights are cancelled", "the 02:30 flights are cancelled"},
        {"my nine fifteen sessions moved", "my 09:15 sessions moved"},
        {"the two fifty guests arrived", "the 250 guests arrived"},
    });
}

// Before a verb with its particle, what changes decides: a level that goes up or down takes an amount, said
// with a person, across an object or with a verb the word source gives no sense of increase; a person, what
// runs to a timetable or a thing being up keeps the deadline.
TEST(HourAndMinutes, WhatChangesDecidesAnAmountOrADeadline) {
    expect_each_reads({
        // An amount.
        {"we brought costs down by two fifty", "we brought costs down by 250"},
        {"we're up by two fifty on last year", "we're up by 250 on last year"},
        {"we bumped it up by four fifty", "we bumped it up by 450"},
        {"they jacked the rent up by four twenty five", "they jacked the rent up by 425"},
        {"traffic picked up by two fifty", "traffic picked up by 250"},
        {"revenue ticked up by six fifteen", "revenue ticked up by 615"},
        {"mark says costs crept up by two forty", "mark says costs crept up by 240"},
        {"sarah said we're down by one twenty this quarter", "sarah said we're down by 120 this quarter"},
        {"they're up by four ten year on year", "they're up by 410 year on year"},
        {"so we pushed the price up by three forty", "so we pushed the price up by 340"},
        {"can we get the budget down by one fifty", "can we get the budget down by 150"},
        {"the team is up by two fifty compared to last year", "the team is up by 250 compared to last year"},
        {"sales were down by one twenty last month", "sales were down by 120 last month"},
        {"the figures are up by two fifty", "the figures are up by 250"},
        {"we need costs down by two fifty", "we need costs down by 250"},
        {"we brought down costs by two fifty", "we brought down costs by 250"},
        {"so they pushed up the price by three forty", "so they pushed up the price by 340"},
        // "come down" is "go down" in its most used sense.
        {"our burn came down by one twenty", "our burn came down by 120"},
        {"it came down by two fifty", "it came down by 250"},
        // A deadline.
        {"let's wrap up by four thirty", "let's wrap up by 04:30"},
        {"i need to be up by six thirty", "i need to be up by 06:30"},
        {"drop it off by two thirty", "drop it off by 02:30"},
        {"the site will be up by four fifteen", "the site will be up by 04:15"},
        {"the kids are up by six thirty", "the kids are up by 06:30"},
        {"the session wraps up by four thirty", "the session wraps up by 04:30"},
        {"we should be up by six thirty this morning", "we should be up by 06:30 this morning"},
        {"can you pick it up by two thirty", "can you pick it up by 02:30"},
        {"can you fill it out by four twenty", "can you fill it out by 04:20"},
        {"we need the stock picked up by two thirty", "we need the stock picked up by 02:30"},
        {"can we get the numbers wrapped up by four thirty", "can we get the numbers wrapped up by 04:30"},
        {"the store opens up by nine thirty", "the store opens up by 09:30"},
        {"we'll bring up the report by four thirty", "we'll bring up the report by 04:30"},
        {"let's get the kids up by six thirty", "let's get the kids up by 06:30"},
        {"john will drop the deck off by two thirty", "john will drop the deck off by 02:30"},
        {"the team is up by six thirty", "the team is up by 06:30"},
        {"we need to send it over by four fifteen", "we need to send it over by 04:15"},
        {"the guests came down by seven thirty", "the guests came down by 07:30"},
        {"we came down by eight fifteen", "we came down by 08:15"},
    });
}

// Before a noun of what happens, or one the word lists lack, a determiner leaves a count and a time open: the
// numbers stay as said unless the sentence counts the noun or places it at a time.
TEST(HourAndMinutes, ADeterminerLeavesWhatHappensAsSaidUnlessTheSentenceDecides) {
    expect_each_reads({
        {"our five thirty departures are here", "our five thirty departures are here"},
        {"their two thirty webinars are here", "their two thirty webinars are here"},
        {"the two fifty projects are done", "the two fifty projects are done"},
        {"my one thirty screenings were all booked", "my one thirty screenings were all booked"},
        {"our four ten trainings keep slipping", "our four ten trainings keep slipping"},
        // What the mind does: an appraisal, a trial, a fashion.
        {"the nine thirty reviews went well", "the nine thirty reviews went well"},
        {"my two twenty tests failed", "my two twenty tests failed"},
        {"her four thirty assessments are done", "her four thirty assessments are done"},
        {"all the two fifty tests passed", "all the 250 tests passed"},
        {"we rescheduled our one forty reviews to friday", "we rescheduled our 01:40 reviews to friday"},
        // A timetable's noun more often an adjective: the locals may be people or trains.
        {"their eight fifty locals need new badges", "their eight fifty locals need new badges"},
        {"our seven thirty socials are here", "our seven thirty socials are here"},
        {"we moved our five thirty departures to friday", "we moved our 05:30 departures to friday"},
        {"i skipped my eight fifty trainings", "i skipped my 08:50 trainings"},
        {"can we postpone the two thirty webinars", "can we postpone the 02:30 webinars"},
        {"we shipped their two fifty presentations", "we shipped their 250 presentations"},
        {"all the three thirty projects passed", "all the 330 projects passed"},
        {"our nine fifty presentations cost too much", "our 950 presentations cost too much"},
        {"the two thirty flights are cancelled", "the 02:30 flights are cancelled"},
        {"we thanked our two twenty engineers", "we thanked our 220 engineers"},
        {"our three fifty films need new badges", "our 350 films need new badges"},
        {"the two fifty laptops are here", "the 250 laptops are here"},
    });
}

// After a determiner the numbers count a plural noun, and name the time of what runs to a timetable.
TEST(HourAndMinutes, ADeterminerCountsAllButWhatRunsToATimetable) {
    expect_each_reads({
        {"we thanked our two twenty engineers", "we thanked our 220 engineers"},
        {"their three forty engineers are here", "their 340 engineers are here"},
        {"our eight thirty criteria are ready", "our 830 criteria are ready"},
        {"priya sent the four fifty invoices this quarter", "priya sent the 450 invoices this quarter"},
        {"the two fifty guests arrived", "the 250 guests arrived"},
        {"the two thirty flights are cancelled", "the 02:30 flights are cancelled"},
        {"my nine fifteen sessions moved", "my 09:15 sessions moved"},
        {"are the four fifteen trains running", "are the 04:15 trains running"},
        {"the six thirty shifts are covered", "the 06:30 shifts are covered"},
        {"our two thirty meetings ran long", "our 02:30 meetings ran long"},
        {"their nine fifteen classes are full", "their 09:15 classes are full"},
        {"the three forty five buses are late", "the 03:45 buses are late"},
        {"his seven fifteen slots are free", "his 07:15 slots are free"},
        {"the one thirty appointments moved", "the 01:30 appointments moved"},
    });
}

// What a verb before the determiner does to the noun decides where the noun alone does not: what is planned,
// put off, called off, attended, skipped or moved to a day takes place at the time; what is counted, sold or
// moved elsewhere is counted, and "all" or a counting verb counts across a possessive too.
TEST(HourAndMinutes, AVerbThatSchedulesWhatFollowsMakesItsTime) {
    expect_each_reads({
        {"we moved our five fifteen retros to friday", "we moved our 05:15 retros to friday"},
        {"can we push the two thirty demos to next monday", "can we push the 02:30 demos to next monday"},
        {"let's postpone the nine thirty reviews", "let's postpone the 09:30 reviews"},
        {"did you attend the two thirty briefings", "did you attend the 02:30 briefings"},
        {"i skipped their seven forty five scrums", "i skipped their 07:45 scrums"},
        {"they cancelled our two fifteen syncs", "they cancelled our 02:15 syncs"},
        {"we rescheduled my four fifteen interviews to tuesday", "we rescheduled my 04:15 interviews to tuesday"},
        {"we moved the two fifty chairs to the hall", "we moved the 250 chairs to the hall"},
        {"we moved the three forty boxes upstairs", "we moved the 340 boxes upstairs"},
        {"we shipped the four fifty kits to the venue on friday", "we shipped the 450 kits to the venue on friday"},
        {"did you count your one thirty tests", "did you count your 130 tests"},
        {"all john's six forty installations passed the audit", "all john's 640 installations passed the audit"},
        {"we sold john's two fifty tickets", "we sold john's 250 tickets"},
        {"we cut the two fifty jobs", "we cut the 250 jobs"},
        {"we missed the three forty targets", "we missed the 340 targets"},
    });
}

// The table of docs/dictel.md: the rows after its header line, each "| row | cell | ... |".
std::vector<std::vector<std::string>> page_table() {
    std::ifstream page(std::string(SONVALE_SOURCE_DIR) + "/docs/dictel.md");
    std::vector<std::vector<std::string>> rows;
    bool in_table = false;
    for (std::string line; std::getline(page, line);) {
        if (line.rfind("| before \\ after |", 0) == 0)
            in_table = true;
        else if (in_table && line.empty())
            break;
        if (!in_table || line.rfind("|---", 0) == 0)
            continue;
        std::vector<std::string> cells;
        std::istringstream split(line.substr(1));
        for (std::string cell; std::getline(split, cell, '|');)
            cells.push_back(cell.substr(1, cell.size() - 2));
        rows.push_back(cells);
    }
    return rows;
}

TEST(HourAndMinutes, ThePageShowsTheCodesTable) {
    const std::vector<std::vector<std::string>> rows = page_table();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(before_count + 1));
    ASSERT_EQ(rows[0].size(), static_cast<std::size_t>(after_count + 1));
    for (int column = 0; column < after_count; ++column)
        EXPECT_EQ(rows[0][column + 1], name_of(static_cast<After>(column)));
    for (int row = 0; row < before_count; ++row) {
        const Before before = static_cast<Before>(row);
        ASSERT_EQ(rows[row + 1].size(), static_cast<std::size_t>(after_count + 1));
        EXPECT_EQ(rows[row + 1][0], name_of(before));
        for (int column = 0; column < after_count; ++column)
            EXPECT_EQ(rows[row + 1][column + 1], name_of(reading_of(before, static_cast<After>(column))))
                << name_of(before) << " / " << name_of(static_cast<After>(column));
    }
}

// ---- The sweep of every cell: each row's words x each column's words x the clock faces. ----

// Words that stand before the numbers: `opens` when the row's words open the clause, `clock_cue` when
// they let the time reader take "ten thirty" for a time, `range` when they are "from".
struct RowWord {
    std::string before;
    bool opens = false, clock_cue = false, range = false;
    bool year_cue = false; // "since": "ten oh five" after it is the year 1005, as the date reader has it
};

// Words that follow the numbers, with what the rules of the cells ask of them.
struct ColumnWord {
    std::string after;
    bool noun = false;         // a plural noun, or a form that may be one
    bool listed = false;       // one of the nouns a count's own list holds
    bool timetable = false;    // a noun of what runs to a timetable
    bool ends_phrase = false;  // nothing of a clause after the noun
    bool verb_follows = false; // a finite verb after the noun
    bool count_range = false;  // "to four hundred"
    bool open = false;         // a noun of what happens or no plural of the lists: a determiner leaves it open
    bool people_do = false;    // a form whose verb no time does ("votes", "plans"): their noun
};

struct Row {
    Before before;
    std::vector<RowWord> words;
};

struct Column {
    After after;
    std::vector<ColumnWord> words;
};

// What the page says of a cell, for these words.
bool expect_a_number(Reading cell, const RowWord &row, const ColumnWord &column) {
    switch (cell) {
    case Reading::time:
        return false;
    case Reading::number:
        return true;
    case Reading::count_ending_its_phrase:
        return (row.range && column.count_range) ||
               (column.noun && !row.opens && column.ends_phrase && !column.verb_follows);
    case Reading::listed_count:
        return column.listed;
    case Reading::noun_unless_their_verb:
        return column.noun && (!row.opens || column.verb_follows || column.people_do);
    case Reading::range_of_counts:
        return row.range && column.count_range;
    case Reading::count_unless_a_timetable_noun:
        return column.listed || (column.noun && !column.timetable && !column.open);
    case Reading::as_spoken:
        return false;
    }
    return false;
}

struct Face {
    const char *words;
    int value;
};
constexpr Face hours[] = {{"one", 1},   {"two", 2},   {"three", 3}, {"four", 4}, {"five", 5},    {"six", 6},
                          {"seven", 7}, {"eight", 8}, {"nine", 9},  {"ten", 10}, {"eleven", 11}, {"twelve", 12}};
constexpr Face minutes[] = {{"oh five", 5}, {"ten", 10},        {"fifteen", 15},
                            {"thirty", 30}, {"forty five", 45}, {"fifty nine", 59}};
constexpr std::size_t face_count = std::size(hours) * std::size(minutes);

std::string clock_face(int hour, int minute) {
    return std::to_string(100 + hour).substr(1) + ":" + std::to_string(100 + minute).substr(1);
}

// The sentence of a row's words, the numbers of a face and a column's words, and what went wrong with
// it; empty when it reads as the cell says.
std::string misreading(Before before, const RowWord &row, After after, const ColumnWord &word, std::size_t face) {
    const Face &hour = hours[face % std::size(hours)];
    const Face &minute = minutes[(face / std::size(hours)) % std::size(minutes)];
    const bool mark = !word.after.empty() && (word.after[0] == '?' || word.after[0] == '.');
    const std::string spoken = row.before + (row.before.empty() ? "" : " ") + hour.words + " " + minute.words +
                               (word.after.empty() || mark ? "" : " ") + word.after;
    const std::string got = sentence(spoken);
    const std::string clock = clock_face(hour.value, minute.value);
    const std::string value = std::to_string(hour.value * 100 + minute.value);
    const Reading cell = reading_of(before, after);
    bool right = false;
    const bool left_open = cell == Reading::count_unless_a_timetable_noun && word.open && !word.listed;
    if (cell == Reading::as_spoken || left_open) // the numbers stay as said
        right = got.rfind(row.before + " " + hour.words + " " + minute.words, 0) == 0;
    else if (expect_a_number(cell, row, word))
        right = got.find(clock) == std::string::npos && got.find(value) != std::string::npos;
    else if (hour.value <= 9 || (minute.value < 10 && !row.year_cue) || row.clock_cue)
        right = got.find(clock) != std::string::npos;
    else if (row.year_cue) // after "since" the hours ten to twelve may be a year first, as the date reader has it
        right = got.find(clock) != std::string::npos || got.find(value) != std::string::npos;
    else // without a cue "ten thirty" is no time, as the time reader has it
        right = got.find(clock) == std::string::npos;
    if (right)
        return {};
    return spoken + " => " + got + "  [" + std::string(name_of(before)) + " / " + std::string(name_of(after)) + ": " +
           std::string(name_of(cell)) + "]";
}

RowWord opening(std::string before, bool clock_cue = false, bool range = false) {
    return {std::move(before), true, clock_cue, range};
}

RowWord inside(std::string before, bool clock_cue = false, bool range = false) {
    return {std::move(before), false, clock_cue, range};
}

// Every `step`-th of the words, all of them with a step of 1.
template <typename T> std::vector<T> every(const std::vector<T> &words, std::size_t step) {
    std::vector<T> taken;
    for (std::size_t i = 0; i < words.size(); i += step)
        taken.push_back(words[i]);
    return taken;
}

const std::vector<std::string> particles = {"up", "down", "off", "out", "in", "over"};
const std::vector<std::string> particle_joints = {"by", "from", "at", "until", "till", "before", "after"};

// The rows with their words: closed classes in full, verbs with their particles from the word source, every
// `step`-th of them.
std::vector<Row> sweep_rows(std::size_t step) {
    std::vector<Row> rows = {
        {Before::clause_start,
         {opening(""), opening("so"), opening("and"), opening("i think"), opening("yeah"), opening("okay so"),
          opening("sure ,"), opening("well")}},
        {Before::time_word,
         {opening("at", true), opening("by", true), opening("until", true), opening("till", true),
          opening("before", true), opening("after", true), opening("from", true, true), opening("so by", true),
          opening("i think after", true), inside("we won by", true), inside("the limit is set at", true),
          inside("we stopped after", true), inside("we got feedback from", true, true), inside("we meet", true),
          inside("the train departs", true), inside("the time is", true), inside("see you"),
          inside("can we meet at", true), inside("is it okay if we start", true)}},
        {Before::since_or_a_time,
         {{"since", false, false, false, true},
          {"ever since", false, false, false, true},
          inside("between", true),
          inside("tomorrow"),
          inside("this morning", true),
          inside("on monday"),
          inside("next week")}},
        {Before::estimate,
         {opening("around", true), opening("about", true), inside("see you around", true), inside("we had about", true),
          inside("is it around", true)}},
        {Before::quantity,
         {opening("over"),
          opening("only"),
          opening("roughly"),
          inside("we saw over"),
          opening("under"),
          inside("we need another"),
          inside("there were nearly"),
          inside("we got almost"),
          inside("we need only"),
          inside("we had some"),
          inside("the first"),
          inside("at most"),
          inside("at least"),
          inside("we need more than"),
          inside("fewer than"),
          inside("we need less than"),
          inside("we had just"),
          inside("we sold exactly"),
          opening("approximately"),
          inside("we need extra"),
          inside("we need additional")}},
        {Before::level_or_change,
         {inside("we peaked at"), inside("the shares are priced at"), inside("it sells at"),
          inside("the stock traded at"), inside("it stands at"), inside("the price is capped at"),
          inside("sales grew by"), inside("it rose from"), inside("the list dropped by"), inside("we cut costs by"),
          inside("profits fell by")}},
        {Before::open_change,
         {inside("can you bump it up by", true), inside("bring them down by", true),
          inside("we should build it up by", true), inside("so we're up by", true)}},
        {Before::level_without_verb, {inside("we're at", true), inside("you're at", true), inside("they're at", true)}},
        {Before::counting_verb,
         {inside("we sold"), inside("they ordered"), inside("we invited"), inside("we shipped"),
          inside("did you sell them ? we printed"), inside("we received")}},
        {Before::determiner,
         {inside("the"), inside("my"), inside("our"), inside("their"), inside("this"), inside("your"), inside("his"),
          inside("her"), inside("its"), inside("whose")}},
        {Before::label,
         {inside("gate"), inside("room"), inside("flight"), inside("the number is"), inside("it costs"),
          inside("turn to page")}},
        {Before::other_word,
         {inside("we need"), inside("we closed"), inside("i can do"), inside("the meeting is"), inside("let's make it"),
          inside("do you want")}},
    };
    Row phrasal{Before::phrasal_verb, {}};
    Row &change = rows[5];
    std::size_t turn = 0;
    const std::vector<std::string> levels = {"traffic", "revenue", "costs", "the price"};
    const std::vector<std::string> timetables = {"the session", "the class", "our meeting", "the shift"};
    for (const testing::ParticleVerb &verb : every(testing::particle_verbs(particles), step)) {
        const std::string joint = particle_joints[turn++ % particle_joints.size()];
        const std::string level = levels[turn % levels.size()];
        const bool up_or_down = verb.particle == "up" || verb.particle == "down";
        // What changes decides: a level that goes up or down, or changes by a verb of change, is an amount;
        // what runs to a timetable keeps its deadline, and a person acts on a deadline.
        if (verb.change || up_or_down)
            change.words.push_back(inside(level + " " + verb.head + " " + verb.particle + " by"));
        else
            phrasal.words.push_back(inside(level + " " + verb.head + " " + verb.particle + " by", true));
        phrasal.words.push_back(inside(timetables[turn % timetables.size()] + " " + verb.head + " " + verb.particle +
                                           " by",
                                       true));
        // An object that goes up or down: a level across the particle or after it ("bring costs down by",
        // "bring down costs by"), a pronoun where the verb's change is done to an object ("bump it up by");
        // "drop it off by" is a deadline.
        if (up_or_down) {
            change.words.push_back(inside("we " + verb.head + " " + level + " " + verb.particle + " by"));
            change.words.push_back(inside("we " + verb.head + " " + verb.particle + " " + level + " by"));
        }
        const std::string object = turn % 3 == 0 ? " it" : "";
        const std::string frame = turn % 2 ? "we need to " : "can you ";
        const std::string words = frame + verb.head + object + " " + verb.particle + " " + joint;
        // Asked to take a pronoun up or down by a verb whose change is done to an object, the words leave a
        // change and a deadline open before "by" ("can you bump it up by"); "from" starts the change.
        if (!object.empty() && up_or_down && verb.changes_an_object && joint == "by")
            rows[6].words.push_back(inside(words, true));
        else if (!object.empty() && up_or_down && verb.changes_an_object && joint == "from")
            change.words.push_back(inside(words));
        else
            phrasal.words.push_back(inside(words, true, joint == "from"));
    }
    rows.push_back(std::move(phrasal));
    return rows;
}

ColumnWord follower(std::string after) {
    return {std::move(after)};
}

// A noun or a form that may be one, once with nothing after it and once before a finite verb.
void add_noun(std::vector<ColumnWord> &words, const std::string &noun, const std::set<std::string> &timetable) {
    // What happens, or what the lists have no plural of, is as often counted as placed at a time; a person
    // ("baas", a boss, beside the plural of "baa") is counted.
    static const std::map<std::string, bool> plurals = testing::plurals_and_whether_they_happen();
    const bool listed = is_listed_count({noun}, 0);
    const bool runs = timetable.count(noun) > 0;
    const auto plural = plurals.find(noun);
    const bool open = !runs && !en::word_classes::is_person_noun(noun) && (plural == plurals.end() || plural->second);
    static const std::set<std::string> done_by_people = testing::forms_of_verbs_only_people_do();
    const bool people_do = done_by_people.count(noun) > 0;
    words.push_back({noun, true, listed, runs, true, false, false, open, people_do});
    words.push_back({noun + " were ready", true, listed, runs, false, true, false, open, people_do});
}

// Words of other classes that the sweeps of the open classes leave to their own columns.
bool of_another_class(const std::string &word, const std::set<std::string> &days) {
    static const std::set<std::string> closed = {
        "guys", "folks", "everyone", "everybody", "all", "team", "seconds", "hours", "minutes", "days", "weeks",
        "months", "years", "decades", "centuries", "percent",
        // units the sentence reader knows beside the measure reader's
        "degrees", "inches", "tons", "dollars", "bucks", "pounds", "euros", "cents"};
    return closed.count(word) || days.count(word) || en::measure::get_unit_symbol(word).has_value();
}

std::vector<Column> sweep_columns(std::size_t step) {
    const std::vector<std::string> days = testing::day_nouns();
    const std::set<std::string> day_set(days.begin(), days.end());
    std::vector<Column> columns = {
        {After::end, {follower(""), follower("?"), follower(".")}},
        {After::day_noun, {}},
        {After::counted_noun, {}},
        {After::verb, {}},
        {After::address,
         {follower("guys"), follower("folks"), follower("everyone"), follower("everybody"), follower("all"),
          follower("team")}},
        {After::price,
         {follower("each"), follower("apiece"), follower("a piece"), follower("per seat"), follower("a month"),
          follower("an hour")}},
        {After::unit,
         {follower("pounds"), follower("percent"), follower("days"), follower("weeks"), follower("years"),
          follower("dollars"), follower("miles"), follower("main street")}},
        {After::other_word,
         {follower("downstairs"),
          follower("on the call"),
          follower("with the team"),
          follower("instead"),
          follower("to three thirty"),
          {"to four hundred", false, false, false, false, false, true}}},
    };
    for (const std::string &day : every(days, step))
        columns[1].words.push_back(follower(day));
    const std::vector<std::string> timetable_nouns = testing::timetable_nouns();
    const std::set<std::string> timetable(timetable_nouns.begin(), timetable_nouns.end());
    for (const std::string &noun : every(testing::frequent_noun_only_plurals(400), step))
        if (!of_another_class(noun, day_set))
            add_noun(columns[2].words, noun, timetable);
    for (const char *noun : {"people", "guests", "users", "customers", "votes"})
        add_noun(columns[2].words, noun, timetable);
    // What runs to a timetable, beyond the most used nouns: a determiner keeps its time.
    for (const std::string &noun : every(timetable_nouns, step * 2)) {
        using en::word_classes::Follower;
        const Follower kind = en::word_classes::follower_kind(noun);
        if (of_another_class(noun, day_set) || is_listed_count({noun}, 0) || noun.back() != 's')
            continue;
        if (kind == Follower::plural_noun)
            add_noun(columns[2].words, noun, timetable);
        else if (kind == Follower::noun_or_verb)
            add_noun(columns[3].words, noun, timetable);
    }
    for (const std::string &verb : every(testing::frequent_verb_only_forms(200), step))
        columns[3].words.push_back(follower(verb));
    // Forms that are also plural nouns, beyond the 400 most used verbs; those a count's list holds are nouns.
    for (const std::string &form : every(testing::noun_or_verb_forms(400, 2000), step))
        if (!of_another_class(form, day_set) && !is_listed_count({form}, 0))
            add_noun(columns[3].words, form, timetable);
    return columns;
}

// Sweeps the table: each row's words across `per_cell` words of each column, and each column's words across
// `per_cell` words of each row, the words and the clock faces taken in turn so that every word meets
// every cell; with `all_faces` every pair of words meets every face. Returns the misread sentences.
std::vector<std::string> sweep(const std::vector<Row> &rows, const std::vector<Column> &columns, std::size_t per_cell,
                               bool all_faces, std::size_t &sentences) {
    std::vector<std::string> wrong;
    std::size_t turn = 0;
    auto read = [&](const Row &row, const RowWord &before, const Column &column, const ColumnWord &after) {
        for (std::size_t face = 0; face < (all_faces ? face_count : 1); ++face, ++turn, ++sentences) {
            std::string misread =
                misreading(row.before, before, column.after, after, all_faces ? face : turn % face_count);
            if (!misread.empty())
                wrong.push_back(std::move(misread));
        }
    };
    for (const Row &row : rows)
        for (std::size_t i = 0; i < row.words.size(); ++i)
            for (const Column &column : columns)
                for (std::size_t k = 0; k < per_cell && k < column.words.size(); ++k)
                    read(row, row.words[i], column, column.words[(i * per_cell + k) % column.words.size()]);
    for (const Column &column : columns)
        for (std::size_t j = 0; j < column.words.size(); ++j)
            for (const Row &row : rows)
                for (std::size_t k = 0; k < per_cell && k < row.words.size(); ++k)
                    read(row, row.words[(j * per_cell + k) % row.words.size()], column, column.words[j]);
    return wrong;
}

void expect_no_misreading(const std::vector<std::string> &wrong, std::size_t sentences) {
    ::testing::Test::RecordProperty("sentences", std::to_string(sentences));
    // A few of each cell's misreadings.
    std::map<std::string, int> per_cell;
    std::string shown;
    for (const std::string &misread : wrong)
        if (per_cell[misread.substr(misread.rfind('['))]++ < 4)
            shown += "\n  " + misread;
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << sentences << " sentences misread:" << shown;
}

// Every cell of the table, a sample of each open class: every 10th verb with its particle, every 5th day
// noun, noun and verb form, each meeting every cell.
TEST(HourAndMinutes, EveryCellReadsAsThePageSays) {
    std::size_t sentences = 0;
    const std::vector<std::string> wrong = sweep(sweep_rows(10), sweep_columns(5), 2, false, sentences);
    expect_no_misreading(wrong, sentences);
    EXPECT_GT(sentences, 10000u);
}

// Every verb with its particle up, down, off, out, in or over, every day noun singular and plural, every
// noun-only plural of the 400 most used nouns, every verb-only form of the 200 most used verbs and 2,000
// forms that are also plural nouns beyond the 400 most used verbs, each meeting every cell.
TEST(HourAndMinutesExhaustive, EveryWordOfEveryClassReadsAsThePageSays) {
    std::size_t sentences = 0;
    const std::vector<std::string> wrong = sweep(sweep_rows(1), sweep_columns(1), 3, false, sentences);
    expect_no_misreading(wrong, sentences);
}

// Every clock face, hours one to twelve with every minute form, in every cell, a sample of the open classes.
TEST(HourAndMinutesExhaustive, EveryClockFaceReadsAsThePageSays) {
    std::size_t sentences = 0;
    const std::vector<std::string> wrong = sweep(sweep_rows(40), sweep_columns(40), 1, true, sentences);
    expect_no_misreading(wrong, sentences);
}

} // namespace
} // namespace dictel::itn::hour_and_minutes_table
