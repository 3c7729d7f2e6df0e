#pragma once

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/core/Channel.hpp"
#include "platform/speech/SpeechRecognizer.hpp"

#include <memory>
#include <optional>
#include <thread>

namespace sonvale::platform::audio {
class AudioFile;
}

namespace sonvale::platform::speech {

class SpeechTranscriber;

// One buffer of audio for the analyzer, in the format it was prepared for.
struct AnalyzerInput {
    audio::AudioPCMBuffer buffer;
};

using AnalyzerInputStream = Channel<AnalyzerInput>;

// Runs a transcriber's recognizer on one audio stream, on a thread of its own, and delivers the
// results on the transcriber's result stream. The stream is either fed buffer by buffer through an
// input stream, or read by the analyzer itself from a file.
class SpeechAnalyzer {
public:
    // A stream analyzer: prepareToAnalyze(), then start() with the input stream.
    explicit SpeechAnalyzer(std::shared_ptr<SpeechTranscriber> transcriber,
                            SpeechRecognizerFactory recognizers = makeSystemSpeechRecognizer);
    // A file analyzer: reads the whole file, converted to the recognizer's format, then ends the
    // results. Starts at once; throws AudioError(invalidFormat) for a file whose rate is too low to
    // convert (AudioFormatConverter::checkRateIncrease), and what the recognizer's creation throws.
    SpeechAnalyzer(std::unique_ptr<audio::AudioFile> file, std::shared_ptr<SpeechTranscriber> transcriber,
                   SpeechRecognizerFactory recognizers = makeSystemSpeechRecognizer);
    // Waits for the analysis thread; a stream analyzer's input must have been closed.
    ~SpeechAnalyzer();
    SpeechAnalyzer(const SpeechAnalyzer &) = delete;
    SpeechAnalyzer &operator=(const SpeechAnalyzer &) = delete;

    // The format to feed, or none when no model exists for the transcriber's locale.
    static std::optional<audio::AudioFormat> bestAvailableAudioFormat(const SpeechTranscriber &transcriber);

    // Makes the recognizer. Throws SpeechError(invalidAudioFormat) for a format other than the best
    // available one, and whatever the recognizer's creation throws.
    void prepareToAnalyze(const audio::AudioFormat &format);
    // Starts analysing what arrives on `input`. Throws SpeechError(notPrepared) before
    // prepareToAnalyze() or when already started.
    void start(std::shared_ptr<AnalyzerInputStream> input);
    // Waits until the input has ended and every result is delivered; the result stream has ended then.
    void finalizeAndFinishThroughEndOfInput();

private:
    void analyzeStream();
    void analyzeFile();
    template <typename NextBuffer> void analyze(NextBuffer &&next);
    void deliver(const std::vector<SpeechRecognitionResult> &results);

    std::shared_ptr<SpeechTranscriber> transcriber_;
    SpeechRecognizerFactory recognizers_;
    std::unique_ptr<SpeechRecognizer> recognizer_;
    std::shared_ptr<AnalyzerInputStream> input_;
    std::unique_ptr<audio::AudioFile> file_;
    std::jthread worker_;
};

} // namespace sonvale::platform::speech
