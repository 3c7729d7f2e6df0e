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

} // namespace dictel::itn::en::word_classes
