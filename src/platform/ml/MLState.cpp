/*
 * Guards a model's named buffers with one mutex. withMultiArray and withBuffers hold it while the
 * given body runs and release it even if the body throws. The mutex is not recursive, so a body
 * must not call either method on the same state.
 */
#include "platform/ml/MLState.hpp"

#include "platform/ml/MLModelError.hpp"

namespace sonvale::platform::ml {

MLState::MLState(std::map<std::string, MLMultiArray> buffers) : buffers_(std::move(buffers)) {}

std::set<std::string> MLState::names() const {
    std::set<std::string> names;
    for (const auto &entry : buffers_)
        names.insert(entry.first);
    return names;
}

void MLState::withMultiArray(const std::string &name, const std::function<void(MLMultiArray &)> &body) {
    std::lock_guard lock(mutex_);
    const auto found = buffers_.find(name);
    // Looked up with find, so an unknown name throws instead of adding a buffer.
    if (found == buffers_.end())
        throw MLModelError(MLModelErrorCode::featureType, "the state has no buffer named '" + name + "'");
    body(found->second);
}

void MLState::withBuffers(const std::function<void(std::map<std::string, MLMultiArray> &)> &body) {
    std::lock_guard lock(mutex_);
    body(buffers_);
}

} // namespace sonvale::platform::ml
