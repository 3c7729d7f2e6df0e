#pragma once

#include "platform/capture/SourceCapture.hpp"

namespace ombrel {

// Where a capture hands its buffers: a track's feed(), called on the capture's own thread, one buffer
// at a time and in the order captured. It may block until the buffer has been handled.
using CaptureFeed = sonvale::platform::capture::BufferCallback;

// `feed`, except that every buffer that arrives while the recording is paused is dropped.
CaptureFeed unlessPaused(CaptureFeed feed);

} // namespace ombrel
