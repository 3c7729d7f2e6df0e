#pragma once

#include <string_view>

// What an English word after a spoken number can be, from the lists of English nouns and verbs in
// WordClassData.inc (generated from wordnet-base by dictel/tools/word-classes/generate.py). Nouns
// are an open class: a lower-case word ending in "s" that the lists do not know otherwise is taken
// for a plural noun ("signups", "licenses").
namespace dictel::itn::en::word_classes {

// The word as it follows a number: a plural noun only ("users", "children"), a verb form only
// ("seems", "says"), both ("works", "licenses", "bugs"), or neither ("bus", "news", "tomorrow").
enum class Follower { plural_noun, verb, noun_or_verb, other };

Follower follower_kind(std::string_view lower);

// A noun of time, singular or plural: "morning", "week", "quarter", "days".
bool is_time_noun(std::string_view lower);

// A noun of a day, a part of a day or a time of the clock, singular or plural: "monday", "mornings",
// "weekends", "noon". Narrower than the nouns of time: "stages", "seasons" or "terms" after a number are
// what it counts.
bool is_day_noun(std::string_view lower);

// Whether a form of a verb and the particle after it make one of the verbs with a particle ("woke up",
// "signing up", "shut down"), and whether one of its senses is a change of a quantity ("went up",
// "dropped off").
enum class ParticleVerb { none, other, change };
ParticleVerb particle_verb(std::string_view head_form, std::string_view particle);

// Whether a sense of the verb with its particle is a change of a quantity done to an object: "bump it up",
// "bring costs down", but not "drop it off" (what drops off is what changes).
bool changes_an_object(std::string_view head_form, std::string_view particle);

// A form of a verb of the lists, inflected or not: "ticked", "inches", "go".
bool is_verb_form(std::string_view lower);

// A noun of a level that goes up or down, singular or plural: "costs", "revenue", "traffic", "price".
bool is_level_noun(std::string_view lower);

// A noun of what runs to a timetable, singular or plural: "flights", "trains", "shows", "classes",
// "sessions", "meetings", "appointments", "slots", "shifts".
bool is_timetable_noun(std::string_view lower);

// A form that is a plural noun and a verb alike, of a verb whose most used senses all take a person as their
// subject ("votes", "plans", "rows", "bets"): a clock time does not do it, so after one it is a noun.
bool is_done_only_by_people(std::string_view lower);

// What a plural form names by its noun's most used sense: what happens or is thought, an event, an act or a
// process of the mind ("departures", "trainings", "reviews"); anything else, a person, a thing, a document or
// a group ("engineers", "laptops", "badges"); or no plural of the lists ("webinars", "repos").
enum class PluralKind { happening, thing, unlisted };
PluralKind plural_kind(std::string_view lower);

// A form of a verb one of whose senses plans the time of an event, puts one off, calls one off, attends one
// or skips one: "scheduled", "postpone", "cancel", "attends", "skipped".
bool is_scheduling_verb(std::string_view lower);

// A finite verb that follows its subject: an auxiliary or a modal ("are", "will"), or a past form of a
// verb ("failed", "went"). "two fifty tests failed" makes "tests" their noun.
bool is_finite_verb(std::string_view lower);

// Whether the word, after a form that is a plural noun and a verb alike, is the clause's verb and so makes
// that form its subject: a finite verb ("the figures are"), or a verb's plain form that is no adjective, noun
// or preposition more often ("the results look strong", "the films need new badges"; not "looks free", "makes
// sense", "sounds like").
bool is_verb_after_its_subject(std::string_view lower);

// A third-person form of a verb that links its subject to what describes it: "seems", "feels", "looks".
bool is_linking_verb(std::string_view lower);

// A verb's plain form, uninflected: "bed", "set", "go" (but not "went", "ticked").
bool is_verb(std::string_view lower);

// A noun of a person or of people, singular or plural: "guests", "users", "kids", "people".
bool is_person_noun(std::string_view lower);

// A verb that is more often an adjective or an adverb ("free", "long", "clear"): after a noun it describes the
// noun rather than says what the noun does.
bool is_modifier(std::string_view lower);

} // namespace dictel::itn::en::word_classes
