/*
 * Checks the retry loop and the two classifiers behind it: which errors are worth another attempt
 * and which count as cancellation. Most loop tests feed it a scripted list of failures and replace
 * real sleeping with a recorder, so delays are compared as exact numbers and no time passes. One
 * test leaves the recorder out to measure real waits and to cancel one midway. The classifiers are
 * covered by tables that pair an error with the expected verdict.
 */
#include "Sonvale/Shared/Download/RetryPolicy.hpp"
#include "Sonvale/Download/DownloadTestSupport.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "platform/net/URLError.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace sonvale {
namespace {

using platform::net::URLError;
using platform::net::URLErrorCode;
using testing::LogCapture;
using testing::VirtualSleeper;

// The logger is built once and handed out by reference, so it outlives the calls that use it. Its
// category is checked in the logging test.
const AppLogger &downloadLogger() {
    static const AppLogger logger("DownloadUtils");
    return logger;
}

// The standard failure of these tests: it is retryable, so the loop goes on until the attempts run
// out.
std::exception_ptr rateLimit() {
    return std::make_exception_ptr(DownloadError::rateLimited(503, "busy"));
}

// Wraps the rate limit in a server hint, the form in which a Retry-After value reaches the loop.
std::exception_ptr hinted(double seconds) {
    return std::make_exception_ptr(RetryPolicy::RetryAfterHint(rateLimit(), seconds));
}

// Runs withRetry over an operation that throws `failures` in turn and succeeds afterwards; returns
// the number of attempts made and rethrows what withRetry threw.
int attemptsOf(std::vector<std::exception_ptr> failures, int maxAttempts, double minBackoff = 1.0) {
    int attempts = 0;
    // Attempts are counted from 1, so attempt n throws element n - 1. With two failures, attempts
    // 1 and 2 throw and attempt 3 returns.
    RetryPolicy::withRetry("model.bin", maxAttempts, minBackoff, downloadLogger(), [&](int attempt) {
        EXPECT_EQ(attempt, attempts + 1);
        ++attempts;
        if (static_cast<std::size_t>(attempt) <= failures.size())
            std::rethrow_exception(failures[static_cast<std::size_t>(attempt) - 1]);
    });
    return attempts;
}

// Two lost connections are followed by a result, which the loop must pass through unchanged. The
// waits fall between attempts: 1 second after the first and 2 after the second, with none after
// the success.
TEST(RetryPolicy, ReturnsTheFirstSuccessfulResult) {
    VirtualSleeper sleeper;
    int calls = 0;
    const auto value = RetryPolicy::withRetry("x", 4, 1.0, downloadLogger(), [&](int attempt) {
        ++calls;
        if (attempt < 3)
            throw URLError(URLErrorCode::networkConnectionLost);
        return std::string("body");
    });
    EXPECT_EQ(value, "body");
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(sleeper.waits(), (std::vector<double>{1.0, 2.0}));
}

// The delay after attempt n is the minimum backoff doubled n - 1 times, or the server's hint if
// that is longer, with the hint capped at 30 seconds.
TEST(RetryPolicy, WaitsDoubleAndHonourCappedServerHints) {
    struct Case {
        const char *name;
        std::vector<std::exception_ptr> failures;
        int maxAttempts;
        double minBackoff;
        std::vector<double> waits;
    };
    // Four failures in four attempts give three waits, as nothing follows the last attempt. A hint
    // of 10 beats the first delay of 1, and a hint of 90 is cut to 30. On attempt 2 a hint of 0.5
    // loses against the regular 2.
    const Case cases[] = {
        {"exponential", {rateLimit(), rateLimit(), rateLimit(), rateLimit()}, 4, 1.0, {1.0, 2.0, 4.0}},
        {"server hint longer", {hinted(10)}, 4, 1.0, {10.0}},
        {"hint capped", {hinted(90)}, 4, 1.0, {30.0}},
        {"short hint on attempt 2", {rateLimit(), hinted(0.5)}, 4, 1.0, {1.0, 2.0}},
    };
    for (const auto &c : cases) {
        VirtualSleeper sleeper;
        // The first case uses up its attempts and ends in the last failure; the others succeed.
        // Only the waits matter here, so the error is dropped.
        try {
            attemptsOf(c.failures, c.maxAttempts, c.minBackoff);
        } catch (const DownloadError &) {
        }
        EXPECT_EQ(sleeper.waits(), c.waits) << c.name;
    }
}

TEST(RetryPolicy, LogsEachRetryAndMarksServerHints) {
    VirtualSleeper sleeper;
    LogCapture log;
    // Three failures and a limit of four: the last attempt succeeds, so each failure is followed
    // by one retry and one log line.
    EXPECT_EQ(attemptsOf({hinted(10), rateLimit(), hinted(0.5)}, 4), 4);
    const auto lines = log.messages();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Download attempt 1 for model.bin failed: Hugging Face rate limit encountered: busy. "
                        "Retrying in 10.0s (server Retry-After).");
    // The long hint before it does not feed the doubling: the second wait is 2 seconds, not 20.
    EXPECT_EQ(lines[1], "Download attempt 2 for model.bin failed: Hugging Face rate limit encountered: busy. "
                        "Retrying in 2.0s.");
    // This failure carried a hint of 0.5 seconds, but the regular 4 won, so the line does not
    // mention the server. The mark tells which value was used, not whether a hint came.
    EXPECT_EQ(lines[2], "Download attempt 3 for model.bin failed: Hugging Face rate limit encountered: busy. "
                        "Retrying in 4.0s.");
    EXPECT_EQ(log.entries()[0].level, AppLogger::Level::warning);
    EXPECT_EQ(log.entries()[0].category, "DownloadUtils");
}

// The hint wrapper is internal to the loop. Callers catch DownloadError, so the final failure has
// to reach them as the rate limit itself.
TEST(RetryPolicy, ThrowsTheLastFailureUnwrappedFromItsHint) {
    VirtualSleeper sleeper;
    try {
        attemptsOf({hinted(1), hinted(1)}, 2);
        FAIL() << "expected a failure";
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.errorCode(), DownloadErrorCode::rateLimited);
    }
}

// Three ways to end after one attempt: no attempts left although the failure is retryable, a
// failure that is not retryable, and a cancellation. None of them may wait or announce a retry
// that will not happen.
TEST(RetryPolicy, GivesUpAtOnceWithoutWaitOrLog) {
    struct Case {
        const char *name;
        std::exception_ptr failure;
        int maxAttempts;
    };
    const Case cases[] = {
        {"single attempt", rateLimit(), 1},
        {"not retryable", std::make_exception_ptr(DownloadError::downloadFailed("f", httpStatusError(404))), 4},
        {"cancelled", std::make_exception_ptr(URLError(URLErrorCode::cancelled)), 4},
    };
    for (const auto &c : cases) {
        VirtualSleeper sleeper;
        LogCapture log;
        int attempts = 0;
        EXPECT_ANY_THROW(RetryPolicy::withRetry("f", c.maxAttempts, 1.0, downloadLogger(), [&](int) {
            ++attempts;
            std::rethrow_exception(c.failure);
        })) << c.name;
        EXPECT_EQ(attempts, 1) << c.name;
        EXPECT_TRUE(sleeper.waits().empty()) << c.name;
        EXPECT_TRUE(log.messages().empty()) << c.name;
    }
}

// Has no VirtualSleeper, so the loop really sleeps.
TEST(RetryPolicy, RealWaitsLastTheirDelayUnlessCancelled) {
    auto timingOut = [](int) { throw URLError(URLErrorCode::timedOut); };
    const auto started = std::chrono::steady_clock::now();
    // Two attempts mean one wait of 0.05 seconds, the 50 milliseconds expected as the lower bound.
    EXPECT_THROW(RetryPolicy::withRetry("f", 2, 0.05, downloadLogger(), timingOut), URLError);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));

    platform::CancellationSource source;
    // Declared after the source it uses, so it is joined before the source is destroyed.
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        source.cancel();
    });
    const auto waiting = std::chrono::steady_clock::now();
    // The first wait would last 60 seconds; the cancellation after about 100 milliseconds must
    // break it off. The caller then gets a cancellation error, not the time-out that led to the
    // wait.
    EXPECT_THROW(RetryPolicy::withRetry("f", 4, 60.0, downloadLogger(), timingOut, source.token()),
                 platform::CancellationError);
    // The bound is generous for slow machines yet far below the 60 seconds of an uninterrupted
    // wait.
    EXPECT_LT(std::chrono::steady_clock::now() - waiting, std::chrono::seconds(10));
}

TEST(RetryPolicy, ClassifiesTransientFailures) {
    struct Case {
        const char *name;
        std::exception_ptr error;
        bool retryable;
    };
    auto url = [](URLErrorCode code) { return std::make_exception_ptr(URLError(code)); };
    // Puts an HTTP status underneath a download failure, where the classifier has to look for it.
    auto failed = [](int status) {
        return std::make_exception_ptr(DownloadError::downloadFailed("f", httpStatusError(status)));
    };
    // Network trouble, rate limits, stalls, broken artifacts and server errors may pass with time;
    // a bad address, an untrusted certificate or a 404 will not. Status 600 marks the upper end of
    // the server error range. A time-out counts when it stands alone but not inside a download
    // failure, where an HTTP status is expected. The last row shows that a numeric code from
    // another error domain does not count.
    const Case cases[] = {
        {"timed out", url(URLErrorCode::timedOut), true},
        {"cannot find host", url(URLErrorCode::cannotFindHost), true},
        {"cannot connect", url(URLErrorCode::cannotConnectToHost), true},
        {"connection lost", url(URLErrorCode::networkConnectionLost), true},
        {"dns", url(URLErrorCode::dnsLookupFailed), true},
        {"resource unavailable", url(URLErrorCode::resourceUnavailable), true},
        {"offline", url(URLErrorCode::notConnectedToInternet), true},
        {"tls", url(URLErrorCode::secureConnectionFailed), true},
        {"cancelled", url(URLErrorCode::cancelled), false},
        {"bad url", url(URLErrorCode::badURL), false},
        {"untrusted certificate", url(URLErrorCode::serverCertificateUntrusted), false},
        {"rate limited", rateLimit(), true},
        {"stalled", std::make_exception_ptr(DownloadError::stalled("f", 120)), true},
        {"invalid artifact", std::make_exception_ptr(DownloadError::invalidArtifact("f", "empty file")), true},
        {"HTTP 502", failed(502), true},
        {"HTTP 503", failed(503), true},
        {"HTTP 404", failed(404), false},
        {"HTTP 600", failed(600), false},
        {"failure without HTTP status",
         std::make_exception_ptr(DownloadError::downloadFailed("f", url(URLErrorCode::timedOut))), false},
        {"model not found", std::make_exception_ptr(DownloadError::modelNotFound("f")), false},
        {"html", std::make_exception_ptr(DownloadError::htmlErrorResponse("f", "<")), false},
        {"network disabled", std::make_exception_ptr(DownloadError::networkDisabled("op")), false},
        {"model missing", std::make_exception_ptr(DownloadError::modelMissing("r", {})), false},
        {"invalid response", std::make_exception_ptr(DownloadError::invalidResponse()), false},
        {"other", std::make_exception_ptr(std::runtime_error("x")), false},
        {"other platform error", std::make_exception_ptr(platform::Error("Elsewhere", -1001, "x")), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RetryPolicy::isRetryable(c.error), c.retryable) << c.name;
}

TEST(RetryPolicy, FindsCancellationsDownTheUnderlyingChain) {
    // Nests an error as the underlying cause of an unrelated one; applied twice, it puts the real
    // cause two levels down.
    auto wrapped = [](std::exception_ptr inner) {
        return std::make_exception_ptr(platform::Error("Outer", 1, "outer", std::move(inner)));
    };
    struct Case {
        const char *name;
        std::exception_ptr error;
        bool cancellation;
    };
    // An error is recognised by domain and code together, so -999 from another domain is no
    // cancellation. Wrapping alone does not make one either, as the time-out shows. A null pointer
    // and an exception from outside the platform's error types must give false rather than fail.
    const Case cases[] = {
        {"task cancellation", std::make_exception_ptr(platform::CancellationError()), true},
        {"URL cancelled", std::make_exception_ptr(URLError(URLErrorCode::cancelled)), true},
        {"user cancelled", std::make_exception_ptr(platform::Error(platform::kCocoaErrorDomain, 3072, "x")), true},
        {"two levels down", wrapped(wrapped(std::make_exception_ptr(URLError(URLErrorCode::cancelled)))), true},
        {"timed out", wrapped(std::make_exception_ptr(URLError(URLErrorCode::timedOut))), false},
        {"other domain with -999", std::make_exception_ptr(platform::Error("Elsewhere", -999, "x")), false},
        {"no error", nullptr, false},
        {"foreign", std::make_exception_ptr(std::runtime_error("x")), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RetryPolicy::isCancellation(c.error), c.cancellation) << c.name;
}

} // namespace
} // namespace sonvale
