#pragma once

#include "Sonvale/Catalogue/ScopedEnvironment.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "Sonvale/Shared/Download/HFClient.hpp"
#include "Sonvale/Shared/Download/RetryPolicy.hpp"
#include "support/CallbackLog.hpp"
#include "support/hub/HubTestServer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sonvale::testing {

// Replaces the retry policy's waiting for its lifetime: waits are recorded, never slept.
class VirtualSleeper {
public:
    VirtualSleeper() {
        previous_ = RetryPolicy::replaceSleeper(
            [this](std::chrono::nanoseconds duration, const platform::CancellationToken &cancellation) {
                cancellation.throwIfCancelled();
                std::lock_guard lock(mutex_);
                waits_.push_back(std::chrono::duration<double>(duration).count());
            });
    }
    ~VirtualSleeper() { RetryPolicy::replaceSleeper(std::move(previous_)); }
    VirtualSleeper(const VirtualSleeper &) = delete;
    VirtualSleeper &operator=(const VirtualSleeper &) = delete;

    // Seconds of each requested wait, in order.
    std::vector<double> waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<double> waits_;
    RetryPolicy::Sleeper previous_;
};

// The three token variables set as given (none: unset) for the object's lifetime.
class ScopedTokens {
public:
    explicit ScopedTokens(std::optional<std::string> hfToken = std::nullopt,
                          std::optional<std::string> hubToken = std::nullopt,
                          std::optional<std::string> apiToken = std::nullopt)
        : hf_("HF_TOKEN", std::move(hfToken)), hub_("HUGGING_FACE_HUB_TOKEN", std::move(hubToken)),
          api_("HUGGINGFACEHUB_API_TOKEN", std::move(apiToken)) {}

private:
    ScopedEnvironment hf_;
    ScopedEnvironment hub_;
    ScopedEnvironment api_;
};

// Points the package's hub at `baseURL` and turns offline mode off for the object's lifetime.
class ScopedHub {
public:
    explicit ScopedHub(std::string baseURL) {
        ModelRegistry::setBaseURL(std::move(baseURL));
        HFClient::setOfflineMode(false);
    }
    ~ScopedHub() {
        ModelRegistry::clearBaseURL();
        HFClient::setOfflineMode(false);
    }
    ScopedHub(const ScopedHub &) = delete;
    ScopedHub &operator=(const ScopedHub &) = delete;
};

// A loopback hub server with the package's hub pointed at it. Each serve() starts a fresh server
// with the given answers, so a test can change what the hub says after its fixture set it up.
class LoopbackHub {
public:
    void serve(RequestHandler handler) {
        hub_.reset();
        server_.emplace(std::move(handler));
        hub_.emplace(server_->baseURL());
    }
    HubTestServer &server() { return *server_; }
    const HubTestServer &server() const { return *server_; }

private:
    std::optional<HubTestServer> server_;
    std::optional<ScopedHub> hub_;
};

// Expects `underlying` to be the platform's error for an HTTP answer with `status`.
inline void expectHTTPStatus(const std::exception_ptr &underlying, int status) {
    ASSERT_TRUE(underlying) << "no underlying error";
    try {
        std::rethrow_exception(underlying);
    } catch (const platform::Error &error) {
        EXPECT_EQ(error.domain(), "HTTP");
        EXPECT_EQ(error.code(), status);
    } catch (const std::exception &error) {
        ADD_FAILURE() << "the underlying error is no platform error: " << error.what();
    }
}

// The DownloadError `operation` throws; when it throws none, a test failure saying `noFailure` and a
// placeholder error, so the caller's further checks fail instead of crashing.
template <typename Operation> DownloadError downloadErrorFrom(Operation &&operation, const char *noFailure) {
    try {
        operation();
    } catch (const DownloadError &error) {
        return error;
    }
    ADD_FAILURE() << noFailure;
    return DownloadError::invalidResponse();
}

// Records every progress report, from whichever thread it comes.
using ProgressLog = CallbackLog<DownloadProgress>;

} // namespace sonvale::testing
