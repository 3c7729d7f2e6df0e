#pragma once

#include "platform/core/Channel.hpp"

#include <exception>
#include <memory>
#include <mutex>

namespace sonvale {

// Turns the progress reports of one long operation into a stream of fractions between 0 and 1. A
// session's stream starts with 0.0, carries every clamped report in order and ends either with 1.0
// and a normal close or with a failure; the next session gets a fresh stream. Operations run one at
// a time; consumers read the stream from any thread.
class ProgressEmitter {
public:
    using Stream = std::shared_ptr<platform::Channel<double>>;

    ProgressEmitter() = default;
    ProgressEmitter(const ProgressEmitter &) = delete;
    ProgressEmitter &operator=(const ProgressEmitter &) = delete;

    // The current session's stream, starting a session when none is active.
    Stream ensureSession();
    // Sends the fraction clamped to 0...1 while a session is active; otherwise does nothing.
    void report(double progress);
    // Sends 1.0 and ends the active session's stream; does nothing without a session.
    void finishSession();
    // Ends the current stream with the failure (no final 1.0) and returns to idle.
    void failSession(std::exception_ptr error);

    bool isActive() const;

private:
    mutable std::mutex mutex_;
    // The stream doubles as its own producing end.
    Stream stream_;
    bool isActive_ = false;
};

} // namespace sonvale
