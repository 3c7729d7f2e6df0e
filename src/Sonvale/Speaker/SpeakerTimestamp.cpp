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
    // The difference is taken in the clock's integer ticks first, so the double keeps the sub-second digits.
    return Seconds(timestamp.time_since_epoch() - referenceDateSinceEpoch).count();
}

std::optional<SpeakerTimestamp> timestampFromReferenceSeconds(double seconds) {
    if (!std::isfinite(seconds))
        return std::nullopt;
    // Converting a double that does not fit the tick count is undefined, so the range is checked in doubles.
    const Seconds sinceEpoch = Seconds(seconds) + Seconds(referenceDateSinceEpoch);
    const Seconds earliest = Clock::duration::min();
    const Seconds latest = Clock::duration::max();
    if (sinceEpoch <= earliest || sinceEpoch >= latest)
        return std::nullopt;
    return SpeakerTimestamp(std::chrono::round<Clock::duration>(sinceEpoch));
}

} // namespace sonvale
