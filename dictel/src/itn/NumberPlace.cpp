#include "itn/NumberPlace.hpp"

#include "itn/en/Cardinal.hpp"
#include "itn/en/Date.hpp"
#include "itn/en/Measure.hpp"
#include "itn/en/WordClasses.hpp"

#include <algorithm>
#include <array>

namespace dictel::itn {

namespace {

template <std::size_t N> bool listed_in(const std::array<std::string_view, N> &words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Words that label the number after them, a lone "one" too ("page one", "step one").
constexpr std::array<std::string_view, 48> label_words = {
    "page",    "pages",    "room",      "rooms",  "chapter", "chapters", "step",     "steps",   "level",    "levels",
    "version", "option",   "options",   "line",   "lines",   "floor",    "gate",     "gates",   "platform", "item",
    "items",   "question", "questions", "slide",  "slides",  "section",  "sections", "part",    "parts",    "phase",
    "episode", "season",   "round",     "track",  "channel", "figure",   "table",    "exhibit", "lane",     "row",
    "seat",    "terminal", "building",  "volume", "issue",   "lesson",   "module",   "number",
};

// Words that label numbers said in pairs ("flight four fifty", "bus three forty five"), while a lone
// "one" after them may be the word ("take the bus one day").
constexpr std::array<std::string_view, 28> pair_label_words = {
    "flight",    "flights", "bus",   "route", "highway", "interstate", "model",   "apartment", "suite", "exit",
    "extension", "locker",  "unit",  "box",   "invoice", "ticket",     "account", "error",     "code",  "bay",
    "dock",      "door",    "batch", "aisle", "zone",    "sector",     "grade",   "size",
};

// Verbs and nouns of an amount, whose numbers are never a clock time: "it costs one twenty", "the
// price is four twenty".
constexpr std::array<std::string_view, 26> amount_words = {
    "cost",  "costs",  "weighs",  "weigh", "scored", "priced", "totals",  "measures", "pay",
    "pays",  "paid",   "owe",     "owes",  "owed",   "charge", "charged", "price",    "prices",
    "total", "amount", "balance", "fee",   "fare",   "rent",   "salary",  "numbers",
};

// Words between a label and its number: "the number is", "the error was a".
constexpr std::array<std::string_view, 8> label_links = {"is", "was", "are", "were", "a", "an", "the", "'"};

// Nouns that numbers said in pairs count: "two fifty guests", "three fifty people", "twenty thirty
// units". A word outside them and the units below leaves the numbers to the time reader ("see you two
// thirty guys").
constexpr std::array<std::string_view, 91> counted_nouns = {
    "people",    "persons",    "guests",      "visitors",  "customers",    "clients",   "users",      "members",
    "students",  "pupils",     "teachers",    "employees", "workers",      "staff",     "players",    "fans",
    "kids",      "children",   "adults",      "men",       "women",        "families",  "households", "patients",
    "doctors",   "nurses",     "volunteers",  "attendees", "participants", "delegates", "voters",     "votes",
    "residents", "passengers", "subscribers", "followers", "viewers",      "readers",   "seats",      "tickets",
    "units",     "items",      "copies",      "boxes",     "bottles",      "packages",  "parcels",    "orders",
    "products",  "cars",       "trucks",      "vehicles",  "houses",       "homes",     "apartments", "beds",
    "jobs",      "positions",  "stores",      "shops",     "offices",      "schools",   "branches",   "sites",
    "servers",   "machines",   "computers",   "laptops",   "devices",      "phones",    "chairs",     "desks",
    "books",     "files",      "emails",      "messages",  "calls",        "requests",  "downloads",  "views",
    "words",     "points",     "shares",      "calories",  "acres",        "cases",     "days",       "weeks",
    "months",    "years",      "times",
};

// Units of money and measure that the measure reader leaves to the sentence, in the singular and the
// plural ("two fifty pounds", "two fifty percent").
constexpr std::array<std::string_view, 19> unit_words = {
    "percent", "per",  "dollar", "dollars", "bucks",   "pound",  "pounds", "euro",   "euros", "cent",
    "cents",   "mile", "point",  "degree",  "degrees", "inches", "tons",   "minute", "hour",
};

// Words of a rate, after which numbers are an amount: "two fifty a day".
constexpr std::array<std::string_view, 3> rate_words = {"day", "week", "month"};

// Verbs of a level before "at": "peaked at", "priced at", "sells at", "stands at". "we're at" is one only
// before what the numbers count ("we're at two fifty customers"): "we're at two thirty" may be a meeting.
// Nouns of a level name no amount before "at": "check the price at nine thirty".
constexpr std::array<std::string_view, 25> level_words = {
    "peaks",  "peaked",   "capped",  "priced",    "sell",  "sells",    "sold",   "selling", "trades",
    "traded", "trading",  "stand",   "stands",    "stood", "standing", "valued", "pegged",  "topped",
    "tops",   "hovering", "hovered", "plateaued", "maxed", "peaking",  "caps",
};

// Words of a change of a quantity before "by" or "from": "grew by", "dropped by", "rose from". A verb
// with its particle is one where the word source gives it a sense of increase or decrease ("went up by",
// "dropped off by"), never where the particle alone says it ("wrap up by four thirty").
constexpr std::array<std::string_view, 47> change_words = {
    "grow",      "grows",   "grew",     "grown",    "growing",   "rise",      "rises",    "rose",
    "risen",     "rising",  "fall",     "falls",    "fell",      "fallen",    "falling",  "drop",
    "drops",     "dropped", "dropping", "increase", "increases", "increased", "decrease", "decreases",
    "decreased", "cut",     "cuts",     "climb",    "climbed",   "jump",      "jumped",   "decline",
    "declined",  "shrank",  "shrunk",   "raised",   "lowered",   "reduced",   "boosted",  "gained",
    "lost",      "slipped", "surged",   "plunged",  "soared",    "sank",      "dipped",
};

// The particles of the verbs that take one: "wrap up", "shut down", "drop off", "check in".
constexpr std::array<std::string_view, 6> particles = {"up", "down", "off", "out", "in", "over"};

// Time words that a verb with its particle may take: "sign up by", "open up from", "check in at".
constexpr std::array<std::string_view, 7> particle_time_words = {"at",   "by",     "from", "until",
                                                                 "till", "before", "after"};

// Words of a quantity before numbers: they count or measure what follows ("over four fifty plans", "the
// first two fifty plans", "at most two fifty guests").
constexpr std::array<std::string_view, 20> quantity_words = {
    "over",  "under", "roughly", "nearly", "almost", "only",       "another", "some", "first",   "most",
    "least", "more",  "fewer",   "less",   "extra",  "additional", "just",    "than", "exactly", "approximately",
};

// Words that call the listeners after a time: "see you two thirty guys".
constexpr std::array<std::string_view, 6> address_words = {"guys", "folks", "everyone", "everybody", "all", "team"};

// Units of time: the numbers before them are an amount of time ("two fifty days").
constexpr std::array<std::string_view, 18> time_units = {
    "second",     "seconds", "minutes", "hours", "day",   "days",   "week",    "weeks",   "fortnight",
    "fortnights", "month",   "months",  "year",  "years", "decade", "decades", "century", "centuries",
};

// Words after a noun that close its phrase: a preposition, a conjunction, a word of time ("we won by two
// fifty votes in the final", "we stopped after four thirty users last week").
constexpr std::array<std::string_view, 22> phrase_closers = {
    "in",  "on", "at",   "for",  "per",   "from",      "to",      "with",     "of",        "and", "or",
    "but", "so", "than", "last", "today", "yesterday", "tonight", "tomorrow", "overnight", "now", "total",
};

// Words that open a clause, after which numbers are its subject and a verb after them is its verb
// ("so two thirty works for me", "i think two thirty suits everyone").
constexpr std::array<std::string_view, 36> clause_openers = {
    ".",    ",",    "!",    "?",     ";",       ":",    "and",   "but",   "so",    "or",      "yeah",    "yes",
    "ok",   "okay", "well", "then",  "because", "if",   "maybe", "think", "guess", "hope",    "say",     "said",
    "mean", "sure", "fine", "great", "now",     "that", "um",    "uh",    "hmm",   "suppose", "believe", "reckon",
};

// Words after "each" that end its phrase, so that "each" is a price ("two fifty each for adults"), while
// "each" before any other word is a determiner of that word ("each morning", "each team presents").
constexpr std::array<std::string_view, 20> words_after_a_price = {
    "for", "and", "or",    "but",  "so",   "plus", "with", "to",     "at",     "in",
    "on",  "if",  "which", "that", "then", "now",  "per",  "though", "anyway", "including",
};

// What a price is per after "a" or "an": "two fifty a month".
constexpr std::array<std::string_view, 9> rate_units = {"month", "week", "year",  "day",   "hour",
                                                        "night", "head", "piece", "person"};

// What the name of a street ends with.
constexpr std::array<std::string_view, 14> street_words = {"street",    "avenue", "road",   "drive",  "lane",
                                                           "boulevard", "way",    "place",  "court",  "terrace",
                                                           "parkway",   "circle", "square", "highway"};

// Words after which a year stands ("in twenty twenty", "the class of twenty twenty").
constexpr std::array<std::string_view, 15> year_place_words = {
    "in", "since", "from",  "until", "till",   "before",  "after",   "by",
    "of", "year",  "years", "for",   "during", "between", "through",
};

constexpr std::array<std::string_view, 5> seasons = {"spring", "summer", "fall", "autumn", "winter"};

// Determiners before a year that names a thing of that year: "the twenty twenty games".
constexpr std::array<std::string_view, 13> determiners = {"the", "our", "their", "this", "that",  "these", "those",
                                                          "my",  "his", "her",   "its",  "your", "whose"};

// Words that no street name is: "at two thirty on main street" gives its time.
constexpr std::array<std::string_view, 12> not_street_names = {"on", "in", "at",  "by", "to",  "the",
                                                               "a",  "an", "and", "or", "for", "near"};

std::string_view piece_at(const std::vector<std::string> &lower, std::size_t index) {
    return index < lower.size() ? std::string_view(lower[index]) : std::string_view();
}

// A ones or tens word, "oh" or "o": what numbers said without a scale word are made of.
bool cardinal_piece(std::string_view word) {
    return en::cardinal::small_number_value(word) || word == "oh" || word == "o";
}

bool all_ascii_letters(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// "main street", "elm avenue", "old mill road": a name of one or two words, then a street word.
bool starts_a_street(const std::vector<std::string> &lower, std::size_t at) {
    for (std::size_t name_words = 1; name_words <= 2; ++name_words) {
        const std::string_view name = piece_at(lower, at + name_words - 1);
        if (!all_ascii_letters(name) || listed_in(not_street_names, name) || listed_in(street_words, name))
            return false;
        if (listed_in(street_words, piece_at(lower, at + name_words)))
            return true;
    }
    return false;
}

bool starts_a_sentence(const std::vector<std::string> &lower, std::size_t at) {
    if (at == 0)
        return true;
    const std::string_view before = lower[at - 1];
    return before == "." || before == "!" || before == "?";
}

// "it was", "the year is", "that's" right before.
bool follows_it_is(const std::vector<std::string> &lower, std::size_t at) {
    auto is_subject = [](std::string_view word) {
        return word == "it" || word == "year" || word == "that" || word == "this";
    };
    if (at >= 2 && (lower[at - 1] == "was" || lower[at - 1] == "is"))
        return is_subject(lower[at - 2]);
    return at >= 3 && lower[at - 1] == "s" && lower[at - 2] == "'" && is_subject(lower[at - 3]);
}

// The forms of "be", "'s" and "'re" among them.
constexpr std::array<std::string_view, 9> be_forms = {"be", "is", "are", "was", "were", "been", "being", "s", "re"};

// Words that make the one who acts a person: the verb's subject is a person ("we", "you"), or the verb is
// asked of one ("let's", "please", or nothing before it).
constexpr std::array<std::string_view, 21> person_words = {
    "i",        "we",      "you",    "they",     "he",      "she",     "us",     "me",     "let",  "please", "him",
    "them",     "her",     "everyone", "everybody", "someone", "somebody", "anyone", "anybody", "nobody", "no-one"};

// Words between a subject and its verb: auxiliaries, modals, "need to", "going to", adverbs of time.
constexpr std::array<std::string_view, 33> words_before_a_verb = {
    "will",    "would", "can",    "could", "should", "must",  "might",  "may",    "shall",   "ll",    "d",
    "ve",      "'",     "has",    "have",  "had",    "do",    "does",   "did",    "to",      "need",  "needs",
    "needed",  "got",   "get",    "gets",  "going",  "gonna", "just",   "finally", "already", "also", "really",
};

// Modals that ask a task of someone: "can you pull up the numbers by".
constexpr std::array<std::string_view, 4> request_modals = {"can", "could", "will", "would"};

// Auxiliaries and modals after a subject: "the tastes are", "the films will".
constexpr std::array<std::string_view, 14> auxiliaries_and_modals = {
    "will", "would", "can", "could", "should", "must", "might", "may", "shall", "has", "have", "had", "do", "did"};

// The forms of "get", which make a verb after them done to their subject: "the stock gets boxed up by".
constexpr std::array<std::string_view, 5> get_forms = {"get", "gets", "got", "gotten", "getting"};

// Words that stand for things the sentence does not name: "everything wrapped up by".
constexpr std::array<std::string_view, 4> indefinite_things = {"everything", "something", "anything", "nothing"};

// Words that stand for an object whose kind the sentence does not say: "bump it up", "bring them down".
constexpr std::array<std::string_view, 5> object_pronouns = {"it", "them", "this", "that", "these"};

// Words after an amount that compare it with a period before: "we're up by two fifty on last year",
// "versus last quarter", "compared to".
constexpr std::array<std::string_view, 5> comparison_words = {"versus", "vs", "compared", "against", "overall"};
constexpr std::array<std::string_view, 5> words_before_last = {"on", "over", "from", "since", "than"};

// Verbs that make a thing done by someone ("get the numbers wrapped up", "we need the stock picked up"): the
// noun after them is their object, and the verb with its particle after it what is done to it.
constexpr std::array<std::string_view, 10> causative_verbs = {"get",  "gets", "got",   "have",  "has",
                                                              "had",  "need", "needs", "want",  "wants"};

// What changes where a verb with its particle comes before a time word: a person (a deadline unless the
// amount is compared with a period), what runs to a timetable, a level that goes up or down (an amount), or
// anything else (the verb decides).
enum class Changer { person, timetable, level, other };

Changer changer_of(std::string_view word) {
    if (listed_in(person_words, word))
        return Changer::person;
    if (en::word_classes::is_timetable_noun(word))
        return Changer::timetable;
    if (en::word_classes::is_level_noun(word))
        return Changer::level;
    return en::word_classes::is_person_noun(word) ? Changer::person : Changer::other;
}

// The subject of a verb: what it is, and whether it stands bare, with no determiner before it ("flights",
// "signups", "it", against "the session", "the site"). A bare noun before "up" or "down" is a number of them
// or an amount of it that goes up or down.
struct Subject {
    Changer changer = Changer::person;
    bool bare = false;
    std::size_t at = 0; // where it stands; where no word is its subject, the verb's own place
};

// Words before "'s" that make it "is" or "us", no possessive: "it's two thirty", "let's say two thirty".
constexpr std::array<std::string_view, 16> words_before_is = {"it",   "that", "what", "let",  "here", "there",
                                                              "where", "who", "how",  "he",   "she",  "when",
                                                              "why",  "this", "everything", "nothing"};

// Whether a possessive of no time stands right before `at`: "john's", "the team's"; "this week's" is a time
// said before them.
bool follows_a_possessive(const std::vector<std::string> &lower, std::size_t at) {
    return at >= 3 && lower[at - 1] == "s" && lower[at - 2] == "'" && all_ascii_letters(lower[at - 3]) &&
           !listed_in(words_before_is, lower[at - 3]) && !en::word_classes::is_time_noun(lower[at - 3]);
}

// Whether a determiner stands before the noun at `noun`, across a noun before it: "the pipeline", "the revenue
// report", but not "page views" nor "signups".
bool has_a_determiner(const std::vector<std::string> &lower, std::size_t noun) {
    for (std::size_t back = 1; back <= 2 && back <= noun; ++back) {
        const std::string_view word = lower[noun - back];
        if (listed_in(determiners, word))
            return true;
        if (!all_ascii_letters(word) || listed_in(clause_openers, word) || listed_in(be_forms, word) ||
            listed_in(words_before_a_verb, word) || en::word_classes::is_finite_verb(word))
            return false;
    }
    return false;
}

// The subject of the verb at `head`: the word before it across auxiliaries and "need to", within its clause;
// a person where there is none, the verb being asked of one ("shut down by", "so knock off by").
Subject subject_of(const std::vector<std::string> &lower, std::size_t head) {
    for (std::size_t back = 1; back <= 4 && back <= head; ++back) {
        const std::size_t at = head - back;
        const std::string_view word = lower[at];
        if (listed_in(clause_openers, word))
            break;
        // "servers came back up by": the verb before an adverb taken for the verb with its particle.
        const bool verb_of_the_chain = back == 1 && en::word_classes::is_finite_verb(word);
        if (!listed_in(words_before_a_verb, word) && !listed_in(be_forms, word) && !verb_of_the_chain)
            return {changer_of(word), !has_a_determiner(lower, at), at};
    }
    return {Changer::person, false, head};
}

// Whether the noun right before the verb at `head` is the object of a causative verb before it, across a
// determiner: "get the numbers | wrapped up by", "we need the stock | picked up by".
bool done_to_an_object(const std::vector<std::string> &lower, std::size_t head) {
    // "we need to slow down by": no noun between.
    if (head >= 1 && (listed_in(words_before_a_verb, lower[head - 1]) || listed_in(be_forms, lower[head - 1])))
        return false;
    std::size_t before = head >= 2 ? head - 2 : 0;
    if (before > 0 && listed_in(determiners, lower[before]))
        --before;
    return head >= 2 && listed_in(causative_verbs, lower[before]);
}

// Whether the amount that starts at `at` is compared with a period before or a whole: "on last year", "this
// quarter", "versus last month", "year on year", "since january", "overall", but not "this morning".
bool compared_with_a_period(const std::vector<std::string> &lower, std::size_t at) {
    std::size_t after = at;
    while (after < lower.size() && (en::cardinal::is_number_word(lower[after]) || cardinal_piece(lower[after])))
        ++after;
    const std::string_view word = piece_at(lower, after);
    const std::string_view next = piece_at(lower, after + 1);
    if (listed_in(comparison_words, word) || (listed_in(words_before_last, word) && next == "last"))
        return true;
    if (word == "since" && (en::date::find_month(next) || en::word_classes::is_time_noun(next)))
        return true;
    if (word == "year" && (next == "on" || next == "over"))
        return true;
    return (word == "this" || word == "last" || word == "next") && all_ascii_letters(next) &&
           !en::word_classes::is_day_noun(next);
}

// Whether a day or a part of one follows the numbers that start at `at`, right after them or after one word:
// "this morning", "on monday", "tomorrow".
bool followed_by_a_day(const std::vector<std::string> &lower, std::size_t at) {
    std::size_t after = at;
    while (after < lower.size() && (en::cardinal::is_number_word(lower[after]) || cardinal_piece(lower[after])))
        ++after;
    return en::word_classes::is_day_noun(piece_at(lower, after)) ||
           en::word_classes::is_day_noun(piece_at(lower, after + 1));
}

// Whether the verb at `head` is asked of someone: it opens its clause, or "please", "let's" or "can you" stand
// before it ("look up the price by", "can you pull up the numbers by").
bool is_request(const std::vector<std::string> &lower, std::size_t head) {
    if (head == 0 || listed_in(clause_openers, lower[head - 1]) || lower[head - 1] == "please")
        return true;
    if (head >= 3 && lower[head - 1] == "s" && lower[head - 3] == "let")
        return true;
    return head >= 2 && lower[head - 1] == "you" && listed_in(request_modals, lower[head - 2]);
}

// How the words before a time word read: no verb with its particle, a deadline ("wrap up by"), a change of an
// amount ("went up by"), or either, where the words give no sign of which ("can you bump that up by").
enum class Motion { none, deadline, change, open };

Motion change_if(bool changes) {
    return changes ? Motion::change : Motion::deadline;
}

// Whether the verb at `head` is a past form and no verb's plain form ("bed"): what went up or down by an amount
// has one ("they knocked it down by"), where a request of a task by a time has the verb's plain form ("bring
// them down by").
bool past_form(const std::vector<std::string> &lower, std::size_t head) {
    return en::word_classes::is_finite_verb(lower[head]) && !en::word_classes::is_verb(lower[head]) &&
           !listed_in(words_before_a_verb, lower[head]) && !listed_in(be_forms, lower[head]);
}

// Whether the verb at `head` is done to its subject: a form of "be" or "get" right before it, the verb no
// "-ing" form ("the data was backed up by", "the budget needs to be locked down by", "the stock gets boxed
// up by"; not "prices are going up by").
bool is_passive(const std::vector<std::string> &lower, std::size_t head) {
    // "it'll be back up by": an adverb after "be", no verb.
    if (head == 0 || lower[head].ends_with("ing") || listed_in(be_forms, lower[head]) || lower[head] == "back")
        return false;
    const std::string_view before = lower[head - 1];
    if (before == "s" && head >= 3 && lower[head - 3] == "let")
        return false;
    return listed_in(be_forms, before) || listed_in(get_forms, before);
}

// The verb with its particle, with nothing between them: what changes is its subject. Done to the subject, it
// is a task and the time its deadline, unless a sense of the verb is a change done to an object ("the data
// was backed up by", but "costs were brought down by"). "be up" or "be down" is a change of a level or of a
// bare subject ("prices are up by", "signups are up by", "it's up by"), a deadline of anything else ("the site
// will be up by", "i need to be up by") unless compared with a period. A verb with a sense of a change is a
// change of anything but a person, who changes only where the amount is compared with a period ("we went down
// by two fifty overall", but "let's go down by two thirty"). Any other verb with "up" or "down" is a change of
// a level or of a bare subject ("traffic picked up by", "flights came down by", "churn crept up by"), a
// deadline of what a determiner names ("the session wraps up by", "the store opens up by").
Motion subject_motion(const std::vector<std::string> &lower, std::size_t head, std::size_t joint, bool change_sense,
                      bool be) {
    const std::string_view particle = lower[joint - 1];
    const bool up_or_down = particle == "up" || particle == "down";
    const Subject subject = subject_of(lower, head);
    // "prices were pushed up by": a bare subject goes up or down; "the data was backed up by" has its deadline.
    if (!be && (is_passive(lower, head) || done_to_an_object(lower, head)))
        return change_if(en::word_classes::changes_an_object(lower[head], particle) ||
                         (is_passive(lower, head) && subject.bare && up_or_down && subject.changer != Changer::person));
    const bool compared = compared_with_a_period(lower, joint + 1);
    switch (subject.changer) {
    case Changer::person: {
        // "we're up by two fifty", "users are down by two fifty", "customers went up by two fifty": a person's
        // being up or down now, or people going up or down, is an amount or a time to be by, unless what a
        // determiner names is up ("the kids are up by") or a time of day follows ("this morning").
        const bool pronoun = subject.at == head || listed_in(person_words, lower[subject.at]);
        const bool up_now = be && lower[head] != "be" && (pronoun || subject.bare);
        const bool people_move = change_sense && subject.bare && !pronoun;
        if ((up_now || people_move) && !compared && !followed_by_a_day(lower, joint + 1))
            return Motion::open;
        return change_if((change_sense || be) && compared);
    }
    case Changer::level:
        return change_if(change_sense || be || (up_or_down && !done_to_an_object(lower, head)));
    case Changer::timetable:
        // "flights went up by": how many of them; "the session wraps up by": when it does.
        return change_if(compared || ((change_sense || (be && lower[head] != "be") || up_or_down) && subject.bare));
    case Changer::other:
        break;
    }
    // "it's up by two fifty", but "it'll be up by four fifteen" and "it wound down by four thirty".
    const bool noun = !listed_in(object_pronouns, lower[subject.at]) && !listed_in(indefinite_things, lower[subject.at]);
    const bool moves = (be && lower[head] != "be") || (!be && up_or_down && noun);
    return change_if(change_sense || compared || (moves && subject.bare));
}

// The verb at `head` with its particle and the object between them, which goes up or down. A pronoun changes
// where the verb is past and a sense of it is a change done to an object ("we bumped it up by"), has a
// deadline where the verb's plain form has no such sense ("pick it up by"), and either where only one of the
// two holds ("can you bump that up by", "bring them down by", "they knocked it down by", "we wrapped it up
// by"). A noun changes but where a causative verb takes what a determiner names ("let's get the
// kids up by"), a level and a comparison with a period apart ("we need costs down by", "we can get our burn
// down by two fifty this quarter").
Motion object_motion(const std::vector<std::string> &lower, std::size_t head, std::size_t joint) {
    const std::string_view particle = lower[joint - 1];
    const std::size_t object = joint - 2;
    if (particle != "up" && particle != "down")
        return Motion::deadline;
    if (listed_in(object_pronouns, lower[object])) {
        const bool changes = en::word_classes::changes_an_object(lower[head], particle);
        const bool past = past_form(lower, head);
        if (past && changes)
            return Motion::change;
        if (!past && !changes)
            return Motion::deadline;
        // "from" starts the change: "can you hold it up from one ten".
        return lower[joint] == "by" ? Motion::open : Motion::change;
    }
    if (changer_of(lower[object]) == Changer::level || changer_of(lower[object]) == Changer::person)
        return change_if(changer_of(lower[object]) == Changer::level);
    const bool bare = !listed_in(determiners, lower[object - 1]) && !listed_in(determiners, lower[head + 1]);
    // "can you bring the chairs up by": a task asked of someone, the verb no change done to an object.
    const bool asked = is_request(lower, head) && !en::word_classes::changes_an_object(lower[head], particle);
    return change_if(bare || compared_with_a_period(lower, joint + 1) ||
                     (!listed_in(causative_verbs, lower[head]) && !asked));
}

// The verb with its particle that ends right before `joint` ("wrap up | by", "drop it off | by"), with an
// object of one or two words between them at most, and what it reads as: what changes decides (see
// `subject_motion` and `object_motion`). A verb with "up" or "down" that the lists hold with no particle is
// read the same way: "revenue ticked up by", "we drove churn down by", "we need costs down by".
Motion phrasal_verb_before(const std::vector<std::string> &lower, std::size_t joint) {
    using en::word_classes::ParticleVerb;
    if (joint < 2 || !listed_in(particles, lower[joint - 1]))
        return Motion::none;
    const std::string_view particle = lower[joint - 1];
    const bool up_or_down = particle == "up" || particle == "down";
    for (std::size_t head = joint - 2, between = 0; between <= 2; --head, ++between) {
        // "pushed the stock up by": a word after a determiner is its noun, no verb.
        if (head > 0 && listed_in(determiners, lower[head - 1]) && between < 2)
            continue;
        // "prices are up by", "sales were down by": a level that changed.
        const bool be = listed_in(be_forms, lower[head]) && between == 0 && up_or_down;
        const ParticleVerb found = be ? ParticleVerb::other : en::word_classes::particle_verb(lower[head], particle);
        if (be || found != ParticleVerb::none)
            return between == 0 ? subject_motion(lower, head, joint, found == ParticleVerb::change, be)
                                : object_motion(lower, head, joint);
        if (head == 0 || listed_in(clause_openers, lower[head]))
            break;
    }
    if (!up_or_down)
        return Motion::none;
    // "we drove churn down by", "have the report up by": a noun, across a determiner, after a verb.
    const std::size_t word = joint - 2;
    const bool after_a_determiner = word >= 1 && listed_in(determiners, lower[word - 1]);
    const std::size_t verb = after_a_determiner ? word - 2 : word - 1;
    const bool verb_before = word >= (after_a_determiner ? 2u : 1u) &&
                             (listed_in(causative_verbs, lower[verb]) ||
                              (en::word_classes::is_verb_form(lower[verb]) && !listed_in(be_forms, lower[verb]) &&
                               !listed_in(words_before_a_verb, lower[verb]) && !listed_in(person_words, lower[verb])));
    if (verb_before)
        return object_motion(lower, verb, joint);
    // "revenue ticked up by": a verb the lists hold with no particle.
    if (!after_a_determiner && en::word_classes::is_verb_form(lower[word]))
        return subject_motion(lower, word, joint, false, false);
    return Motion::none;
}

// A verb that takes what follows its particle up or down before `joint`, a noun with or without a determiner:
// a change where someone does it to a bare noun or a level ("we brought down costs by", "they jacked up usage
// by", "we add up the order by"), a deadline where a task is asked ("can you pull up the numbers by", "please
// write up the budget by") or what a determiner names is no level ("we'll bring up the report by").
Motion noun_after_its_particle(const std::vector<std::string> &lower, std::size_t joint) {
    if (joint < 3 || !all_ascii_letters(lower[joint - 1]) || listed_in(person_words, lower[joint - 1]) ||
        listed_in(object_pronouns, lower[joint - 1]))
        return Motion::none;
    std::size_t particle = joint - 2;
    if (listed_in(determiners, lower[particle]))
        --particle;
    const bool up_or_down = lower[particle] == "up" || lower[particle] == "down";
    if (!up_or_down || particle == 0)
        return Motion::none;
    const std::size_t verb = particle - 1;
    const bool listed = en::word_classes::particle_verb(lower[verb], lower[particle]) !=
                        en::word_classes::ParticleVerb::none;
    if (listed_in(be_forms, lower[verb]) || (!listed && !en::word_classes::is_verb_form(lower[verb])))
        return Motion::none;
    const bool bare = !listed_in(determiners, lower[joint - 2]);
    return change_if(!is_request(lower, verb) && (bare || changer_of(lower[joint - 1]) == Changer::level));
}

// What the words before the time word at `at - 1` read as: the verb with its particle right before it, or
// one with its noun after the particle.
Motion motion_before(const std::vector<std::string> &lower, std::size_t at) {
    if (at < 2)
        return Motion::none;
    const Motion phrasal = phrasal_verb_before(lower, at - 1);
    return phrasal != Motion::none ? phrasal : noun_after_its_particle(lower, at - 1);
}

// Where the clause's verb stands before the determiner before `at`, a few words back at most; `at` where there
// is none.
std::size_t verb_before_the_determiner(const std::vector<std::string> &lower, std::size_t at) {
    for (std::size_t back = 2; back <= 4 && back <= at; ++back) {
        const std::string_view word = lower[at - back];
        if (listed_in(clause_openers, word))
            break;
        if (!listed_in(be_forms, word) && !listed_in(words_before_a_verb, word) &&
            en::word_classes::is_verb_form(word))
            return at - back;
    }
    return at;
}

} // namespace

bool labels_one(std::string_view lower) {
    return listed_in(label_words, lower);
}

bool follows_a_label(const std::vector<std::string> &lower, std::size_t at) {
    // A list carries its label: "rooms four twelve and four fourteen". A few numbers back at most.
    for (int listed = 0; listed < 4 && at >= 2; ++listed) {
        const std::string_view joint = lower[at - 1];
        if ((joint != "and" && joint != "or" && joint != ",") || !cardinal_piece(lower[at - 2]))
            break;
        at -= 2;
        while (at > 0 && cardinal_piece(lower[at - 1]))
            --at;
    }
    std::size_t before = at;
    // At most three links: "the error was a | four oh four".
    for (int links = 0; before > 0 && links <= 3; ++links) {
        const std::string_view word = lower[--before];
        if (listed_in(label_words, word) || listed_in(pair_label_words, word) || listed_in(amount_words, word))
            return true;
        if (!listed_in(label_links, word) && word != "s")
            return false;
    }
    return false;
}

bool precedes_a_count(const std::vector<std::string> &lower, std::size_t end) {
    const std::string_view after = piece_at(lower, end);
    return listed_in(counted_nouns, after) || listed_in(rate_words, after) || precedes_a_measure(lower, end);
}

bool precedes_a_measure(const std::vector<std::string> &lower, std::size_t end) {
    const std::string_view after = piece_at(lower, end);
    const std::string_view next = piece_at(lower, end + 1);
    const bool each_ends = next.empty() || !all_ascii_letters(next) || listed_in(words_after_a_price, next);
    const bool rate = ((after == "a" || after == "an") && listed_in(rate_units, next)) ||
                      (after == "each" && each_ends) || after == "apiece";
    const bool unit =
        listed_in(unit_words, after) || (!after.empty() && en::measure::get_unit_symbol(after).has_value());
    return unit || rate || starts_a_street(lower, end);
}

NounAfter noun_after(const std::vector<std::string> &lower, std::size_t end) {
    using en::word_classes::Follower;
    switch (en::word_classes::follower_kind(piece_at(lower, end))) {
    case Follower::plural_noun:
        return NounAfter::noun;
    case Follower::noun_or_verb:
        return NounAfter::noun_or_verb;
    case Follower::verb:
    case Follower::other:
        break;
    }
    return NounAfter::none;
}

bool opens_a_clause(const std::vector<std::string> &lower, std::size_t at) {
    // "tomorrow morning ten thirty works": a time said before them opens the clause too, but no word of
    // quantity ("over" is a noun of time too).
    return at == 0 || listed_in(clause_openers, lower[at - 1]) ||
           (en::word_classes::is_time_noun(lower[at - 1]) && !listed_in(quantity_words, lower[at - 1]));
}

bool follows_a_time(const std::vector<std::string> &lower, std::size_t at) {
    // "john's two thirty": the "s" of a possessive is no second.
    if (at == 0 || follows_a_possessive(lower, at))
        return false;
    if (at >= 3 && lower[at - 1] == "s" && lower[at - 2] == "'") // "this week's two thirty"
        return en::word_classes::is_time_noun(lower[at - 3]);
    const std::string_view before = lower[at - 1];
    return before == "since" || before == "between" || en::word_classes::is_time_noun(before);
}

bool follows_a_change(const std::vector<std::string> &lower, std::size_t at) {
    if (at < 2)
        return false;
    const std::string_view joint = lower[at - 1];
    if (joint == "at")
        return listed_in(level_words, lower[at - 2]);
    if (joint != "by" && joint != "from")
        return false;
    const Motion motion = motion_before(lower, at);
    if (motion != Motion::none)
        return motion == Motion::change;
    // "we cut the budget by": a few words back at most, within the clause.
    for (std::size_t back = 2; back <= 4 && back <= at; ++back) {
        const std::string_view word = lower[at - back];
        if (listed_in(change_words, word))
            return true;
        if (listed_in(clause_openers, word))
            return false;
    }
    return false;
}

bool follows_a_phrasal_verb(const std::vector<std::string> &lower, std::size_t at) {
    if (at < 1 || !listed_in(particle_time_words, lower[at - 1]))
        return false;
    // Only "by" leaves a change open: "bed it down from" starts at a time.
    const Motion motion = motion_before(lower, at);
    return motion == Motion::deadline || (motion == Motion::open && lower[at - 1] != "by");
}

bool follows_an_open_change(const std::vector<std::string> &lower, std::size_t at) {
    return at >= 1 && lower[at - 1] == "by" && motion_before(lower, at) == Motion::open;
}

bool follows_a_quantity_word(const std::vector<std::string> &lower, std::size_t at) {
    return at >= 1 && listed_in(quantity_words, lower[at - 1]);
}

bool follows_a_determiner(const std::vector<std::string> &lower, std::size_t at) {
    return at >= 1 && (listed_in(determiners, lower[at - 1]) || follows_a_possessive(lower, at));
}

std::size_t determiner_phrase_start(const std::vector<std::string> &lower, std::size_t at) {
    if (follows_a_possessive(lower, at))
        return at - 3;
    return at >= 1 && listed_in(determiners, lower[at - 1]) ? at - 1 : at;
}

After place_after(const std::vector<std::string> &lower, std::size_t end) {
    const std::string_view after = piece_at(lower, end);
    if (!all_ascii_letters(after))
        return After::end;
    const std::string_view next = piece_at(lower, end + 1);
    const bool price =
        after == "per" || after == "apiece" || (after == "a" && next == "piece") ||
        (after == "each" && (next.empty() || !all_ascii_letters(next) || listed_in(words_after_a_price, next))) ||
        ((after == "a" || after == "an") && listed_in(rate_units, next));
    if (price)
        return After::price;
    if (listed_in(time_units, after) || precedes_a_measure(lower, end) || listed_in(rate_words, after))
        return After::unit;
    if (listed_in(address_words, after))
        return After::address;
    if (listed_in(counted_nouns, after))
        return After::counted_noun;
    if (en::word_classes::is_day_noun(after))
        return After::day_noun;
    using en::word_classes::Follower;
    switch (en::word_classes::follower_kind(after)) {
    case Follower::plural_noun:
        return After::counted_noun;
    case Follower::noun_or_verb:
    case Follower::verb:
        return After::verb;
    case Follower::other:
        break;
    }
    return After::other_word;
}

bool is_listed_count(const std::vector<std::string> &lower, std::size_t end) {
    return listed_in(counted_nouns, piece_at(lower, end));
}

bool precedes_a_timetable_noun(const std::vector<std::string> &lower, std::size_t end) {
    return en::word_classes::is_timetable_noun(piece_at(lower, end));
}

bool precedes_an_undecided_noun(const std::vector<std::string> &lower, std::size_t end) {
    const std::string_view noun = piece_at(lower, end);
    if (noun_after(lower, end) == NounAfter::none || en::word_classes::is_person_noun(noun))
        return false;
    return en::word_classes::plural_kind(noun) != en::word_classes::PluralKind::thing;
}

bool is_done_only_by_people(const std::vector<std::string> &lower, std::size_t end) {
    return en::word_classes::is_done_only_by_people(piece_at(lower, end));
}

bool ends_its_phrase(const std::vector<std::string> &lower, std::size_t noun) {
    const std::string_view next = piece_at(lower, noun + 1);
    return !all_ascii_letters(next) || listed_in(phrase_closers, next) || en::word_classes::is_day_noun(next);
}

bool precedes_a_finite_verb(const std::vector<std::string> &lower, std::size_t noun) {
    return en::word_classes::is_finite_verb(piece_at(lower, noun + 1));
}

bool is_moved_to_a_day(const std::vector<std::string> &lower, std::size_t noun) {
    if (piece_at(lower, noun + 1) != "to")
        return false;
    std::size_t day = noun + 2;
    if (piece_at(lower, day) == "next" || piece_at(lower, day) == "this")
        ++day;
    return en::word_classes::is_day_noun(piece_at(lower, day));
}

bool is_priced(const std::vector<std::string> &lower, std::size_t noun) {
    const std::string_view next = piece_at(lower, noun + 1);
    return listed_in(amount_words, next) && en::word_classes::is_verb_form(next);
}

bool has_its_verb_before(const std::vector<std::string> &lower, std::size_t at) {
    return verb_before_the_determiner(lower, at) != at;
}

bool has_a_scheduling_verb_before(const std::vector<std::string> &lower, std::size_t at) {
    const std::size_t verb = verb_before_the_determiner(lower, at);
    return verb != at && en::word_classes::is_scheduling_verb(lower[verb]);
}

bool is_a_noun_by_what_follows(const std::vector<std::string> &lower, std::size_t noun) {
    const std::string_view next = piece_at(lower, noun + 1);
    if (!all_ascii_letters(next) || listed_in(be_forms, next) || listed_in(auxiliaries_and_modals, next))
        return true;
    // "my two fifteen feels rushed": a verb that links its subject to what describes it is their verb.
    return !en::word_classes::is_linking_verb(piece_at(lower, noun)) &&
           en::word_classes::is_verb_after_its_subject(next);
}

bool follows_were_at(const std::vector<std::string> &lower, std::size_t at) {
    return at >= 2 && lower[at - 1] == "at" && lower[at - 2] == "re";
}

bool names_a_count(const std::vector<std::string> &lower, std::size_t at, std::size_t end) {
    const std::string_view before = at == 0 ? std::string_view() : std::string_view(lower[at - 1]);
    if (before == "from" && range_end_is_a_count(lower, end))
        return true;
    if (listed_in(determiners, before) || listed_in(year_place_words, before) || before == "at")
        return false;
    if (listed_in(counted_nouns, piece_at(lower, end)))
        return true;
    const NounAfter noun = noun_after(lower, end);
    const bool plural = noun == NounAfter::noun || (noun == NounAfter::noun_or_verb && !opens_a_clause(lower, at));
    return plural && !follows_a_time(lower, at);
}

bool range_end_is_a_count(const std::vector<std::string> &lower, std::size_t end) {
    // "from two fifty users to four hundred users": the noun of this end.
    if (listed_in(counted_nouns, piece_at(lower, end)) || noun_after(lower, end) != NounAfter::none)
        return piece_at(lower, end + 1) == "to";
    if (piece_at(lower, end) != "to")
        return false;
    // The words of one number at most, so that a long run of numbers is not read again from each start.
    constexpr std::size_t longest_number = 12;
    std::size_t other = end + 1;
    bool scale = false;
    while (other < lower.size() && other <= end + longest_number && en::cardinal::is_number_word(lower[other]))
        scale = en::cardinal::is_scale_word(lower[other++]) || scale;
    if (other == end + 1)
        return false;
    // "to four hundred", "to three thousand", "to two twenty users": no clock time.
    return scale || precedes_a_count(lower, other) || noun_after(lower, other) == NounAfter::noun;
}

bool is_year_place(const std::vector<std::string> &lower, std::size_t at, std::size_t end) {
    const std::string_view before = at == 0 ? std::string_view() : std::string_view(lower[at - 1]);
    if (listed_in(determiners, before))
        return true;
    if (precedes_a_count(lower, end))
        return false;
    return listed_in(year_place_words, before) || listed_in(seasons, before) || en::date::find_month(before) ||
           follows_it_is(lower, at) || starts_a_sentence(lower, at);
}

} // namespace dictel::itn
