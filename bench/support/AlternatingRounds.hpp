#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace sonvale::bench {

// Wall seconds of a piece of work, and the CPU seconds (user and system, every thread of the process)
// it took: on a loaded machine, wall times compare threads that got unequal shares of the cores, CPU
// seconds compare the work.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

// User and system seconds of all of the process's threads so far.
double processCpuSeconds();

// The wall and CPU seconds of `work` run once in this process.
Timing timeOf(const std::function<void()> &work);

// The smallest and the middle of a set of values (the upper middle of an even count).
struct Spread {
    double minimum = 0;
    double median = 0;
    static Spread of(std::vector<double> values);
};

// Our side and its anchor timed in alternating rounds (ours, anchor, ours, anchor, …), so that a busy
// moment of the machine falls on both alike; every ratio is formed within one round, then summarised
// over the rounds.
class AlternatingRounds {
public:
    // Runs `rounds` rounds of `ours` then `anchor`, each returning its own timing.
    static AlternatingRounds run(int rounds, const std::function<Timing()> &ours,
                                 const std::function<Timing()> &anchor);

    void add(Timing ours, Timing anchor);

    const std::vector<Timing> &ours() const { return ours_; }
    const std::vector<Timing> &anchors() const { return anchors_; }
    Spread oursWall() const;
    Spread anchorWall() const;
    Spread oursCpu() const;
    Spread anchorCpu() const;
    // Our wall time over the anchor's, per round (below 1: we are faster).
    Spread timeRatio() const;
    // The anchor's wall time over ours, per round (above 1: we are faster).
    Spread speedRatio() const;
    // Our CPU seconds over the anchor's, per round.
    Spread cpuRatio() const;

    // Sets the counters `<name>_min` and `<name>_median`.
    static void report(benchmark::State &state, const std::string &name, const Spread &spread);

private:
    Spread perRound(const std::function<double(const Timing &ours, const Timing &anchor)> &value) const;
    std::vector<Timing> ours_, anchors_;
};

} // namespace sonvale::bench
