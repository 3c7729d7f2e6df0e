#pragma once

#include <cstddef>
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

} // namespace dictel::itn::testing
