/*
 * Brackets a piece of work with two log entries: construction writes the begin entry, and end() or
 * the destructor writes the end entry with the elapsed milliseconds.
 */
#include "platform/log/Signposter.hpp"

#include "platform/log/SystemLog.hpp"

#include <utility>

namespace sonvale::platform::log {

Signposter::Signposter(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

Signposter::Interval Signposter::beginInterval(std::string_view name) const {
    return Interval(*this, std::string(name));
}

// Keeps only a pointer to the owner, so the Signposter must stay alive and in place until the
// interval has ended.
Signposter::Interval::Interval(const Signposter &owner, std::string name)
    : owner_(&owner), name_(std::move(name)), start_(std::chrono::steady_clock::now()) {
    writeSystemLog(SystemLogType::debug, owner_->subsystem(), owner_->category(), "begin " + name_);
}

// The source is left with a null owner, so its destructor writes no second end entry.
Signposter::Interval::Interval(Interval &&other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), name_(std::move(other.name_)), start_(other.start_) {}

Signposter::Interval::~Interval() {
    end();
}

void Signposter::Interval::end() {
    if (owner_ == nullptr)
        return;
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_);
    writeSystemLog(SystemLogType::debug, owner_->subsystem(), owner_->category(),
                   "end " + name_ + " (" + std::to_string(elapsed.count()) + " ms)");
    owner_ = nullptr;
}

} // namespace sonvale::platform::log
