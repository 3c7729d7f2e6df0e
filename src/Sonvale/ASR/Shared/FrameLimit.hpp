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

} // namespace sonvale
