#pragma once

#include "itn/HourAndMinutes.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What the words around spoken numbers say they are, in a sentence's lower-case pieces. "gate two
// fifteen" and "the number is two thirty" label something (a number, never a clock time), "two fifty
// guests" and "three twelve main street" count or address something, and "in", "since", "the" or the
// start of a sentence are a year's place ("twenty twenty was a hard year"), while elsewhere "twenty
// twenty" is two numbers.
namespace dictel::itn {

// A word that labels the number after it, a lone "one" too: "page", "room", "gate", "number".
bool labels_one(std::string_view lower);

// Whether the numbers that start at `at` follow a label, right before them or across "is", "are",
// "a" or "the" ("the flight number is four fifty", "the error was a four oh four"), or a verb or noun
// of an amount ("it costs one twenty", "the price is four twenty").
bool follows_a_label(const std::vector<std::string> &lower, std::size_t at);

// Whether the numbers that end before `end` count the noun after them ("two fifty guests", "three
// fifty people"), name a unit of it ("two fifty percent") or are a house number ("three twelve main
// street").
bool precedes_a_count(const std::vector<std::string> &lower, std::size_t end);

// Whether the numbers that end before `end` are an amount of a unit ("two fifty pounds", "two fifty
// percent", "two fifty a month") or a house number ("three twelve main street"), which they stay after a
// time word too.
bool precedes_a_measure(const std::vector<std::string> &lower, std::size_t end);

// Whether the numbers that end before `end` are followed by a plural noun, by a word that is a plural
// noun or a verb ("works", "licenses"), or by neither, as the lists of English words have it.
enum class NounAfter { none, noun, noun_or_verb };
NounAfter noun_after(const std::vector<std::string> &lower, std::size_t end);

// Whether the numbers that start at `at` open a clause, where a verb after them is the clause's verb:
// at the start, after a mark or a conjunction, after "i think", after a time ("tomorrow morning").
bool opens_a_clause(const std::vector<std::string> &lower, std::size_t at);

// Whether the numbers in [at, end) count the plural noun after them where no time word, year word or
// determiner stands before them: "we sold nine eleven tickets" counts 911 tickets, while "after nine
// eleven" and "the nine eleven memorial" name the day.
bool names_a_count(const std::vector<std::string> &lower, std::size_t at, std::size_t end);

// Whether the numbers that start at `at` follow a time ("tomorrow", "on monday"), "since" or "between",
// where a plural noun after them is no sign of a count on its own ("since two thirty things changed").
bool follows_a_time(const std::vector<std::string> &lower, std::size_t at);

// Whether the numbers that start at `at` follow "at" after a verb of level ("peaked at", "priced at",
// "sells at") or "by" or "from" after a verb of change ("grew by", "went up by", "rose from"): they are
// an amount there, never a clock time.
bool follows_a_change(const std::vector<std::string> &lower, std::size_t at);

// Whether the numbers that start at `at` follow a time word that follows a verb with its particle, where what
// it changes is no quantity: "wrap up by", "sign up by", "drop it off by", "open up from".
bool follows_a_phrasal_verb(const std::vector<std::string> &lower, std::size_t at);

// Whether the numbers that start at `at` follow "by" after a verb with its particle where the words leave open
// whether an amount changes or a task has a deadline: a request to take a pronoun up or down by a verb one of
// whose senses is a change done to an object ("can you bump that up by", "bring them down by").
bool follows_an_open_change(const std::vector<std::string> &lower, std::size_t at);

// Whether the numbers that start at `at` follow a word of quantity: "over", "only", "another", "first".
bool follows_a_quantity_word(const std::vector<std::string> &lower, std::size_t at);

// Whether the numbers that start at `at` follow a determiner: "the", "my", "our".
bool follows_a_determiner(const std::vector<std::string> &lower, std::size_t at);

// Where the determiner before the numbers that start at `at` begins: "the", or the three pieces of a
// possessive ("john ' s"); `at` where there is none.
std::size_t determiner_phrase_start(const std::vector<std::string> &lower, std::size_t at);

// What follows the numbers that end before `end`, as a column of the table of an hour and its minutes.
After place_after(const std::vector<std::string> &lower, std::size_t end);

// Whether the word at `end` is one of the nouns that numbers count wherever they stand ("guests",
// "people", "users").
bool is_listed_count(const std::vector<std::string> &lower, std::size_t end);

// Whether the word at `end` names what runs to a timetable ("flights", "sessions", "shifts"), before which
// a determiner and numbers name its time ("the two thirty flights").
bool precedes_a_timetable_noun(const std::vector<std::string> &lower, std::size_t end);

// Whether the plural noun at `end` leaves a clock time and a count open after a determiner: what it names
// happens rather than is a thing ("departures", "presentations": the two thirty departures, our two fifty
// presentations), or the lists lack it ("webinars", "repos"); no noun of a person. The sentence reader
// decides a timetable's noun and one of a count's own list before it asks this.
bool precedes_an_undecided_noun(const std::vector<std::string> &lower, std::size_t end);

// Whether the word at `end` is a plural noun and a verb alike whose verb is nothing a clock time does
// ("votes", "plans", "rows"): after a clock time it is a noun.
bool is_done_only_by_people(const std::vector<std::string> &lower, std::size_t end);

// Whether the noun at `noun` ends its phrase: nothing, a mark, a preposition, a conjunction or a word of
// time after it ("we won by two fifty votes", "users last week").
bool ends_its_phrase(const std::vector<std::string> &lower, std::size_t noun);

// Whether a finite verb follows the noun at `noun`, which is then the subject of that verb ("two fifty
// tests failed", "after two thirty guests may check in").
bool precedes_a_finite_verb(const std::vector<std::string> &lower, std::size_t noun);

// Whether the noun at `noun` is moved to a day: "we moved our five fifteen retros to friday", "push the two
// thirty demos to next monday". What is moved to a day takes place at a time.
bool is_moved_to_a_day(const std::vector<std::string> &lower, std::size_t noun);

// Whether the noun at `noun` has a price, a verb of an amount after it: "our nine fifty presentations cost too
// much", a count of them whatever they are.
bool is_priced(const std::vector<std::string> &lower, std::size_t noun);

// Whether the clause of the numbers that start at `at`, after the determiner before them, has its verb before
// that determiner: "priya sent the four fifty invoices", "we thanked our two fifty monitors".
bool has_its_verb_before(const std::vector<std::string> &lower, std::size_t at);

// Whether that verb plans, puts off, calls off, attends or skips what the determiner's noun names: "i skipped
// my eight fifty demos", "can we postpone the two thirty reviews". What it takes takes place at the numbers.
bool has_a_scheduling_verb_before(const std::vector<std::string> &lower, std::size_t at);

// Whether the form at `noun`, a plural noun and a verb alike ("works", "films"), is a noun by what follows it:
// nothing or a mark ("we thanked our two fifty monitors"), "be", an auxiliary or a modal ("the two fifty tests
// are done"), or, after a form that links no subject to what describes it, the clause's verb ("our two fifty
// films need new badges"); not a word of another kind ("the nine thirty works for me", "my three thirty looks
// free", "my two fifteen feels rushed").
bool is_a_noun_by_what_follows(const std::vector<std::string> &lower, std::size_t noun);

// Whether the numbers that start at `at` follow "we're at", "you're at" or "they're at", where what
// they count makes them an amount ("we're at two fifty customers") and nothing else does ("we're at two
// thirty").
bool follows_were_at(const std::vector<std::string> &lower, std::size_t at);

// Whether the numbers that end before `end` start a range "A to B" whose ends are counts: a noun after
// them ("two fifty users to four hundred users"), or an other end that is no clock time ("to four
// hundred", "to two twenty users").
bool range_end_is_a_count(const std::vector<std::string> &lower, std::size_t end);

// Whether the numbers that start at `at` stand where a year stands: after "in", "since", "of", "for"
// and the like, a month or a season, a determiner ("the twenty twenty games"), "it was", or at the
// start of a sentence ("twenty twenty was a hard year"); a count noun after them makes them a count,
// except after a determiner.
bool is_year_place(const std::vector<std::string> &lower, std::size_t at, std::size_t end);

} // namespace dictel::itn
