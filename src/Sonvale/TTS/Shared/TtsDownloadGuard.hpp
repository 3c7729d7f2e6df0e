#pragma once

#include <functional>
#include <string>

namespace sonvale {

// Runs an engine's model transfer. A cancellation passes through unchanged; any other failure is handed,
// described, to `reportFailure`, which throws the engine's own download error.
void guardTtsDownload(const std::function<void()> &transfer,
                      const std::function<void(const std::string &description)> &reportFailure);

} // namespace sonvale
