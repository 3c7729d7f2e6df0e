#pragma once

#include "platform/core/Error.hpp"

#include <stop_token>

namespace sonvale::platform {

// Thrown by a long operation that noticed its cancellation.
class CancellationError : public Error {
public:
    CancellationError();
    static constexpr const char* kDomain = "Sonvale.CancellationError";
};

// True for a CancellationError, also when it is wrapped as another error's underlying failure.
bool isCancellation(const std::exception_ptr& error);

// A read-only view of a cancellation request, passed to long operations. A default token is never
// cancelled.
class CancellationToken {
public:
    CancellationToken() = default;
    explicit CancellationToken(std::stop_token token) : token_(std::move(token)) {}

    bool isCancelled() const noexcept { return token_.stop_requested(); }
    void throwIfCancelled() const {
        if (isCancelled())
            throw CancellationError();
    }
    const std::stop_token& stopToken() const noexcept { return token_; }

private:
    std::stop_token token_;
};

// Owner side of a cancellation request.
class CancellationSource {
public:
    CancellationToken token() const { return CancellationToken(source_.get_token()); }
    void cancel() noexcept { source_.request_stop(); }
    bool isCancelled() const noexcept { return source_.stop_requested(); }

private:
    std::stop_source source_;
};

} // namespace sonvale::platform
