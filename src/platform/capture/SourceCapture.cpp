/*
 * Records one source of the sound server and hands its audio on as one plane per channel.
 * Construction resolves the source, opens a stream on it and waits until the stream runs; each
 * step relies on what the one before stored. From then on the server library's event thread calls
 * deliverReadable, which passes each fragment through deliver to the callback. The connection's
 * lock guards the stream between that thread and the caller, and release ends the flow under the
 * same lock.
 */
#include "platform/capture/SourceCapture.hpp"

#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/capture/CaptureError.hpp"
#include "platform/log/SystemLog.hpp"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <exception>

namespace sonvale::platform::capture {
namespace {

constexpr std::uint32_t kMaxChannels = PA_CHANNELS_MAX;

// The upper bounds matter as much as the zero checks: openStream narrows the channel count to
// eight bits, and deliverReadable divides by it.
bool isRecordable(const SourceDescription &source) {
    return source.channelCount > 0 && source.channelCount <= kMaxChannels && source.sampleRate > 0 &&
           source.sampleRate <= PA_RATE_MAX;
}

std::string quoted(const std::string &name) {
    return "\"" + name + "\"";
}

void logCallbackFailure(const std::string &sourceName, const std::exception_ptr &error) {
    log::writeSystemLog(log::SystemLogType::error, "com.tallisk", "Capture",
                        "A buffer from " + quoted(sourceName) + " was lost: " + describe(error));
}

} // namespace

SourceCapture::SourceCapture(const CaptureRequest &request, BufferCallback onBuffer)
    : server_(request.clientName), onBuffer_(std::move(onBuffer)) {
    // Stays outside the try block because no stream exists yet, so a failure here leaves nothing
    // to release.
    resolveSource(request.source);
    try {
        openStream(request);
        waitUntilReady();
    } catch (...) {
        // The destructor doesn't run for an object whose constructor throws, so the stream, whose
        // callback points at this object, has to be released here while the connection still
        // exists.
        release();
        throw;
    }
}

SourceCapture::~SourceCapture() {
    release();
}

void SourceCapture::stop() noexcept {
    release();
}

void SourceCapture::resolveSource(CaptureSource source) {
    const bool wantsInput = source == CaptureSource::defaultSource;
    const auto found = wantsInput ? server_.defaultSource() : server_.defaultSinkMonitor();
    // Without an input device the server names the monitor of an output as its default source;
    // recording it would pass the call's audio off as the user's voice.
    if (!found || (wantsInput && found->isMonitor))
        throw CaptureError(CaptureFailure::noDevice, PA_ERR_NOENTITY,
                           wantsInput ? "The sound server has no input device"
                                      : "The sound server has no output to record",
                           wantsInput ? "no input device" : "no sound output to record");
    if (!isRecordable(*found))
        throw CaptureError(CaptureFailure::unusableFormat, PA_ERR_NOTSUPPORTED,
                           "The sound server's source " + quoted(found->name) + " has no usable format");
    sourceName_ = found->name;
    // Keeps the source's own rate and channel count but fixes the samples to 32-bit float. The
    // stream is opened with the same values, so deliver can rely on this layout.
    format_ = audio::AudioFormat::float32(found->sampleRate, found->channelCount);
}

void SourceCapture::openStream(const CaptureRequest &request) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(format_.sampleRate),
                              static_cast<std::uint8_t>(format_.channelCount)};
    // Held to the end of the method, so the event thread can't run a callback on a stream that is
    // only half set up.
    SoundServer::Lock lock(server_);
    stream_ = pa_stream_new(server_.context(), request.streamName.c_str(), &spec, nullptr);
    if (!stream_) {
        const int error = server_.lastError();
        throw CaptureError(CaptureFailure::streamCreation, error,
                           "Couldn't open a record stream on " + quoted(sourceName_) + ": " +
                               SoundServer::errorText(error));
    }
    // Wakes a thread waiting on the main loop, so that waitUntilReady looks at the stream's new
    // state instead of sleeping on to its deadline.
    pa_stream_set_state_callback(
        stream_,
        [](pa_stream *, void *mainloop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(mainloop), 0);
        },
        server_.mainloop());
    pa_stream_set_read_callback(
        stream_,
        [](pa_stream *, std::size_t, void *capture) { static_cast<SourceCapture *>(capture)->deliverReadable(); },
        this);

    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes); // every field at the server's default
    // The size is in bytes, not frames: 4096 frames of stereo float are 4096 * 8 = 32768 bytes.
    attributes.fragsize = request.framesPerBuffer * static_cast<std::uint32_t>(pa_frame_size(&spec));
    // PA_STREAM_DONT_MOVE ties the stream to the resolved source, so it can't be moved to another
    // device while sourceName_ still names this one. PA_STREAM_ADJUST_LATENCY asks the server to
    // fit the device's latency to the fragment size.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, sourceName_.c_str(), &attributes, flags) < 0) {
        const int error = server_.lastError();
        throw CaptureError(CaptureFailure::streamCreation, error,
                           "Couldn't open a record stream on " + quoted(sourceName_) + ": " +
                               SoundServer::errorText(error));
    }
}

void SourceCapture::waitUntilReady() {
    SoundServer::Lock lock(server_);
    const auto deadline = server_.replyDeadline();
    // The first pass checks the state without waiting, since the stream may already be ready.
    // After a timeout the state is checked once more, so a stream that became ready at the last
    // moment is still accepted.
    for (bool inTime = true;; inTime = server_.waitForEvent(deadline)) {
        const auto state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY)
            return;
        if (!inTime || !PA_STREAM_IS_GOOD(state) || !PA_CONTEXT_IS_GOOD(pa_context_get_state(server_.context()))) {
            // On a timeout no call has failed, so the error code is supplied here rather than
            // taken from the connection.
            const int error = inTime ? server_.lastError() : PA_ERR_TIMEOUT;
            throw CaptureError(CaptureFailure::streamStart, error,
                               "The record stream on " + quoted(sourceName_) +
                                   " didn't start: " + SoundServer::errorText(error));
        }
    }
}

// Runs on the event thread with the lock held.
void SourceCapture::deliverReadable() {
    // One callback may announce several fragments, so the loop runs until none is left. If the
    // size query fails it returns the largest size_t, which enters the loop too; the peek then
    // fails and ends it.
    while (pa_stream_readable_size(stream_) > 0) {
        const void *data = nullptr;
        std::size_t bytes = 0;
        // Zero bytes means the buffer is empty, and pa_stream_drop must not be called then.
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0)
            return;
        // A hole (no data but a length) is audio the server lost; there is nothing to deliver for it.
        if (data)
            deliver(data, bytes / (sizeof(float) * format_.channelCount));
        // Needed for a hole as well, or the next peek would return the same fragment. It also
        // invalidates the data pointer, so deliver has to finish copying first.
        pa_stream_drop(stream_);
    }
}

void SourceCapture::deliver(const void *interleaved, std::size_t frames) {
    if (frames == 0)
        return;
    try {
        auto buffer = audio::AudioPCMBuffer::make(format_, static_cast<std::uint32_t>(frames));
        // Turns a missing buffer into an exception, so it is logged below like a failure of the
        // callback.
        if (!buffer)
            throw std::bad_alloc();
        buffer->setFrameLength(static_cast<std::uint32_t>(frames));
        const auto *bytes = static_cast<const unsigned char *>(interleaved);
        const std::uint32_t channels = format_.channelCount;
        // Splits the interleaved samples into planes. In stereo, frame 3 of channel 1 starts at
        // byte (3 * 2 + 1) * 4 = 28. Copying bytes avoids assuming that the source pointer is
        // aligned for float.
        for (std::uint32_t channel = 0; channel < channels; ++channel) {
            float *plane = buffer->floatChannelData(channel);
            for (std::size_t frame = 0; frame < frames; ++frame)
                std::memcpy(&plane[frame], bytes + (frame * channels + channel) * sizeof(float), sizeof(float));
        }
        onBuffer_(*buffer);
    } catch (...) {
        // Nothing may cross back into the sound-server library; the stream goes on with the next buffer.
        logCallbackFailure(sourceName_, std::current_exception());
    }
}

// Taking the lock waits out a delivery in progress, and the null check makes repeated calls
// harmless. The callbacks are removed before disconnecting, because that changes the stream's
// state and would otherwise call back once more.
void SourceCapture::release() noexcept {
    SoundServer::Lock lock(server_);
    if (!stream_)
        return;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

} // namespace sonvale::platform::capture
