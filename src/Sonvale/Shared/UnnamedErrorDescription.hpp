#pragma once

#include <string>

namespace sonvale {

// The description of an error case that has no text of its own, in the platform's wording:
// "The operation couldn't be completed. (<domain> error <code>.)".
std::string unnamedErrorDescription(const char *domain, int code);

} // namespace sonvale
