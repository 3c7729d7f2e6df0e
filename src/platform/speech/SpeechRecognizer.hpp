#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sonvale::platform::audio {
class AudioPCMBuffer;
struct AudioFormat;
} // namespace sonvale::platform::audio

namespace sonvale::platform::speech {

// One recognition result: the words heard, where they lie in the stream (seconds from the first
// sample fed) and whether the text is settled (final) or may still change (volatile).
struct SpeechRecognitionResult {
    std::string text;
    double startSeconds = 0;
    double endSeconds = 0;
    bool isFinal = false;

    bool operator==(const SpeechRecognitionResult &) const = default;
};

// The decoder of one audio stream. Fed from one thread, in stream order.
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;

    // Decodes the next samples of the stream (in speechAudioFormat()) and returns the results they
    // produced: volatile ones while an utterance goes on, a final one when it ends.
    virtual std::vector<SpeechRecognitionResult> accept(const audio::AudioPCMBuffer &samples) = 0;
    // The stream has ended: the final result of an utterance still open, if any.
    virtual std::vector<SpeechRecognitionResult> finish() = 0;
};

// What a stream's decoder is asked for.
struct SpeechRecognizerRequest {
    std::string locale;
    bool volatileResults = false;
};

using SpeechRecognizerFactory = std::function<std::unique_ptr<SpeechRecognizer>(const SpeechRecognizerRequest &)>;

// The one format every recognizer decodes: 16 kHz mono 16-bit integer samples.
audio::AudioFormat speechAudioFormat();

// A pocketsphinx decoder on the system's model for the request's locale.
std::unique_ptr<SpeechRecognizer> makeSystemSpeechRecognizer(const SpeechRecognizerRequest &request);

} // namespace sonvale::platform::speech
