#include "Sonvale/Speaker/SpeakerTimestamp.hpp"

#include <cmath>

namespace sonvale {
namespace {

using Clock = std::chrono::system_clock;
using Seconds = std::chrono::duration<double>;

// 2001-01-01 00:00:00 UTC in seconds since the Unix epoch.
constexpr std::chrono::seconds referenceDateSinceEpoch{978'307'200};

} // namespace

double secondsSinceReferenceDate(SpeakerTimestamp timestamp) {
    // The difference is taken in the clock's integer ticks first, so the double keeps the sub-second digits;
    // near the ends of the clock's range, where the ticks would overflow, it is taken in doubles.
    const Clock::rep ticks = timestamp.time_since_epoch().count();
    const Clock::rep reference = Clock::duration(referenceDateSinceEpoch).count();
    Clock::rep difference = 0;
    if (__builtin_sub_overflow(ticks, reference, &difference))
        return Seconds(timestamp.time_since_epoch()).count() - Seconds(referenceDateSinceEpoch).count();
    return Seconds(Clock::duration(difference)).count();
}

std::optional<SpeakerTimestamp> timestampFromReferenceSeconds(double seconds) {
    if (!std::isfinite(seconds))
        return std::nullopt;
    // Converting a double that does not fit the tick count is undefined, so the range is checked in doubles.
    // The range keeps one reference offset clear of both ends: such a date fits the clock, and so does its
    // distance from the reference date when it is saved again.
    const Seconds margin = referenceDateSinceEpoch;
    const Seconds earliest = Seconds(Clock::duration::min()) + margin;
    const Seconds latest = Seconds(Clock::duration::max()) - margin;
    if (Seconds(seconds) <= earliest || Seconds(seconds) >= latest)
        return std::nullopt;
    return SpeakerTimestamp(std::chrono::round<Clock::duration>(Seconds(seconds) + margin));
}

} // namespace sonvale
