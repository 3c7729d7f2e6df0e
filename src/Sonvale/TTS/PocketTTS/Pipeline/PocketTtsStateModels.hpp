#pragma once

#include <memory>

namespace sonvale {

namespace platform::ml {
class Model;
}

// The two functions of the stateful PocketTTS model, loaded from one compiled model with the same
// compute units; a state made by one serves the other.
struct PocketTtsStateModels {
    std::shared_ptr<const platform::ml::Model> prefill;
    std::shared_ptr<const platform::ml::Model> generate;
};

} // namespace sonvale
