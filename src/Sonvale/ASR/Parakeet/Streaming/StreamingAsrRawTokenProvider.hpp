#pragma once

#include <string>
#include <vector>

namespace sonvale {

// A streaming recognizer that keeps the raw vocabulary piece of every token it emitted in the current
// stream.
class StreamingAsrRawTokenProvider {
public:
    virtual ~StreamingAsrRawTokenProvider() = default;
    virtual std::vector<std::string> getRawTokenStrings() const = 0;
};

} // namespace sonvale
