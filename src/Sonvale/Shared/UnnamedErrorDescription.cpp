/*
 * Builds a fallback error message from a domain and a numeric code.
 */
#include "Sonvale/Shared/UnnamedErrorDescription.hpp"

namespace sonvale {

std::string unnamedErrorDescription(const char *domain, int code) {
    return std::string("The operation couldn't be completed. (") + domain + " error " + std::to_string(code) + ".)";
}

} // namespace sonvale
