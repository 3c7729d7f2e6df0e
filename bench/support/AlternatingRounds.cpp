/*
 * Times two pieces of work in turn and summarises the rounds. timeOf measures one piece; run
 * collects pairs of timings through add, which keeps both lists the same length so that an index
 * names one round. The accessors hand perRound a small function of one round's two timings, and
 * Spread::of reduces the results to a minimum and a median for report.
 */
#include "support/AlternatingRounds.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>

namespace sonvale::bench {

double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Timing timeOf(const std::function<void()> &work) {
    // CPU time is read outside the two wall readings, so the cost of getrusage stays out of the
    // wall time.
    const double cpuBefore = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    work();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {wall, processCpuSeconds() - cpuBefore};
}

Spread Spread::of(std::vector<double> values) {
    // front() needs at least one value; no rounds give a spread of zeros.
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    // The sorted values 1, 2, 3, 4 give the minimum 1 and, at index 2, the median 3.
    return {values.front(), values[values.size() / 2]};
}

AlternatingRounds AlternatingRounds::run(int rounds, const std::function<Timing()> &ours,
                                         const std::function<Timing()> &anchor) {
    AlternatingRounds result;
    for (int round = 0; round < rounds; ++round) {
        // Kept in a variable because C++ leaves the order of evaluating a call's arguments open;
        // this way ours runs before the anchor.
        const Timing one = ours();
        result.add(one, anchor());
    }
    return result;
}

void AlternatingRounds::add(Timing ours, Timing anchor) {
    ours_.push_back(ours);
    anchors_.push_back(anchor);
}

Spread AlternatingRounds::perRound(const std::function<double(const Timing &, const Timing &)> &value) const {
    std::vector<double> values;
    for (std::size_t round = 0; round < ours_.size(); ++round)
        values.push_back(value(ours_[round], anchors_[round]));
    return Spread::of(std::move(values));
}

Spread AlternatingRounds::oursWall() const {
    return perRound([](const Timing &ours, const Timing &) { return ours.wall; });
}

Spread AlternatingRounds::anchorWall() const {
    return perRound([](const Timing &, const Timing &anchor) { return anchor.wall; });
}

Spread AlternatingRounds::oursCpu() const {
    return perRound([](const Timing &ours, const Timing &) { return ours.cpu; });
}

Spread AlternatingRounds::anchorCpu() const {
    return perRound([](const Timing &, const Timing &anchor) { return anchor.cpu; });
}

// Wall times of 2 and 1 in one round and 6 and 2 in the next give ratios 2 and 3: minimum 2,
// median 3.
Spread AlternatingRounds::timeRatio() const {
    return perRound([](const Timing &ours, const Timing &anchor) { return ours.wall / anchor.wall; });
}

Spread AlternatingRounds::speedRatio() const {
    return perRound([](const Timing &ours, const Timing &anchor) { return anchor.wall / ours.wall; });
}

Spread AlternatingRounds::cpuRatio() const {
    return perRound([](const Timing &ours, const Timing &anchor) { return ours.cpu / anchor.cpu; });
}

void AlternatingRounds::report(benchmark::State &state, const std::string &name, const Spread &spread) {
    state.counters[name + "_min"] = spread.minimum;
    state.counters[name + "_median"] = spread.median;
}

} // namespace sonvale::bench
