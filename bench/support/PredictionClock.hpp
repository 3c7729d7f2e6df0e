#pragma once

#include <chrono>
#include <mutex>

namespace sonvale::bench {

// Wall time during which at least one prediction of any of the models it clocks runs; the rest of a
// run's wall time is the engine's own work outside its models.
class PredictionClock {
public:
    void begin();
    void end();
    double busySeconds() const;
    void reset();

private:
    using Clock = std::chrono::steady_clock;
    mutable std::mutex mutex_;
    int running_ = 0;
    Clock::time_point since_;
    Clock::duration busy_{};
};

} // namespace sonvale::bench
