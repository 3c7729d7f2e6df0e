/*
 * Redirects AppLogger's output into vectors held by the object: the constructor swaps in two sinks
 * that append under one mutex, and the destructor puts the former sinks back. Readers take the
 * same mutex and return copies, so a test can look at the results while other threads still log.
 * The sinks capture a bare `this`, so nested captures must end in reverse order of their creation,
 * or the sinks of a destroyed one come back.
 */
#include "support/LogCapture.hpp"

#include <algorithm>

namespace sonvale::testing {

LogCapture::LogCapture() {
    AppLogger::Sinks sinks;
    sinks.systemLog = [this](AppLogger::Level level, const std::string& subsystem, const std::string& category,
                             std::string_view message) {
        std::lock_guard guard(mutex_);
        entries_.push_back({level, subsystem, category, std::string(message)});
        logged_.notify_all();
    };
    sinks.console = [this](std::string_view line) {
        std::lock_guard guard(mutex_);
        consoleLines_.emplace_back(line);
        return std::string();
    };
    previous_ = AppLogger::replaceSinks(std::move(sinks));
}

LogCapture::~LogCapture() { AppLogger::replaceSinks(std::move(previous_)); }

std::vector<LogCapture::Entry> LogCapture::entries() const {
    std::lock_guard guard(mutex_);
    return entries_;
}

std::vector<std::string> LogCapture::messages() const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> result;
    for (const auto& entry : entries_)
        result.push_back(entry.message);
    return result;
}

std::vector<std::string> LogCapture::consoleLines() const {
    std::lock_guard guard(mutex_);
    return consoleLines_;
}

bool LogCapture::contains(const std::string& message) const {
    const auto all = messages();
    return std::find(all.begin(), all.end(), message) != all.end();
}

bool LogCapture::containsFragment(const std::string& fragment) const {
    const auto all = messages();
    return std::any_of(all.begin(), all.end(),
                       [&](const std::string& m) { return m.find(fragment) != std::string::npos; });
}

bool LogCapture::waitFor(const std::string& message, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate is checked before the first wait, so messages logged before the call count
    // too. A `count` of 0 therefore returns true at once.
    return logged_.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
                   return entry.message == message;
               })) >= count;
    });
}

void LogCapture::clear() {
    std::lock_guard guard(mutex_);
    entries_.clear();
    consoleLines_.clear();
}

} // namespace sonvale::testing
