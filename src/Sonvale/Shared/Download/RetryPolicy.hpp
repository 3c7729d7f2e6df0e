#pragma once

#include "platform/core/CancellationToken.hpp"
#include "platform/core/Error.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace sonvale {

class AppLogger;

// Decides whether a failed network step is tried again and how long to wait first (exponential
// back-off, or the server's hint when it asks for longer, capped at 30 s), and tells transient
// failures and cancellations from real faults.
class RetryPolicy {
public:
    RetryPolicy() = delete;

    // A server's back-off request around the failure that actually happened. It only travels from an
    // attempt to withRetry and never reaches withRetry's caller.
    class RetryAfterHint : public platform::Error {
    public:
        static constexpr const char *kDomain = "Sonvale.RetryPolicy.RetryAfterHint";
        RetryAfterHint(std::exception_ptr underlying, double retryAfter);
        double retryAfter() const noexcept { return retryAfter_; }

    private:
        double retryAfter_;
    };

    // Waits between attempts; throws platform::CancellationError when the token is cancelled first.
    using Sleeper = std::function<void(std::chrono::nanoseconds, const platform::CancellationToken &)>;

    static constexpr double kMaximumServerHint = 30.0;

    // Runs `operation(attempt)` (attempts counted from 1) until it succeeds, fails for good, or
    // `maxAttempts` attempts have failed; then returns its result or throws the last failure.
    template <typename Operation>
    static auto withRetry(const std::string &label, int maxAttempts, double minBackoff, const AppLogger &logger,
                          Operation &&operation, const platform::CancellationToken &cancellation = {})
        -> std::invoke_result_t<Operation &, int> {
        using Result = std::invoke_result_t<Operation &, int>;
        if constexpr (std::is_void_v<Result>) {
            runAttempts(label, maxAttempts, minBackoff, logger, operation, cancellation);
        } else {
            std::optional<Result> result;
            runAttempts(
                label, maxAttempts, minBackoff, logger, [&](int attempt) { result.emplace(operation(attempt)); },
                cancellation);
            return std::move(*result);
        }
    }

    // Transient failures: the URL-loading codes of a lost or unreachable network, rate limits, stalls,
    // refused artifacts and HTTP 5xx answers.
    static bool isRetryable(const std::exception_ptr &error);
    // True for a cancellation, also when it is the underlying failure of another error at any depth.
    static bool isCancellation(const std::exception_ptr &error);

    // Swaps the process-wide sleeper and returns the previous one; an empty sleeper restores real
    // waiting. Meant for tests, which thus never really wait.
    static Sleeper replaceSleeper(Sleeper sleeper);

private:
    static void runAttempts(const std::string &label, int maxAttempts, double minBackoff, const AppLogger &logger,
                            const std::function<void(int)> &attempt, const platform::CancellationToken &cancellation);
};

} // namespace sonvale
