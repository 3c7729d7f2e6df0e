#pragma once

#include <nlohmann/json_fwd.hpp>

#include <mutex>
#include <optional>
#include <string>

namespace ombrel {

// Writes events as one compact JSON object per line to a file descriptor. Lines from any number of
// threads reach the descriptor whole and never interleaved.
class EventWriter {
public:
    explicit EventWriter(int fd) : fd_(fd) {}
    EventWriter(const EventWriter &) = delete;
    EventWriter &operator=(const EventWriter &) = delete;

    // The writer of the process's standard output. It is never destroyed, so threads that still
    // emit while the process exits never meet a dead lock.
    static EventWriter &standardOutput();

    // The event's line including its line feed, or none when the event cannot be encoded (a number
    // that is not finite). Text that is not valid UTF-8 is written with each bad byte replaced by
    // U+FFFD. Every "/" in text is written as "\/".
    static std::optional<std::string> encode(const nlohmann::json &event);

    // Encodes and writes one event; an event that cannot be encoded is dropped. Never throws.
    void emit(const nlohmann::json &event) noexcept;

private:
    void writeLine(const std::string &line) noexcept;

    int fd_;
    // Held for exactly one line's write, so that no two lines mix.
    std::mutex outLock_;
};

// Writes one event to standard output.
void emit(const nlohmann::json &event) noexcept;

} // namespace ombrel
