#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

// English words for sweeps over open word classes, read from Debian's wordnet-base lists
// (/usr/share/wordnet), most used first, so that a sweep never rests on words picked by hand.
namespace dictel::itn::testing {

// The plurals of the `count` most used one-word nouns (irregular ones as the lists give them:
// "children", "men"), nouns ending in "s" left out.
std::vector<std::string> frequent_plural_nouns(std::size_t count);

// The third-person forms of the `count` most used one-word verbs that are no plural of a noun
// ("seems", "says", "agrees").
std::vector<std::string> frequent_verb_only_forms(std::size_t count);

// A verb with its particle ("wrap up"), whether one of its senses is a kind of increase or decrease ("go
// up", "drop off"), or its most used sense, with up or down, is that of such a verb said only of what changes
// ("come down", as "go down"), and whether such a sense takes an object ("bump up", "bring down").
struct ParticleVerb {
    std::string head, particle;
    bool change = false;
    bool changes_an_object = false;
};

// Every one-word verb with one of the `particles` that the lists hold, in the lists' order.
std::vector<ParticleVerb> particle_verbs(const std::vector<std::string> &particles);

// The nouns whose most used sense is a day of a calendar, daylight or a time of the clock, or a part of a
// day or a week ("monday", "weekday", "morning", "weekend", "noon"), singular and plural; short
// abbreviations and words that are also adjectives or adverbs left out.
std::vector<std::string> day_nouns();

// The nouns of what runs to a timetable, singular and plural ("flights", "trains", "shows", "classes",
// "sessions", "meetings", "appointments", "slots", "shifts"): a sense is a kind of travel, public transport,
// transportation, social event, social gathering or meeting, show, education, conference, working time or
// time slot, but no contest, movie nor broadcast, and has a tenth of the noun's tagged uses (or is one of its
// three most used where it has fewer than ten); nouns tagged more often as adjectives ("local") left out.
std::vector<std::string> timetable_nouns();

// The plurals of the nouns of three letters or more, each with whether it names what happens: whether the
// most used sense of each noun it is the plural of is a kind of event or of display (an act, a happening, a
// showing: "departures", "trainings", "screenings"), but no contest, movie nor broadcast, or a process of the
// mind filed with cognition ("reviews", "tests"), or is a timetable's noun tagged more often as an adjective
// ("locals", "socials").
std::map<std::string, bool> plurals_and_whether_they_happen();

// The third-person forms that are also plural nouns of the verbs none of whose three most used senses takes a
// thing as its subject ("votes", "plans", "rows"); verbs that are first nouns of time ("wed") left out.
std::set<std::string> forms_of_verbs_only_people_do();

// Third-person verb forms that are also the plural of a noun ("works", "plans", "votes"), from the
// `skip`-th most used verb on, `count` at most.
std::vector<std::string> noun_or_verb_forms(std::size_t skip, std::size_t count);

// The plurals of the `count` most used one-word nouns that are no verb form ("people", "users").
std::vector<std::string> frequent_noun_only_plurals(std::size_t count);

} // namespace dictel::itn::testing
