/*
 * Runs the calls on their own threads while the calling thread interrupts in a loop. One mutex
 * guards the two counters and the list of faults, and a condition variable wakes the loop after
 * each call. The list is returned once the threads are joined.
 */
#include "support/InterruptionRace.hpp"

#include "support/Patience.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace sonvale::testing {

std::vector<std::string> raceAgainstInterruptions(const std::function<void()> &interrupt, int callers, int rounds,
                                                  const std::function<std::string(int round)> &call) {
    std::mutex mutex;
    std::condition_variable ended;
    int calls = 0;
    int callersDone = 0;
    std::vector<std::string> faults;
    std::vector<std::thread> threads;
    for (int caller = 0; caller < callers; ++caller)
        threads.emplace_back([&] {
            for (int round = 0; round < rounds; ++round) {
                std::string fault;
                try {
                    fault = call(round);
                } catch (const std::exception &error) {
                    fault = error.what();
                }
                std::lock_guard lock(mutex);
                ++calls;
                if (!fault.empty())
                    faults.push_back(std::move(fault));
                ended.notify_all();
            }
            std::lock_guard lock(mutex);
            ++callersDone;
            ended.notify_all();
        });
    std::unique_lock lock(mutex);
    while (callersDone < callers) {
        // Read before the lock is released, so a call that ends during interrupt() already
        // satisfies the wait below and no wake-up is lost. When no call ends within kPatience, the
        // loop interrupts again anyway.
        const int seen = calls;
        lock.unlock();
        interrupt();
        lock.lock();
        // Paced by the calls, so that some of them run whole between two interruptions.
        ended.wait_for(lock, kPatience, [&] { return calls != seen || callersDone == callers; });
    }
    lock.unlock();
    for (std::thread &thread : threads)
        thread.join();
    return faults;
}

} // namespace sonvale::testing
