#pragma once

#include <chrono>
#include <functional>
#include <streambuf>

namespace ombrel {

// A stream buffer over a file descriptor that does not wait for it forever: while no bytes come it asks
// `giveUp` at every interval, and ends the input when the answer is yes. Standard input read this way
// ends when the parent dies, even when another process still holds the other end of the pipe.
class PollingInput : public std::streambuf {
public:
    PollingInput(int descriptor, std::function<bool()> giveUp, std::chrono::milliseconds interval);

protected:
    int_type underflow() override;

private:
    int descriptor_;
    std::function<bool()> giveUp_;
    std::chrono::milliseconds interval_;
    char buffer_[4096];

    bool waitForBytes();
};

} // namespace ombrel
