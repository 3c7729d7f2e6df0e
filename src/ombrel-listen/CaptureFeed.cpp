/*
 * Wraps a feed so that the process-wide pause flag is read anew for each buffer.
 */
#include "ombrel-listen/CaptureFeed.hpp"

#include "ombrel-listen/Listen.hpp"

#include <utility>

namespace ombrel {

CaptureFeed unlessPaused(CaptureFeed feed) {
    return [feed = std::move(feed)](const sonvale::platform::audio::AudioPCMBuffer &buffer) {
        if (!paused.load())
            feed(buffer);
    };
}

} // namespace ombrel
