/*
 * Runs a transfer and sorts its failure: a cancellation is rethrown as it came, anything else goes
 * to the reporter as text.
 */
#include "Sonvale/TTS/Shared/TtsDownloadGuard.hpp"

#include "Sonvale/Shared/Download/RetryPolicy.hpp"
#include "platform/core/Error.hpp"

#include <stdexcept>

namespace sonvale {

void guardTtsDownload(const std::function<void()> &transfer,
                      const std::function<void(const std::string &description)> &reportFailure) {
    std::exception_ptr failure;
    try {
        transfer();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        return;
    if (RetryPolicy::isCancellation(failure))
        std::rethrow_exception(failure);
    reportFailure(platform::describe(failure));
    // Reached only if the reporter returns instead of throwing; a failed transfer must not look
    // like a success.
    throw std::logic_error("a model download failure was not reported");
}

} // namespace sonvale
