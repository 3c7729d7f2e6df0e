#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sonvale {

// The message of a one-pass engine refusing audio longer than its models take: "<engine> input is too
// long: <frames> feature frames exceed the limit of <limit> (about <s> s of 16 kHz audio); transcribe
// it in pieces". The seconds are those of the given samples scaled to the limit.
std::string frameLimitMessage(std::string_view engine, std::int64_t frames, std::int64_t limit,
                              std::size_t sampleCount);

// The same for audio that holds more tokens than the decoder takes at once: "<engine> input is too long:
// <tokens> tokens exceed the limit of <limit> (about <s> s of this speech); transcribe it in pieces".
std::string tokenLimitMessage(std::string_view engine, std::int64_t tokens, std::int64_t limit,
                              std::size_t sampleCount);

} // namespace sonvale
