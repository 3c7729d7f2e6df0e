#include "ombrel-listen/EventWriter.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <unistd.h>

namespace ombrel {
namespace {

// JSON has no spelling for NaN or infinity; an event carrying one is not encodable.
bool hasOnlyFiniteNumbers(const nlohmann::json &value) {
    if (value.is_number_float())
        return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto &element : value)
            if (!hasOnlyFiniteNumbers(element))
                return false;
    }
    return true;
}

// In compact JSON a "/" can only occur inside text, so escaping every one of them escapes exactly
// the slashes of keys and values.
std::string escapeSlashes(const std::string &json) {
    std::string escaped;
    escaped.reserve(json.size() + 8);
    for (char c : json) {
        if (c == '/')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

} // namespace

EventWriter &EventWriter::standardOutput() {
    static EventWriter *const writer = new EventWriter(STDOUT_FILENO);
    return *writer;
}

std::optional<std::string> EventWriter::encode(const nlohmann::json &event) {
    if (!hasOnlyFiniteNumbers(event))
        return std::nullopt;
    try {
        // Text that is not valid UTF-8 (a file name, say) is written with each bad byte replaced, so
        // the event still reaches the parent.
        std::string line = escapeSlashes(event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        line += '\n';
        return line;
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
}

void EventWriter::emit(const nlohmann::json &event) noexcept {
    try {
        if (auto line = encode(event))
            writeLine(*line);
    } catch (const std::bad_alloc &) {
        // Out of memory while encoding: the event is dropped like any event that cannot be encoded.
    }
}

void EventWriter::writeLine(const std::string &line) noexcept {
    std::lock_guard lock(outLock_);
    // A pipe may take a long line in several parts; the lock keeps the parts together. A failed
    // write (the parent closed its end) loses the line and nothing else.
    const char *data = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t written = ::write(fd_, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        left -= static_cast<size_t>(written);
    }
}

void emit(const nlohmann::json &event) noexcept {
    EventWriter::standardOutput().emit(event);
}

} // namespace ombrel
