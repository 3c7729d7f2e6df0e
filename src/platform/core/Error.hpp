#pragma once

#include <exception>
#include <string>

namespace sonvale::platform {

// Base of every error the project throws. Like the errors of the original platform it carries a
// domain, a numeric code, a user-readable description (what()) and, optionally, the failure it wraps,
// so that callers can classify failures (retryable, cancellation, file-system codes) without parsing text.
class Error : public std::exception {
public:
    Error(std::string domain, int code, std::string description, std::exception_ptr underlying = nullptr);

    const char* what() const noexcept override { return description_.c_str(); }
    const std::string& domain() const noexcept { return domain_; }
    int code() const noexcept { return code_; }
    const std::string& description() const noexcept { return description_; }
    std::exception_ptr underlying() const noexcept { return underlying_; }

private:
    std::string domain_;
    int code_;
    std::string description_;
    std::exception_ptr underlying_;
};

// Domain of file-system failures, with the codes callers test for.
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr int kFileNoSuchFileError = 4;
inline constexpr int kFileReadCorruptFileError = 259;

// The description of any exception: what() for std::exception, a fixed text otherwise.
std::string describe(const std::exception_ptr& error);

} // namespace sonvale::platform
