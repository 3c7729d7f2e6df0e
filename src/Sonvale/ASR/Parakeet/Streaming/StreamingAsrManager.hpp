#pragma once

#include <functional>
#include <string>

namespace sonvale::platform::audio {
class AudioPCMBuffer;
}

namespace sonvale {

// What every streaming recognizer offers, so that a caller drives any of them alike: load the models,
// push audio buffers as they arrive, let the pending audio be recognized, read the growing transcript,
// finish the stream for its final text, start a new stream, release everything.
//
// Engines are handed out as std::shared_ptr and run their public operations one at a time. They call
// the partial-transcript callback without holding their lock, so a callback may read the engine (for
// example getPartialTranscript()); it may be called from any thread.
class StreamingAsrManager {
public:
    using PartialTranscriptCallback = std::function<void(const std::string &text)>;

    virtual ~StreamingAsrManager() = default;

    // The model's name with its latency in milliseconds.
    virtual std::string displayName() const = 0;
    // Downloads the model files into the default store when they are missing and loads them.
    virtual void loadModels() = 0;
    // Converts the buffer to 16 kHz mono float and appends it to the pending audio; recognizes nothing.
    // A conversion failure is thrown and nothing is appended.
    virtual void appendAudio(const platform::audio::AudioPCMBuffer &buffer) = 0;
    // Recognizes every complete unit of pending audio, leaving an incomplete remainder pending.
    virtual void processBufferedAudio() = 0;
    // Recognizes what is still pending and returns the stream's final transcript.
    virtual std::string finish() = 0;
    // Discards the current stream and keeps the loaded models.
    virtual void reset() = 0;
    // Resets (ignoring a failure) and releases the models; they must be loaded again before use.
    virtual void cleanup() = 0;
    // Replaces the callback that receives the transcript while audio is recognized.
    virtual void setPartialTranscriptCallback(PartialTranscriptCallback callback) = 0;
    // The current stream's transcript so far; empty before anything was recognized.
    virtual std::string getPartialTranscript() const = 0;
};

} // namespace sonvale
