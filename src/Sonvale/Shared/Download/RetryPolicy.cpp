/*
 * Calls an attempt again and again until it succeeds or its failure is judged final, waiting
 * between tries. runAttempts catches whatever the attempt throws, takes off a RetryAfterHint if
 * there is one, and lets isRetryable judge the error beneath by its type, domain and code. The
 * wait is the longer of a doubling back-off and the capped server hint, and goes through one
 * process-wide sleeper slot with its own mutex. isCancellation stands apart from that loop and
 * searches a chain of underlying errors.
 */
#include "Sonvale/Shared/Download/RetryPolicy.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/net/URLError.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <set>

namespace sonvale {

namespace {

using platform::net::URLErrorCode;

constexpr int kUserCancelledCocoaCode = 3072;

// The predicate stays false, so a spurious wake-up does not end the wait: only the time running
// out or a stop request does. Nothing notifies the local condition variable; the stop token wakes
// it, and throwIfCancelled() turns the stop into an exception.
void sleepUnlessCancelled(std::chrono::nanoseconds duration, const platform::CancellationToken &cancellation) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, cancellation.stopToken(), duration, [] { return false; });
    cancellation.throwIfCancelled();
}

struct SleeperSlot {
    std::mutex mutex;
    RetryPolicy::Sleeper sleeper;
};

SleeperSlot &sleeperSlot() {
    static SleeperSlot slot;
    return slot;
}

void sleep(std::chrono::nanoseconds duration, const platform::CancellationToken &cancellation) {
    RetryPolicy::Sleeper sleeper;
    {
        // Copied under the lock but called after its release, so a long wait does not hold up
        // replaceSleeper() or other threads about to wait.
        std::lock_guard lock(sleeperSlot().mutex);
        sleeper = sleeperSlot().sleeper;
    }
    if (sleeper)
        sleeper(duration, cancellation);
    else
        sleepUnlessCancelled(duration, cancellation);
}

bool isRetryableURLCode(int code) {
    switch (static_cast<URLErrorCode>(code)) {
    case URLErrorCode::timedOut:
    case URLErrorCode::cannotFindHost:
    case URLErrorCode::cannotConnectToHost:
    case URLErrorCode::networkConnectionLost:
    case URLErrorCode::dnsLookupFailed:
    case URLErrorCode::resourceUnavailable:
    case URLErrorCode::notConnectedToInternet:
    case URLErrorCode::secureConnectionFailed:
        return true;
    // Codes not listed, the loader's own cancelled code among them, are final.
    default:
        return false;
    }
}

bool isServerFailure(const std::exception_ptr &underlying) {
    try {
        std::rethrow_exception(underlying);
    } catch (const platform::Error &error) {
        // 503 in the HTTP domain counts, 404 does not, and neither does a 5xx number from another
        // domain.
        return error.domain() == kHTTPErrorDomain && error.code() >= 500 && error.code() <= 599;
    } catch (...) {
        return false;
    }
}

bool isRetryableDownloadError(const DownloadError &error) {
    switch (error.errorCode()) {
    case DownloadErrorCode::rateLimited:
    case DownloadErrorCode::stalled:
    case DownloadErrorCode::invalidArtifact:
        return true;
    case DownloadErrorCode::downloadFailed:
        // The null check must come first: rethrowing a null exception_ptr is undefined behaviour.
        return error.underlying() && isServerFailure(error.underlying());
    default:
        return false;
    }
}

// The error under a retry hint, and the hint's wait (0 without one).
std::pair<std::exception_ptr, double> judged(const std::exception_ptr &thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const RetryPolicy::RetryAfterHint &hint) {
        return {hint.underlying(), hint.retryAfter()};
    } catch (...) {
        return {thrown, 0.0};
    }
}

// 1.5 becomes 1,500,000,000 ns; a negative wait becomes 0.
std::chrono::nanoseconds asNanoseconds(double seconds) {
    constexpr double limit = static_cast<double>(std::numeric_limits<std::chrono::nanoseconds::rep>::max()) / 1e9;
    return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(std::clamp(seconds, 0.0, limit) * 1e9));
}

} // namespace

RetryPolicy::RetryAfterHint::RetryAfterHint(std::exception_ptr underlying, double retryAfter)
    : platform::Error(kDomain, 1, platform::describe(underlying), underlying), retryAfter_(retryAfter) {}

RetryPolicy::Sleeper RetryPolicy::replaceSleeper(Sleeper sleeper) {
    std::lock_guard lock(sleeperSlot().mutex);
    return std::exchange(sleeperSlot().sleeper, std::move(sleeper));
}

// One attempt runs even when maxAttempts is 0 or less, as the limit is looked at only after a
// failure. The token is not checked before an attempt: the wait between two notices it, and the
// exception thrown there leaves the loop.
void RetryPolicy::runAttempts(const std::string &label, int maxAttempts, double minBackoff, const AppLogger &logger,
                              const std::function<void(int)> &attempt,
                              const platform::CancellationToken &cancellation) {
    for (int number = 1;; ++number) {
        std::exception_ptr thrown;
        try {
            attempt(number);
            return;
        } catch (...) {
            thrown = std::current_exception();
        }
        const auto [error, hint] = judged(thrown);
        if (number >= maxAttempts || !isRetryable(error))
            std::rethrow_exception(error);

        // With minBackoff 1 the waits are 1, 2, 4 s and so on. A hint of 10 after the first
        // failure makes that wait 10 s, and a hint of 120 counts as 30. The cap is on the hint
        // alone: minBackoff 10 gives 80 s after the fourth failure.
        const double backoff = minBackoff * std::pow(2.0, number - 1);
        const double serverHint = std::min(hint, kMaximumServerHint);
        const double delay = std::max(backoff, serverHint);
        logger.warning("Download attempt " + std::to_string(number) + " for " + label +
                       " failed: " + platform::describe(error) + ". Retrying in " + platform::formatFixed(delay, 1) +
                       "s" + (serverHint > backoff ? " (server Retry-After)" : "") + ".");
        sleep(asNanoseconds(delay), cancellation);
    }
}

bool RetryPolicy::isRetryable(const std::exception_ptr &error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const DownloadError &downloadError) {
        return isRetryableDownloadError(downloadError);
    } catch (const platform::Error &platformError) {
        return platformError.domain() == platform::net::kURLErrorDomain && isRetryableURLCode(platformError.code());
    } catch (...) {
        return false;
    }
}

bool RetryPolicy::isCancellation(const std::exception_ptr &error) {
    std::set<const platform::Error *> seen;
    std::exception_ptr current = error;
    while (current) {
        try {
            std::rethrow_exception(current);
        } catch (const platform::CancellationError &) {
            return true;
        } catch (const platform::Error &link) {
            // A chain that leads back to an error already visited would otherwise loop for ever.
            if (!seen.insert(&link).second)
                return false;
            if ((link.domain() == platform::net::kURLErrorDomain &&
                 link.code() == static_cast<int>(URLErrorCode::cancelled)) ||
                (link.domain() == platform::kCocoaErrorDomain && link.code() == kUserCancelledCocoaCode))
                return true;
            current = link.underlying();
        } catch (...) {
            return false;
        }
    }
    return false;
}

} // namespace sonvale
