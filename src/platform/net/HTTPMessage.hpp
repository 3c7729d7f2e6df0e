#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonvale::platform::net {

// Header fields in the order they were set or received. Names are matched without regard to case,
// as HTTP asks.
class HTTPHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    HTTPHeaders() = default;
    HTTPHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

    // The first field with that name, or none.
    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const { return value(name).has_value(); }
    // Replaces every field of that name by one.
    void set(std::string name, std::string value);
    void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
    void remove(std::string_view name);

    const std::vector<Field> &fields() const noexcept { return fields_; }
    bool empty() const noexcept { return fields_.empty(); }

    static bool namesEqual(std::string_view a, std::string_view b);

private:
    std::vector<Field> fields_;
};

struct HTTPRequest {
    std::string url;
    std::string method = "GET";
    HTTPHeaders headers;
    // Seconds without any byte arriving (while connecting, waiting or receiving) before the request
    // fails as timed out; the transfer as a whole may take longer.
    double timeout = 60.0;
};

struct HTTPResponse {
    // The address that answered, after redirects.
    std::string url;
    int statusCode = 0;
    HTTPHeaders headers;

    std::optional<std::string> header(std::string_view name) const { return headers.value(name); }
    bool isSuccess() const noexcept { return statusCode >= 200 && statusCode <= 299; }
};

// A whole response held in memory.
struct HTTPResult {
    HTTPResponse response;
    std::string body;
};

} // namespace sonvale::platform::net
