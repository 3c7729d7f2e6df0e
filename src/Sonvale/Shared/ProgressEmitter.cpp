#include "Sonvale/Shared/ProgressEmitter.hpp"

#include <algorithm>
#include <cmath>

namespace sonvale {

ProgressEmitter::Stream ProgressEmitter::ensureSession() {
    std::lock_guard lock(mutex_);
    if (stream_)
        return stream_;
    // Unbounded buffering: a slow or late consumer still sees 0.0 and every report in order.
    stream_ = std::make_shared<platform::Channel<double>>();
    isActive_ = true;
    stream_->push(0.0);
    return stream_;
}

void ProgressEmitter::report(double progress) {
    // A NaN fraction says nothing about progress and would break the 0...1 promise to consumers.
    if (std::isnan(progress))
        return;
    std::lock_guard lock(mutex_);
    if (!isActive_ || !stream_)
        return;
    stream_->push(std::clamp(progress, 0.0, 1.0));
}

void ProgressEmitter::finishSession() {
    std::lock_guard lock(mutex_);
    if (!isActive_)
        return;
    if (stream_) {
        stream_->push(1.0);
        stream_->close();
    }
    stream_.reset();
    isActive_ = false;
}

void ProgressEmitter::failSession(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (stream_)
        stream_->fail(std::move(error));
    stream_.reset();
    isActive_ = false;
}

bool ProgressEmitter::isActive() const {
    std::lock_guard lock(mutex_);
    return isActive_;
}

} // namespace sonvale
