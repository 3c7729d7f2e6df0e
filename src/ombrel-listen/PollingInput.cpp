#include "ombrel-listen/PollingInput.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace ombrel {

PollingInput::PollingInput(int descriptor, std::function<bool()> giveUp, std::chrono::milliseconds interval)
    : descriptor_(descriptor), giveUp_(std::move(giveUp)), interval_(interval) {}

PollingInput::int_type PollingInput::underflow() {
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (!waitForBytes())
        return traits_type::eof();
    ssize_t got = -1;
    do
        got = ::read(descriptor_, buffer_, sizeof buffer_);
    while (got < 0 && errno == EINTR);
    if (got <= 0)
        return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + got);
    return traits_type::to_int_type(*gptr());
}

// True once the descriptor has something to say (bytes, its end or an error, which `read` tells apart);
// false when `giveUp` says so first.
bool PollingInput::waitForBytes() {
    pollfd watched{descriptor_, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&watched, 1, static_cast<int>(interval_.count()));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return true;
        if (giveUp_())
            return false;
    }
}

} // namespace ombrel
