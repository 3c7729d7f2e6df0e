#pragma once

#include <chrono>
#include <string>

namespace sonvale::platform::capture {

// Whether the sound server (PulseAudio, or PipeWire through its PulseAudio service) accepts a client
// connection from this process within `timeout`. A server is never started for the question.
bool soundServerAcceptsConnections(const std::string &clientName,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(3));

} // namespace sonvale::platform::capture
