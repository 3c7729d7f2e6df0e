/*
 * Recognises a cancellation by rethrowing the stored exception and following its chain of
 * underlying errors.
 */
#include "platform/core/CancellationToken.hpp"

namespace sonvale::platform {

CancellationError::CancellationError() : Error(kDomain, 1, "The operation was cancelled.") {}

bool isCancellation(const std::exception_ptr& error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        // This handler must precede the one for Error, its base class, which would look only at
        // the underlying failure.
        return true;
    } catch (const Error& e) {
        return isCancellation(e.underlying());
    } catch (...) {
        return false;
    }
}

} // namespace sonvale::platform
