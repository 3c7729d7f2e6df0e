#include "itn/Normalize.hpp"

#include "custom_rules/CustomRules.hpp"
#include "itn/HourAndMinutes.hpp"
#include "itn/NumberPlace.hpp"
#include "itn/NumberRuns.hpp"
#include "itn/en/Cardinal.hpp"
#include "itn/en/Date.hpp"
#include "itn/en/Decimal.hpp"
#include "itn/en/Electronic.hpp"
#include "itn/en/Fraction.hpp"
#include "itn/en/Measure.hpp"
#include "itn/en/Money.hpp"
#include "itn/en/Ordinal.hpp"
#include "itn/en/Punctuation.hpp"
#include "itn/en/Telephone.hpp"
#include "itn/en/Time.hpp"
#include "itn/en/Whitelist.hpp"
#include "itn/en/Word.hpp"
#include "itn/en/Words.hpp"
#include "lib/Pretoken.hpp"

#include <algorithm>
#include <array>

namespace dictel::itn {

namespace {

using Parser = std::optional<std::string> (*)(std::string_view);

std::optional<std::string> cardinal(std::string_view text) {
    return en::cardinal::parse_with_reading(text, en::cardinal::words_to_number);
}

std::optional<std::string> aviation_cardinal(std::string_view text) {
    return en::cardinal::parse_with_reading(text, en::cardinal::words_to_number_aviation);
}

constexpr std::array<Parser, 14> whole_string_parsers = {
    custom_rules::parse,   en::whitelist::parse, en::punctuation::parse, en::word::parse,    en::time::parse,
    en::date::parse,       en::money::parse,     en::measure::parse,     en::decimal::parse, en::telephone::parse,
    en::electronic::parse, en::fraction::parse,  en::ordinal::parse,     cardinal,
};

template <std::size_t N> bool is_one_of(const std::array<std::string_view, N> &words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Words that put a point of the day before an hour and its minutes: these are a clock time whatever
// follows ("at nine thirty people arrive", "we meet at nine fifteen each morning"), and "five to nine"
// is five minutes to nine.
constexpr std::array<std::string_view, 6> time_words = {"at", "by", "before", "after", "until", "till"};

// Verbs of a timetable, which do the same: "we meet eleven thirty", "the train departs nine eleven".
constexpr std::array<std::string_view, 16> clock_verbs = {
    "meet",   "meets",   "start", "starts", "begin",  "begins",  "leave", "leaves",
    "arrive", "arrives", "land",  "lands",  "depart", "departs", "opens", "closes",
};

// Words of an estimate: a clock time after them ("around a quarter past two"), but an amount before
// what it counts ("about two fifty guests").
constexpr std::array<std::string_view, 2> estimate_words = {"around", "about"};

// Verbs that count what they take: numbers said in pairs after them are a count ("we sold two fifty
// widgets"), whatever noun follows.
constexpr std::array<std::string_view, 15> counting_verbs = {
    "sold",    "bought", "ordered",  "shipped",  "printed",   "hired",   "invited",   "count",
    "counted", "sent",   "produced", "received", "delivered", "donated", "collected",
};

// Words before a determiner that count its noun: "all the two fifty guests".
constexpr std::array<std::string_view, 2> quantifiers = {"all", "both"};

// Words after which "nine eleven" is the time of day rather than the day of the date: "it's nine
// eleven now", "before nine eleven tonight", "nine eleven sharp".
constexpr std::array<std::string_view, 12> clock_followers = {
    "now",     "tonight",   "today",    "tomorrow", "sharp",    "monday",
    "tuesday", "wednesday", "thursday", "friday",   "saturday", "sunday",
};

// Words after which an hour and its minutes are a clock time, while "ten to twelve" is a range.
constexpr std::array<std::string_view, 7> range_cue_words = {"from",    "between", "morning", "afternoon",
                                                             "evening", "tonight", "night"};

// Words that join a written time to the next one: "from 10:30 to eleven fifteen".
constexpr std::array<std::string_view, 4> time_joining_words = {"to", "and", "till", "until"};

// Words after which two pairs of numbers name a year: "in twenty twenty".
constexpr std::array<std::string_view, 10> year_cue_words = {"in",     "since", "from", "until", "till",
                                                             "before", "after", "by",   "of",    "year"};

// Signs of arithmetic, after which a lone "one" is a number ("plus one"), as it is after a label
// ("page one", "step one"). Elsewhere "one" is the word a writer writes: "one more thing", "one day we
// will", "no one", "the one".
constexpr std::array<std::string_view, 4> arithmetic_words = {"plus", "minus", "times", "equals"};

// Words between a lone "one" and another number that make it one of them: "one to five", "ten to
// one", "one or two".
constexpr std::array<std::string_view, 4> range_words = {"to", "through", "or", "and"};

// Words after which "second" is the unit of time: "in a second", "per second".
constexpr std::array<std::string_view, 2> words_before_noun_second = {"a", "per"};

// What the pieces around a span say about some of its words. All but `after`, `follower`, `listed`,
// `timetable`, `moved_to_a_day`, `undecided_noun`, `noun_or_verb`, `done_only_by_people`, `noun_by_what_follows`, `noun_ends_phrase`, `verb_follows`, `range_of_counts`,
// `numbers_beside` and `run` hold for every span at one position, so they are found once for it.
struct SpanContext {
    en::time::Cue time_cue = en::time::Cue::none;
    bool clock_point = false; // "at", "until", "the time is": a cue that makes even "nine eleven" a time
    bool year_cue = false;
    bool one_is_a_number = false;          // "page one", "one to five"
    bool second_is_the_unit = false;       // "a second"
    bool bare_numbers = false;             // the span holds number words only
    Before before = Before::other_word;    // the row of the table of an hour and its minutes
    bool before_opens_clause = false;      // "at nine thirty people arrive": the row's words open the clause
    bool verb_before = false;              // "priya sent the four fifty invoices": the clause's verb is before
    bool counted_phrase = false;           // "all the", "we shipped their": the determiner's phrase is counted
    bool scheduled = false;                // "i skipped my", "can we postpone the": the noun takes place at them
    bool range_start = false;              // "from": the numbers may start a range "A to B"
    After follower = After::other_word;    // the column of that table
    bool listed = false;                   // "guests", "people": a noun of a count's own list follows
    bool timetable = false;                // "flights", "sessions": a noun of what runs to a timetable follows
    bool moved_to_a_day = false;           // "we moved our five fifteen retros to friday"
    bool undecided_noun = false;           // "departures", "webinars": a plural noun of no thing nor timetable
    bool noun_or_verb = false;             // the verb after them may be a plural noun too ("works", "votes")
    bool done_only_by_people = false;      // "votes", "plans": that form's verb is nothing a time does
    bool noun_by_what_follows = false;     // "our two fifty films need": what follows that form makes it a noun
    bool priced = false;                   // "our nine fifty presentations cost": the noun has a price
    bool noun_ends_phrase = false;         // "we won by two fifty votes": nothing of a clause after the noun
    bool verb_follows = false;             // "two fifty tests failed": the noun is a subject
    bool range_of_counts = false;          // "from two fifty users to four hundred users"
    bool numbers_beside = false;           // "five ten fifteen": a number right before or after the span
    std::string_view after;                // the lower-case piece after the span; empty at the end
    const NumberRunReading *run = nullptr; // how a writer writes the span's run of numbers
};

// The lower-case piece at the index; empty past the end.
std::string_view lower_piece(const std::vector<std::string> &lower, std::size_t index) {
    return index < lower.size() ? std::string_view(lower[index]) : std::string_view();
}

// "the time is", "the time's", "it is", "it's": a clock reading follows.
bool tells_the_time(const std::vector<std::string> &lower, std::size_t at) {
    if (at < 2)
        return false;
    const std::string_view verb = lower[at - 1];
    if (verb == "is" || verb == "was")
        return lower[at - 2] == "time" || (verb == "is" && lower[at - 2] == "it");
    return verb == "s" && at >= 3 && lower[at - 2] == "'" && (lower[at - 3] == "time" || lower[at - 3] == "it");
}

// A ones or tens word, "o" or "oh": what a number said without a scale word is made of.
bool is_bare_number_word(std::string_view lower) {
    return en::cardinal::small_number_value(lower) || lower == "o" || lower == "oh";
}

bool is_number_piece(std::string_view lower) {
    return en::cardinal::is_number_word(lower) ||
           (!lower.empty() && std::all_of(lower.begin(), lower.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

// A lone "one" at `at` that a writer writes as a digit: see `arithmetic_words` and `range_words`.
bool one_is_a_number(const std::vector<std::string> &lower, std::size_t at) {
    const std::string_view before = at == 0 ? std::string_view() : std::string_view(lower[at - 1]);
    // Beside another number it is one of the numbers: "twenty | one" cut by a short span, "three one".
    if (labels_one(before) || is_one_of(arithmetic_words, before) || is_bare_number_word(before) ||
        is_bare_number_word(lower_piece(lower, at + 1)))
        return true;
    if (is_one_of(range_words, before) && at >= 2 && is_number_piece(lower[at - 2]))
        return true;
    return is_one_of(range_words, lower_piece(lower, at + 1)) && is_number_piece(lower_piece(lower, at + 2)) &&
           lower_piece(lower, at + 2) != "one";
}

// What follows numbers that end before a piece: the column of the table of an hour and its minutes and
// what its cells ask of the word there.
struct Follower {
    After column = After::other_word;
    bool listed = false;
    bool timetable = false;
    bool moved_to_a_day = false;
    bool undecided_noun = false;
    bool noun_or_verb = false;
    bool done_only_by_people = false;
    bool noun_by_what_follows = false;
    bool priced = false;
    bool noun_ends_phrase = false;
    bool verb_follows = false;
};

Follower follower_at(const std::vector<std::string> &lower, std::size_t end) {
    Follower follower;
    follower.column = place_after(lower, end);
    follower.listed = is_listed_count(lower, end);
    follower.timetable = precedes_a_timetable_noun(lower, end);
    follower.moved_to_a_day = is_moved_to_a_day(lower, end);
    follower.undecided_noun = precedes_an_undecided_noun(lower, end);
    follower.noun_or_verb = noun_after(lower, end) == NounAfter::noun_or_verb;
    follower.done_only_by_people = is_done_only_by_people(lower, end);
    follower.noun_by_what_follows = is_a_noun_by_what_follows(lower, end);
    follower.priced = is_priced(lower, end);
    follower.noun_ends_phrase = ends_its_phrase(lower, end);
    follower.verb_follows = precedes_a_finite_verb(lower, end);
    return follower;
}

// The row of the table of an hour and its minutes for the numbers at `at`, `time_place` telling that a
// time word, a verb of a timetable, "the time is" or "see you" stands before them.
Before row_at(const std::vector<std::string> &lower, std::size_t at, bool time_place, bool ends_amounts) {
    const std::string_view before = at == 0 ? std::string_view() : std::string_view(lower[at - 1]);
    if (follows_a_label(lower, at))
        return Before::label;
    // "rose from two fifty to three ten": the end of a range of amounts is an amount.
    if (ends_amounts || follows_a_change(lower, at))
        return Before::level_or_change;
    if (follows_an_open_change(lower, at))
        return Before::open_change;
    if (follows_were_at(lower, at))
        return Before::level_without_verb;
    if (is_one_of(counting_verbs, before))
        return Before::counting_verb;
    if (follows_a_phrasal_verb(lower, at))
        return Before::phrasal_verb;
    if (time_place)
        return Before::time_word;
    if (is_one_of(estimate_words, before))
        return Before::estimate;
    if (follows_a_quantity_word(lower, at))
        return Before::quantity;
    if (follows_a_time(lower, at))
        return Before::since_or_a_time;
    if (follows_a_determiner(lower, at))
        return Before::determiner;
    return opens_a_clause(lower, at) ? Before::clause_start : Before::other_word;
}

// Whether the words of the row open a clause: the numbers themselves, or the time word, estimate or word
// of quantity right before them ("at nine thirty people arrive", "around two thirty works for me").
bool row_opens_clause(const std::vector<std::string> &lower, std::size_t at, Before before) {
    const bool one_word_before = before == Before::time_word || before == Before::phrasal_verb ||
                                 before == Before::estimate || before == Before::quantity;
    return one_word_before ? at >= 1 && opens_a_clause(lower, at - 1) : opens_a_clause(lower, at);
}

// The context of the spans at `at`, where `follows_time` tells that the piece before comes right
// after a written time and `ends_amounts` that it is the "to" of a range of amounts.
SpanContext context_at(const std::vector<std::string> &lower, std::size_t at, bool follows_time, bool ends_amounts) {
    const std::string_view before = at == 0 ? std::string_view() : std::string_view(lower[at - 1]);
    SpanContext context;
    const bool tells_time = tells_the_time(lower, at);
    const bool clock_word = is_one_of(clock_verbs, before) || tells_time;
    if (clock_word || is_one_of(time_words, before) || is_one_of(estimate_words, before))
        context.time_cue = en::time::Cue::clock;
    else if (is_one_of(range_cue_words, before) || (follows_time && is_one_of(time_joining_words, before)))
        context.time_cue = en::time::Cue::range;
    // "see you two thirty guys": a greeting's time.
    const bool sees_you = before == "you" && at >= 2 && lower[at - 2] == "see";
    const bool time_place = clock_word || is_one_of(time_words, before) || before == "from" || sees_you;
    // "after" and "before" also name the day: "after nine eleven everything changed".
    context.clock_point = clock_word || before == "at" || before == "by" || before == "until" || before == "till";
    context.year_cue = is_one_of(year_cue_words, before) || en::date::find_month(before).has_value();
    context.before = row_at(lower, at, time_place, ends_amounts);
    context.before_opens_clause = row_opens_clause(lower, at, context.before);
    context.verb_before = context.before == Before::determiner && has_its_verb_before(lower, at);
    context.scheduled = context.before == Before::determiner && has_a_scheduling_verb_before(lower, at);
    // "all the four thirty presentations", "we shipped their one twenty parties".
    const std::size_t phrase = determiner_phrase_start(lower, at);
    const std::string_view before_determiner = phrase >= 1 ? std::string_view(lower[phrase - 1]) : std::string_view();
    context.counted_phrase = context.before == Before::determiner &&
                             (is_one_of(counting_verbs, before_determiner) || is_one_of(quantifiers, before_determiner));
    context.range_start = before == "from";
    context.one_is_a_number = lower[at] == "one" && one_is_a_number(lower, at);
    context.second_is_the_unit = is_one_of(words_before_noun_second, before);
    return context;
}

// An e-mail address has one "at": a span that begins with it, or that another "at" follows ("me at
// john dot doe at example dot org"), holds no whole address.
bool continues_an_address(std::string_view span, const SpanContext &context) {
    return context.after == "at" || en::ascii_lower(span.substr(0, 3)) == "at ";
}

// Pieces of a spoken address: the words spoken between its parts, and letters and digits spelled one
// by one.
bool is_address_key_word(std::string_view lower) {
    return lower == "dot" || lower == "at" || lower == "slash" || lower == "colon" || lower == "dash" ||
           lower == "hyphen" || lower == "underscore";
}

bool is_spelled_piece(std::string_view lower) {
    if (lower.size() == 1)
        return (lower[0] >= 'a' && lower[0] <= 'z') || (lower[0] >= '0' && lower[0] <= '9');
    return en::cardinal::single_digit_char(lower).has_value();
}

bool is_whole_word(std::string_view lower) {
    return lower.size() >= 2 && std::all_of(lower.begin(), lower.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Where the spoken address that may start at each piece ends at the latest: key words, spelled pieces
// and whole words, where two whole words, or a word and a spelled letter, are never side by side
// without a key word between them ("dot com now" ends before "now"), as the address reader has it.
// Found for all pieces at once, so that reading addresses longer than a span stays linear.
class AddressRuns {
public:
    explicit AddressRuns(const std::vector<std::string> &lower) : lower_(lower), run_end_(lower.size() + 1) {
        run_end_[lower.size()] = lower.size();
        for (std::size_t i = lower.size(); i-- > 0;)
            run_end_[i] = continues_run(i) ? run_end_[i + 1] : i;
    }

    // The end of the address run that starts at `at`, before its trailing key words; `at` when no run
    // starts there (a piece inside a run is no start: the run was offered from its first piece).
    std::size_t end_of_run_from(std::size_t at) const {
        if (!is_address_piece(at) || continues_run(at))
            return at;
        std::size_t end = run_end_[at + 1];
        while (end > at + 1 && is_address_key_word(lower_[end - 1]))
            --end;
        return end;
    }

private:
    bool is_address_piece(std::size_t i) const {
        return is_address_key_word(lower_[i]) || is_spelled_piece(lower_[i]) || is_whole_word(lower_[i]);
    }

    bool is_digit(std::size_t i) const { return en::cardinal::single_digit_char(lower_[i]).has_value(); }

    // Whether the piece belongs to the same address as the one before it.
    bool continues_run(std::size_t i) const {
        if (i == 0 || !is_address_piece(i) || !is_address_piece(i - 1))
            return false;
        if (is_address_key_word(lower_[i]) || is_address_key_word(lower_[i - 1]))
            return true;
        const bool word_before = !is_spelled_piece(lower_[i - 1]);
        const bool word_here = !is_spelled_piece(lower_[i]);
        return !(word_before && !is_digit(i)) && !(word_here && !is_digit(i - 1));
    }

    const std::vector<std::string> &lower_;
    std::vector<std::size_t> run_end_;
};

// "hh:mm" at the start: what the time parser writes.
bool is_written_time(std::string_view written) {
    auto digit = [&](std::size_t i) { return written[i] >= '0' && written[i] <= '9'; };
    return written.size() >= 5 && digit(0) && digit(1) && written[2] == ':' && digit(3) && digit(4);
}

// A time, or an hour of the clock face after a time cue ("from nine"): what a range of times starts
// with, so that "to eleven thirty" after it is a time too.
bool starts_a_time_range(std::string_view written, const SpanContext &context) {
    if (is_written_time(written))
        return true;
    const bool hour = written.size() == 1 ? written[0] >= '1' && written[0] <= '9'
                                          : written == "10" || written == "11" || written == "12";
    return hour && context.time_cue != en::time::Cue::none;
}

// The cardinal class parser of a sentence: only words that name one number, whatever their count,
// so that a number phrase is never cut and two numbers side by side are not added up.
std::optional<std::string> sentence_cardinal(std::string_view span) {
    // Most spans end in a word of the sentence: no need to read all their words.
    if (!en::cardinal::is_number_word(en::ascii_lower(en::last_ascii_word(span))))
        return std::nullopt;
    std::vector<std::string> words = en::split_words(en::lower_case(span));
    if (!words.empty() && (words.front() == "minus" || words.front() == "negative"))
        words.erase(words.begin());
    if (!en::cardinal::is_one_number(words))
        return std::nullopt;
    return cardinal(span);
}

// "second" in any ASCII case.
bool is_second(std::string_view span) {
    return en::ascii_lower(en::trim(span)) == "second";
}

std::string span_text(const std::vector<SentencePiece> &pieces, std::size_t begin, std::size_t end) {
    std::string text = pieces[begin].text;
    for (std::size_t i = begin + 1; i < end; ++i)
        text += pieces[i].separator + pieces[i].text;
    return text;
}

std::size_t word_count(std::string_view span) {
    std::size_t count = 0;
    bool in_word = false;
    for (char c : span) {
        const bool blank = c == ' ';
        count += !blank && !in_word;
        in_word = !blank;
    }
    return count;
}

// A one-word ordinal below ten ("first", "second"): a writer writes it as a word outside a date.
bool is_ordinal_word(std::string_view span, std::size_t word_count) {
    if (word_count != 1)
        return false;
    const auto written = en::ordinal::parse(span);
    return written && written->size() == 3;
}

// Whether what the sentence says of the noun after the span counts it whatever it is: "all the", "we shipped
// their", "our nine fifty presentations cost".
bool counted_by_the_sentence(const SpanContext &context) {
    return context.listed || context.counted_phrase || context.priced;
}

// Whether the word after the span is taken for its noun rather than the clause's verb: a plural noun that is
// no verb, or a form of both that what follows or a verb before makes a noun ("our two fifty films need").
bool taken_for_a_noun(const SpanContext &context) {
    return context.follower == After::counted_noun ||
           (context.noun_or_verb && (context.noun_by_what_follows || context.verb_before));
}

// Whether the noun after a determiner and the span takes place at them: it runs to a timetable ("the two thirty
// flights"), is moved to a day ("we moved our five fifteen retros to friday") or is what a verb before it plans,
// puts off, calls off, attends or skips ("i skipped my eight fifty demos").
bool takes_place_at_them(const SpanContext &context) {
    return context.timetable || context.moved_to_a_day || context.scheduled;
}

// Whether the noun after a determiner and the span is as often what they count as what takes place at them,
// and nothing in the sentence counts it or places it: "our five thirty departures are here", "their two thirty
// webinars", "my two twenty reviews start tomorrow" (a form that is a verb too, made a noun by what follows).
bool leaves_the_noun_open(const SpanContext &context) {
    return context.undecided_noun && taken_for_a_noun(context) && !counted_by_the_sentence(context) &&
           !takes_place_at_them(context);
}

// Whether the span's words say how many or how much, by the cell of the table of an hour and its minutes
// (itn/HourAndMinutes) that what stands before them and what follows them pick.
bool is_an_amount(const SpanContext &context) {
    const bool noun_follows = context.follower == After::counted_noun || context.noun_or_verb;
    switch (reading_of(context.before, context.follower)) {
    case Reading::time:
        return false;
    case Reading::number:
        return true;
    case Reading::count_ending_its_phrase:
        return context.range_of_counts ||
               (noun_follows && !context.before_opens_clause && context.noun_ends_phrase && !context.verb_follows);
    case Reading::listed_count:
        return context.listed;
    case Reading::noun_unless_their_verb:
        return context.noun_or_verb &&
               (!context.before_opens_clause || context.verb_follows || context.done_only_by_people);
    case Reading::range_of_counts:
        return context.range_of_counts;
    case Reading::count_unless_a_timetable_noun:
        if (counted_by_the_sentence(context) || takes_place_at_them(context))
            return counted_by_the_sentence(context) && noun_follows;
        return !leaves_the_noun_open(context) && taken_for_a_noun(context);
    case Reading::as_spoken:
        return false;
    }
    return false;
}

// Whether the span is an hour and its minutes that the sentence leaves as it was said: its cell of the table
// reads them as spoken, or leaves the noun after a determiner open, and a clock would read them.
bool stays_as_spoken(std::string_view span, const SpanContext &context) {
    const Reading reading = reading_of(context.before, context.follower);
    const bool left_open = reading == Reading::as_spoken ||
                           (reading == Reading::count_unless_a_timetable_noun && leaves_the_noun_open(context));
    return context.bare_numbers && left_open && en::time::parse_in_sentence(span, en::time::Cue::clock).has_value();
}

// Whether the span's words may be a clock time where they stand: not after a label or before what
// they count, nor where they name a day ("after nine eleven everything changed").
bool may_be_a_clock_time(const SpanContext &context) {
    if (context.bare_numbers && is_an_amount(context))
        return false;
    if (!context.run || !context.run->fixed_name)
        return true;
    // "from nine eleven to nine thirty": the start of a range of times.
    const bool starts_a_range =
        context.time_cue == en::time::Cue::range && is_one_of(time_joining_words, context.after);
    return context.clock_point || starts_a_range || is_one_of(clock_followers, context.after);
}

std::optional<std::string> parse_span_in(std::string_view span, std::size_t word_count, const SentenceOptions &options,
                                         const SpanContext &context) {
    if (auto written = custom_rules::parse(span))
        return written;
    const std::string lower = word_count == 1 ? en::ascii_lower(en::trim(span)) : std::string();
    if (lower == "one" && !context.one_is_a_number)
        return std::nullopt;
    const Parser leading[] = {en::whitelist::parse_phrase, en::punctuation::parse, en::money::parse,
                              en::measure::parse};
    for (Parser parse : leading)
        if (auto written = parse(span))
            return written;
    if (options.aviation)
        if (auto written = aviation_cardinal(span))
            return written;
    // A cue in front makes the clock or year reading the one meant: it goes before the date reading,
    // which would take "eleven thirty" for a year. Without a cue an hour and its minutes standing
    // alone are a time too ("see you two thirty"), but not after a label, before what they count, or
    // where they name a date ("after nine eleven").
    const en::time::Cue cue = context.time_cue;
    const bool may_be_clock = may_be_a_clock_time(context);
    if (may_be_clock && cue != en::time::Cue::none)
        if (auto written = en::time::parse_in_sentence(span, cue))
            return written;
    if (context.year_cue)
        if (auto written = en::date::parse_year_after_cue(span))
            return written;
    if (may_be_clock && cue == en::time::Cue::none && !(context.bare_numbers && context.numbers_beside))
        if (auto written = en::time::parse_in_sentence(span, cue))
            return written;
    if (context.run)
        return context.run->written;
    if (auto written = en::telephone::parse_spoken_number(span))
        return written;
    // Numbers alone are years only as a run of numbers reads them: "eleven thirty" in "eleven thirty
    // twelve" is no year.
    if (!context.bare_numbers)
        if (auto written = en::date::parse(span))
            return written;
    if (!continues_an_address(span, context))
        if (auto written = en::electronic::parse_address_span(span))
            return written;
    for (Parser parse : {en::decimal::parse, en::fraction::parse})
        if (auto written = parse(span))
            return written;
    const bool guarded = options.guard || context.second_is_the_unit;
    if (!(guarded && word_count == 1 && is_second(span)) && !is_ordinal_word(span, word_count))
        if (auto written = en::ordinal::parse(span))
            return written;
    if (!options.aviation)
        return sentence_cardinal(span);
    return std::nullopt;
}

// A rewrite of the span: an answer that, trimmed, is neither empty nor the span itself.
std::optional<std::string> candidate(const std::string &span, const SentenceOptions &options,
                                     const SpanContext &context) {
    auto answer = parse_span_in(span, word_count(span), options, context);
    if (!answer)
        return std::nullopt;
    const std::string trimmed = en::trim(*answer);
    if (trimmed.empty() || trimmed == span)
        return std::nullopt;
    return answer;
}

} // namespace

std::string normalize_inner(std::string_view text) {
    const std::string trimmed = en::trim(text);
    for (Parser parse : whole_string_parsers)
        if (auto written = parse(trimmed))
            return std::move(*written);
    return trimmed;
}

std::string normalize_sentence_inner(std::string_view text, const SentenceOptions &options) {
    const std::string trimmed = en::trim(text);
    if (trimmed.empty())
        return {};
    std::vector<SentencePiece> pieces;
    for (Pretoken &pretoken : pretokenize(trimmed))
        pieces.push_back({std::move(pretoken.separator), std::move(pretoken.text)});
    return normalize_pieces(pieces, options, push_detokenized);
}

std::optional<std::string> parse_span(std::string_view span, std::size_t word_count, const SentenceOptions &options) {
    return parse_span_in(span, word_count, options, {});
}

std::string normalize_pieces(const std::vector<SentencePiece> &pieces, const SentenceOptions &options, PushPiece push) {
    const std::size_t span_limit = std::clamp<std::size_t>(options.maximum_span, 1, longest_span);
    std::vector<std::string> lower;
    lower.reserve(pieces.size());
    for (const SentencePiece &piece : pieces)
        lower.push_back(en::ascii_lower(piece.text));
    const std::vector<std::optional<NumberRunReading>> runs = read_number_runs(lower);
    const AddressRuns addresses(lower);
    // numbers_before[i]: how many of the first i pieces are ones or tens words, "o" or "oh".
    std::vector<std::size_t> numbers_before(lower.size() + 1, 0);
    for (std::size_t i = 0; i < lower.size(); ++i)
        numbers_before[i + 1] = numbers_before[i] + (is_bare_number_word(lower[i]) ? 1 : 0);
    // followers[i]: what follows numbers that end before piece i; only numbers said in words are asked.
    std::vector<Follower> followers(lower.size() + 1);
    for (std::size_t i = 1; i <= lower.size(); ++i)
        if (is_bare_number_word(lower[i - 1]))
            followers[i] = follower_at(lower, i);
    std::string output;
    std::size_t at = 0;
    std::size_t end_of_last_time = 0;   // 0: no time written yet
    std::size_t end_of_last_amount = 0; // 0: no amount of numbers said in pairs written yet
    while (at < pieces.size()) {
        // The longest span is tried first and the first rewrite stands: no shorter span at this
        // position could replace it.
        bool rewritten = false;
        // "rose from two fifty to three ten": the end of a range of amounts is an amount.
        const bool ends_amounts = end_of_last_amount != 0 && end_of_last_amount + 1 == at && lower[at - 1] == "to";
        SpanContext context = context_at(lower, at, end_of_last_time != 0 && end_of_last_time + 1 == at, ends_amounts);
        // A spelled address may be longer than the longest span: it is read whole, within the
        // caller's limit, from the first piece of its run.
        if (options.maximum_span > span_limit) {
            const std::size_t end = addresses.end_of_run_from(at);
            if (end - at > span_limit && end - at <= options.maximum_span) {
                context.after = lower_piece(lower, end);
                const std::string span = span_text(pieces, at, end);
                if (!continues_an_address(span, context))
                    if (auto written = en::electronic::parse_address_span(span)) {
                        push(output, pieces[at].separator, *written);
                        at = end;
                        continue;
                    }
            }
        }
        for (std::size_t end = std::min(at + span_limit, pieces.size()); end > at; --end) {
            context.after = lower_piece(lower, end);
            // "five thousand six | thousand": a span that leaves a scale word without its number.
            if (en::cardinal::is_scale_word(context.after) && is_bare_number_word(lower[end - 1]))
                continue;
            context.bare_numbers = numbers_before[end] - numbers_before[at] == end - at;
            context.run = runs[at] && runs[at]->end == end ? &*runs[at] : nullptr;
            context.follower = followers[end].column;
            context.listed = followers[end].listed;
            context.timetable = followers[end].timetable;
            context.moved_to_a_day = followers[end].moved_to_a_day;
            context.undecided_noun = followers[end].undecided_noun;
            context.noun_or_verb = followers[end].noun_or_verb;
            context.done_only_by_people = followers[end].done_only_by_people;
            context.noun_by_what_follows = followers[end].noun_by_what_follows;
            context.priced = followers[end].priced;
            context.noun_ends_phrase = followers[end].noun_ends_phrase;
            context.verb_follows = followers[end].verb_follows;
            context.range_of_counts = context.range_start && range_end_is_a_count(lower, end);
            context.numbers_beside = (at > 0 && is_number_piece(lower[at - 1])) || is_number_piece(context.after);
            const std::string span = span_text(pieces, at, end);
            if (stays_as_spoken(span, context)) {
                for (; at < end; ++at)
                    push(output, pieces[at].separator, pieces[at].text);
                rewritten = true;
                break;
            }
            if (auto written = candidate(span, options, context)) {
                push(output, pieces[at].separator, *written);
                if (starts_a_time_range(*written, context))
                    end_of_last_time = end;
                if (context.bare_numbers && is_an_amount(context))
                    end_of_last_amount = end;
                at = end;
                rewritten = true;
                break;
            }
        }
        if (!rewritten) {
            push(output, pieces[at].separator, pieces[at].text);
            ++at;
        }
    }
    return output;
}

} // namespace dictel::itn
