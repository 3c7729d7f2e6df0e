#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sonvale::testing {

// Races calls against an interruption without sleeping: `callers` threads each make `rounds` calls of
// `call` (given the round), while the calling thread runs `interrupt` at once and again each time a
// call has ended, until every call has ended. `call` returns "" when its outcome is right and otherwise
// what was wrong (an exception it lets out counts as its message); the wrong outcomes come back in
// the order they were seen.
std::vector<std::string> raceAgainstInterruptions(const std::function<void()> &interrupt, int callers, int rounds,
                                                  const std::function<std::string(int round)> &call);

} // namespace sonvale::testing
