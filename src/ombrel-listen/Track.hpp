#pragma once

#include "platform/audio/AudioFormat.hpp"
#include "platform/core/SerialQueue.hpp"
#include "platform/speech/SpeechAnalyzer.hpp"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>

namespace sonvale::platform::audio {
class AudioFormatConverter;
class AudioPCMBuffer;
class WAVFileWriter;
} // namespace sonvale::platform::audio

namespace sonvale::platform::speech {
class SpeechTranscriber;
}

namespace ombrel {

// One side of a recording, "me" (the microphone) or "them" (the call's audio): converts captured
// buffers to the speech format, appends them to the track's WAV file and transcribes the very same
// audio live, so result times are positions in the file. Results become "partial" and "line" events.
class Track {
public:
    using EventSink = std::function<void(const nlohmann::json &)>;

    // Creates the WAV file for `url` in the locale's speech format, under a hidden name beside it: a file
    // at `url` stays as it is until keepFiles(), and a track dropped before that removes its file.
    // Throws TrackError(noAudioFormat) when no model exists for the locale, and the audio layer's error
    // when the file cannot be created.
    Track(std::string who, const std::filesystem::path &url, const std::string &locale);
    // The same with another recognizer and another event output (tests script both).
    Track(std::string who, const std::filesystem::path &url, const std::string &locale,
          sonvale::platform::speech::SpeechRecognizerFactory recognizers, EventSink emitEvent);
    ~Track();
    Track(const Track &) = delete;
    Track &operator=(const Track &) = delete;

    // Prepares and starts the analyzer and the task that turns its results into events. Called once,
    // before the first feed(); throws the analyzer's failure.
    void start();
    // Converts, writes and transcribes one captured buffer, in any format; waits until that is done.
    // A buffer that cannot be converted is dropped. Callable from any thread; never throws.
    void feed(const sonvale::platform::audio::AudioPCMBuffer &buffer) noexcept;
    // Gives the tracks' files their names, replacing the files there, all or none. Callable while the
    // tracks are fed. Throws the audio layer's error, naming the file that cannot take its name or that
    // has already failed to take audio (then no file moves, and that failure was not warned).
    static void keepFiles(std::initializer_list<Track *> tracks);
    // Ends the input, waits until every result is out and the result task has ended. Called once the
    // capture has stopped; afterwards the WAV file counts every frame written and lines() is final.
    void finish();

    const std::string &who() const noexcept { return who_; }
    const sonvale::platform::audio::AudioFormat &format() const noexcept { return format_; }
    // Final results with text so far.
    int lines() const noexcept { return lines_.load(); }

private:
    void convertAndDeliver(const sonvale::platform::audio::AudioPCMBuffer &buffer);
    bool ensureConverter(const sonvale::platform::audio::AudioFormat &from);
    void append(const sonvale::platform::audio::AudioPCMBuffer &converted);
    void readResults();

    std::string who_;
    EventSink emitEvent_;
    std::unique_ptr<sonvale::platform::audio::WAVFileWriter> file_;
    sonvale::platform::audio::AudioFormat format_;
    std::shared_ptr<sonvale::platform::speech::SpeechTranscriber> transcriber_;
    std::unique_ptr<sonvale::platform::speech::SpeechAnalyzer> analyzer_;
    std::shared_ptr<sonvale::platform::speech::AnalyzerInputStream> input_;
    std::unique_ptr<sonvale::platform::audio::AudioFormatConverter> converter_;
    // The first failed append is reported; later ones would only repeat it.
    bool fileFailed_ = false;
    std::atomic<int> lines_{0};
    std::jthread results_;
    // Last, so it is destroyed first: queued work may still touch the file, converter and input.
    sonvale::platform::SerialQueue q_;
};

} // namespace ombrel
