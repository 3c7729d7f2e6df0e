/*
 * Swaps the logger's sinks for one that files matching warnings in a thread-local list, and puts
 * the previous sinks back on destruction.
 */
#include "ThreadWarnings.hpp"

#include <utility>

namespace sonvale::testing {

namespace {

// Outlives any ThreadWarnings object, so a thread that is used again still holds earlier warnings
// until it calls clear().
thread_local std::vector<std::string> tWarnings;

} // namespace

ThreadWarnings::ThreadWarnings(std::string category)
    : previous_(
          AppLogger::replaceSinks({[category = std::move(category)](AppLogger::Level level, const std::string &,
                                                                    const std::string &from, std::string_view message) {
                                       // Lands in the list of whichever thread runs the sink, so
                                       // no lock is needed.
                                       if (level == AppLogger::Level::warning && from == category)
                                           tWarnings.emplace_back(message);
                                   },
                                   [](std::string_view) { return std::string(); }, nullptr})) {}

ThreadWarnings::~ThreadWarnings() {
    AppLogger::replaceSinks(previous_);
}

const std::vector<std::string> &ThreadWarnings::ofThisThread() {
    return tWarnings;
}

void ThreadWarnings::clear() {
    tWarnings.clear();
}

} // namespace sonvale::testing
