/*
 * Looks up, replaces and removes header fields, comparing names without regard to ASCII case.
 */
#include "platform/net/HTTPMessage.hpp"

#include <algorithm>

namespace sonvale::platform::net {

namespace {

char lowered(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool HTTPHeaders::namesEqual(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal would otherwise read past the end of a
    // shorter b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowered(x) == lowered(y); });
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
    for (const auto &[fieldName, fieldValue] : fields_)
        if (namesEqual(fieldName, name))
            return fieldValue;
    return std::nullopt;
}

void HTTPHeaders::set(std::string name, std::string value) {
    // Drops all fields of that name, so one remains; it must come before the name is moved away.
    remove(name);
    add(std::move(name), std::move(value));
}

void HTTPHeaders::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field &field) { return namesEqual(field.first, name); });
}

} // namespace sonvale::platform::net
