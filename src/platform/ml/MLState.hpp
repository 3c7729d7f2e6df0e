#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace sonvale::platform::ml {

// The buffers a stateful model reads and updates across predictions. A new state is zero-filled.
// Predictions that use one state run one at a time; reading a buffer through `withMultiArray` waits for
// a running prediction to finish, so callers never see a half-written state.
class MLState {
public:
    explicit MLState(std::map<std::string, MLMultiArray> buffers);
    MLState(const MLState &) = delete;
    MLState &operator=(const MLState &) = delete;

    std::set<std::string> names() const;
    // Calls `body` with the named buffer while no prediction uses this state; throws `MLModelError` for
    // an unknown name.
    void withMultiArray(const std::string &name, const std::function<void(MLMultiArray &)> &body);

    // For the model: runs `body` on all buffers with the state locked.
    void withBuffers(const std::function<void(std::map<std::string, MLMultiArray> &)> &body);

private:
    std::mutex mutex_; // serializes predictions and buffer access
    std::map<std::string, MLMultiArray> buffers_;
};

} // namespace sonvale::platform::ml
