/*
 * Stores an error's details and turns any stored exception into text, rethrowing it because an
 * exception_ptr gives no direct access to its content.
 */
#include "platform/core/Error.hpp"

#include <utility>

namespace sonvale::platform {

Error::Error(std::string domain, int code, std::string description, std::exception_ptr underlying)
    : domain_(std::move(domain)), code_(code), description_(std::move(description)),
      underlying_(std::move(underlying)) {}

std::string describe(const std::exception_ptr& error) {
    if (!error)
        return "";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // Copied into the returned string, so the text outlives the exception.
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

} // namespace sonvale::platform
