#pragma once

#include <string_view>

// The one table that decides whether an hour and its minutes said as two numbers ("two thirty") are a
// clock time or a number, by what stands before them and what follows them. docs/dictel.md shows the
// same table, row for row.
namespace dictel::itn {

// What stands before the hour and its minutes.
enum class Before {
    clause_start,       // nothing, a mark, "and", "so", "i think"
    time_word,          // at, by, until, till, before, after, from, a verb of a timetable, "the time is", "see you"
    phrasal_verb,       // a time word after a verb with its particle: "wrap up by", "sign up by", "drop it off by"
    since_or_a_time,    // since, between, a time said before them: "tomorrow morning", "on monday"
    estimate,           // around, about
    quantity,           // over, under, roughly, nearly, only, another, some, first, at most
    level_or_change,    // "peaked at", "priced at", "grew by", "went up by", "rose from", the end of a range of amounts
    open_change,        // "can you bump that up by", "bring them down by": a change or a deadline, the words tell not which
    level_without_verb, // "we're at", "you're at", "they're at"
    counting_verb,      // sold, bought, ordered, invited
    determiner,         // the, my, our, this, whose
    label,              // "gate", "flight", "the number is", "it costs"
    other_word,         // any other word: "we need", "we closed", "let's make it"
};

// What follows them.
enum class After {
    end,          // nothing, or a mark
    day_noun,     // a day, a part of a day or a time of the clock, singular or plural: mondays, mornings, noon
    counted_noun, // a plural noun that is no verb: users, guests, licenses
    verb,         // a verb form, the forms that are also plural nouns included: works, seems, votes, tests
    address,      // guys, folks, everyone, everybody, all, team
    price,        // each (ending its phrase), apiece, a piece, per, a or an and what a price is per
    unit,         // a unit of money, measure or time, a street: pounds, percent, days, main street
    other_word,   // anything else: "to", "on monday", "each morning"
};

// A cell of the table.
enum class Reading {
    time,   // a clock time, as the time reader has it: "ten thirty" needs a time word before it
    number, // a count or an amount
    // A count where the noun ends its phrase inside a clause ("we won by 250 votes") or in a range of counts
    // ("from 250 users to 400 users"); a time where the time word opens the clause or a verb follows the
    // noun ("at 09:30 people arrive", "after 02:30 guests may check in").
    count_ending_its_phrase,
    // A count of the nouns of a count's own list ("the 250 guests", "since 230 guests arrived"); a time
    // before others ("the 02:30 flights", "since 02:30 things changed").
    listed_count,
    // A form that is only a verb is their verb: a time. A form that is also a plural noun is their verb where
    // they open a clause, no verb follows it and a time may do what it says ("02:30 works for me"), their noun
    // elsewhere ("we closed 230 bugs", "250 tests failed", "about 1220 rows").
    noun_unless_their_verb,
    // A count where the range "from A to B" is of counts ("from 250 to 400"), a time otherwise.
    range_of_counts,
    // A count before a plural noun ("our 220 engineers", "their 340 criteria") and before a form that is also
    // a verb where what follows makes it a noun ("our 350 films need new badges"), a time before what runs to a
    // timetable ("the 02:30 flights", "my 09:15 sessions") and before the clause's verb ("the 09:30 works for
    // me"). Before a noun of what happens rather than is a thing, or one the word lists lack, the words as they
    // were said, unless the sentence counts the noun or places it at them ("our five thirty departures";
    // "we shipped their 250 presentations", "we moved our 05:15 retros to friday").
    count_unless_a_timetable_noun,
    // The words as they were said: nothing in the sentence tells a time from a number.
    as_spoken,
};

inline constexpr int before_count = static_cast<int>(Before::other_word) + 1;
inline constexpr int after_count = static_cast<int>(After::other_word) + 1;

// The cell of a row and a column.
Reading reading_of(Before before, After after);

// The names the page gives the rows, the columns and the cells.
std::string_view name_of(Before before);
std::string_view name_of(After after);
std::string_view name_of(Reading reading);

} // namespace dictel::itn
