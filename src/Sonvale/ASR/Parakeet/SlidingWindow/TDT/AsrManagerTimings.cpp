// Token timings and the confidence of a result.
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include "Sonvale/Shared/ASRConstants.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <string_view>

namespace sonvale {

namespace {

// Frame indexes become seconds through this factor, so frame 25 lies at 2.0 s.
constexpr double kFrameSeconds = 0.08;
// Used when the environment variable is unset or isn't a valid number.
constexpr std::int64_t kDefaultEmissionDelay = 1;

// An optional sign and decimal digits that fit 64 bits; anything else (empty, trailing text, out of
// range) gives the default.
std::int64_t emissionDelayFrames() {
    // Read again for each createTokenTimings call that gets this far, so a changed environment
    // takes effect with the next result.
    const char *raw = std::getenv("TDT_EMISSION_DELAY_FRAMES");
    if (raw == nullptr)
        return kDefaultEmissionDelay;
    std::string_view text(raw);
    const bool plus = !text.empty() && text.front() == '+';
    if (plus)
        text.remove_prefix(1); // from_chars reads a minus sign only
    const std::size_t digitsFrom = !plus && !text.empty() && text.front() == '-' ? 1 : 0;
    // A lone sign or an empty value has no digits and is turned away here. So is "+-3", because a
    // minus after the stripped plus counts as a non-digit.
    if (text.size() == digitsFrom || !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(digitsFrom), text.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; }))
        return kDefaultEmissionDelay;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // After the digit check the remaining failure is range: a value of twenty nines doesn't fit 64
    // bits and gives the default.
    if (error != std::errc() || end != text.data() + text.size())
        return kDefaultEmissionDelay;
    return value;
}

// max(frame − delay, 0) in frames, saturating instead of overflowing.
std::int64_t delayedFrame(std::int64_t frame, std::int64_t delay) {
    std::int64_t shifted = 0;
    // A difference can only leave the range downwards for a positive delay and upwards for a
    // negative one, so the sign of the delay picks the limit. In the plain case frame 3 with delay
    // 5 gives -2, which becomes 0.
    if (__builtin_sub_overflow(frame, delay, &shifted))
        shifted = delay > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return std::max<std::int64_t>(shifted, 0);
}

struct TimedRecord {
    int tokenId;
    int frame;
    float confidence;
    int duration;
};

} // namespace

// The three parallel lists must have the same length, otherwise the result is empty. Durations are
// optional, and the timings come back ordered by frame, not by position in tokenIds.
std::vector<TokenTiming> AsrManager::createTokenTimings(const std::vector<int> &tokenIds,
                                                        const std::vector<int> &timestamps,
                                                        const std::vector<float> &confidences,
                                                        const std::vector<int> &tokenDurations) const {
    const std::size_t n = tokenIds.size();
    if (n == 0 || timestamps.size() != n || confidences.size() != n)
        return {};
    const bool hasDurations = !tokenDurations.empty();
    // A shorter duration list cuts the result: five tokens with three durations give three
    // timings. Surplus durations are ignored.
    const std::size_t count = hasDurations ? std::min(n, tokenDurations.size()) : n;
    std::vector<TimedRecord> records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        records.push_back({tokenIds[i], timestamps[i], confidences[i], hasDurations ? tokenDurations[i] : 0});
    // The end of a token may be taken from the start of the next one, so the order has to be by
    // frame. A stable sort keeps tokens of the same frame in the order they were given.
    std::stable_sort(records.begin(), records.end(),
                     [](const TimedRecord &a, const TimedRecord &b) { return a.frame < b.frame; });

    const std::int64_t delay = emissionDelayFrames();
    std::lock_guard lock(mutex_);
    std::vector<TokenTiming> timings;
    timings.reserve(count);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const TimedRecord &record = records[i];
        const double start = static_cast<double>(delayedFrame(record.frame, delay)) * kFrameSeconds;
        double end;
        // With delay 1, a token at frame 10 starts at 9 * 0.08 = 0.72 s. A duration of 3 ends it
        // at 0.96 s; without one, a next token at frame 12 ends it at 0.88 s. The last token gets
        // one frame, and no token gets less.
        if (hasDurations && record.duration > 0)
            end = start + std::max(record.duration * kFrameSeconds, kFrameSeconds);
        else if (i + 1 < records.size())
            end = std::max(static_cast<double>(delayedFrame(records[i + 1].frame, delay)) * kFrameSeconds,
                           start + kFrameSeconds);
        else
            end = start + kFrameSeconds;
        end = std::max(end, start + 0.001);
        const auto piece = vocabulary_.find(record.tokenId);
        timings.push_back(
            {spacingWordMarks(piece != vocabulary_.end() ? piece->second : "token_" + std::to_string(record.tokenId)),
             record.tokenId, start, end, record.confidence});
    }
    return timings;
}

float AsrManager::calculateConfidence(int tokenCount, bool isEmpty, const std::vector<float> &tokenConfidences) const {
    if (isEmpty)
        return 0.1F;
    // The count is raised to 0 before the cast so that a negative one doesn't turn into a huge
    // unsigned size.
    if (tokenConfidences.empty() || tokenConfidences.size() != static_cast<std::size_t>(std::max(tokenCount, 0)) ||
        tokenCount < 0) {
        logger_.warning("Expected token confidences but got none - this should not happen");
        return 0.5F;
    }
    const float mean = std::accumulate(tokenConfidences.begin(), tokenConfidences.end(), 0.0F) /
                       static_cast<float>(tokenConfidences.size());
    // fmin returns its other argument for a NaN, so a NaN mean comes out as 1.0 rather than
    // spreading into the result. The lower bound equals the value given for empty text.
    return std::max(std::fmin(mean, 1.0F), 0.1F);
}

} // namespace sonvale
