#pragma once

#include <chrono>
#include <optional>

namespace sonvale {

// The dates of speaker records. Stored files carry them as seconds since 2001-01-01 00:00:00 UTC, the
// form the original stored speaker files use, so those files keep loading.
using SpeakerTimestamp = std::chrono::system_clock::time_point;

double secondsSinceReferenceDate(SpeakerTimestamp timestamp);
// None for a value that is not finite or lies outside the clock's range.
std::optional<SpeakerTimestamp> timestampFromReferenceSeconds(double seconds);

} // namespace sonvale
