/*
 * Drives a recognizer over one audio source on a worker thread and pushes its results to the
 * transcriber's channel. analyzeStream() and analyzeFile() each supply a function that returns the
 * next buffer, or null at the end; analyze() loops over it, finishes the recognizer and closes the
 * channel, or fails the channel with the exception. prepareToAnalyze() must have made the
 * recognizer before the worker begins: the file constructor sees to both, a stream analyzer's
 * owner calls start() afterwards.
 */
#include "platform/speech/SpeechAnalyzer.hpp"

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFormatConverter.hpp"
#include "platform/speech/SpeechError.hpp"
#include "platform/speech/SpeechTranscriber.hpp"

namespace sonvale::platform::speech {
namespace {

// Frames read from a file, and produced for the recognizer, per step: a few tenths of a second.
constexpr std::uint32_t kFileFrames = 4096;

// Turns a failed allocation into a SpeechError. analyzeFile() calls it inside analyze(), so there
// the error reaches the result stream.
audio::AudioPCMBuffer makeBuffer(const audio::AudioFormat &format, std::uint32_t frames) {
    auto buffer = audio::AudioPCMBuffer::make(format, frames);
    if (!buffer)
        throw SpeechError(SpeechErrorCode::decoderFailed, "Out of memory for " + format.description() + " audio");
    return std::move(*buffer);
}

} // namespace

SpeechAnalyzer::SpeechAnalyzer(std::shared_ptr<SpeechTranscriber> transcriber, SpeechRecognizerFactory recognizers)
    : transcriber_(std::move(transcriber)), recognizers_(std::move(recognizers)) {}

SpeechAnalyzer::SpeechAnalyzer(std::unique_ptr<audio::AudioFile> file, std::shared_ptr<SpeechTranscriber> transcriber,
                               SpeechRecognizerFactory recognizers)
    : SpeechAnalyzer(std::move(transcriber), std::move(recognizers)) {
    // Checked on the caller's thread, so that an unsuitable file throws from the constructor
    // instead of failing the results later.
    audio::AudioFormatConverter::checkRateIncrease(file->processingFormat().sampleRate,
                                                   speechAudioFormat().sampleRate);
    file_ = std::move(file);
    prepareToAnalyze(speechAudioFormat());
    // Comes last, because the thread uses file_ and recognizer_ at once and without a lock.
    worker_ = std::jthread([this] { analyzeFile(); });
}

// worker_ is declared last and so destroyed first: its destructor joins the thread while the
// recognizer, the input and the file still exist.
SpeechAnalyzer::~SpeechAnalyzer() = default;

std::optional<audio::AudioFormat> SpeechAnalyzer::bestAvailableAudioFormat(const SpeechTranscriber &transcriber) {
    if (!SpeechTranscriber::supportedLocale(transcriber.locale()))
        return std::nullopt;
    return speechAudioFormat();
}

void SpeechAnalyzer::prepareToAnalyze(const audio::AudioFormat &format) {
    const auto best = bestAvailableAudioFormat(*transcriber_);
    if (!best)
        throw SpeechError(SpeechErrorCode::unsupportedLocale, "No speech model for " + transcriber_->locale());
    if (format != *best)
        throw SpeechError(SpeechErrorCode::invalidAudioFormat,
                          "Speech is analysed in " + best->description() + ", not " + format.description());
    recognizer_ = recognizers_({transcriber_->locale(), transcriber_->options().volatileResults});
}

void SpeechAnalyzer::start(std::shared_ptr<AnalyzerInputStream> input) {
    if (!recognizer_ || worker_.joinable())
        throw SpeechError(SpeechErrorCode::notPrepared, "The speech analyzer isn't prepared to start");
    // Stored before the thread starts, since analyzeStream() reads it without a lock.
    input_ = std::move(input);
    worker_ = std::jthread([this] { analyzeStream(); });
}

void SpeechAnalyzer::finalizeAndFinishThroughEndOfInput() {
    // Without this test, join() would throw when nothing was started or the thread was already
    // joined.
    if (worker_.joinable())
        worker_.join();
}

// Volatile results are filtered here as well, so a recognizer from another factory that ignores
// the option cannot deliver unwanted ones.
void SpeechAnalyzer::deliver(const std::vector<SpeechRecognitionResult> &results) {
    for (const auto &result : results)
        if (result.isFinal || transcriber_->options().volatileResults)
            transcriber_->results().push(result);
}

// The channel is closed only after the results of finish() are delivered, so a reader gets the
// last words before the end. Everything is caught, because an exception leaving the thread's
// function would terminate the program.
template <typename NextBuffer> void SpeechAnalyzer::analyze(NextBuffer &&next) {
    try {
        while (const audio::AudioPCMBuffer *buffer = next())
            deliver(recognizer_->accept(*buffer));
        deliver(recognizer_->finish());
        transcriber_->results().close();
    } catch (...) {
        transcriber_->results().fail(std::current_exception());
    }
}

void SpeechAnalyzer::analyzeStream() {
    // Declared outside the function because the returned pointer points into it; a buffer stays
    // valid until the next pop() replaces it.
    std::optional<AnalyzerInput> current;
    analyze([&]() -> const audio::AudioPCMBuffer * {
        current = input_->pop();
        return current ? &current->buffer : nullptr;
    });
    // After a failure the feeder goes on until it ends its input; nothing may pile up unread meanwhile.
    while (input_->pop()) {
    }
}

void SpeechAnalyzer::analyzeFile() {
    std::optional<audio::AudioFormatConverter> converter;
    std::optional<audio::AudioPCMBuffer> read;
    std::optional<audio::AudioPCMBuffer> converted;
    bool ended = false;
    analyze([&]() -> const audio::AudioPCMBuffer * {
        // Built on the first call rather than before analyze(), so that an exception from the
        // setup also fails the result stream.
        if (!converter) {
            converter.emplace(file_->processingFormat(), speechAudioFormat());
            read.emplace(makeBuffer(file_->processingFormat(), kFileFrames));
            converted.emplace(makeBuffer(speechAudioFormat(), kFileFrames));
        }
        // A conversion may give no frames before the stream has ended. It is then repeated, since
        // returning null would end the analysis early.
        while (!ended) {
            const auto status = converter->convert(
                *converted, [&](std::uint32_t, audio::AudioFormatConverter::InputStatus &inputStatus) {
                    file_->read(*read, kFileFrames);
                    // An empty read is how the end of the file is recognised.
                    const bool atEnd = read->frameLength() == 0;
                    inputStatus = atEnd ? audio::AudioFormatConverter::InputStatus::endOfStream
                                        : audio::AudioFormatConverter::InputStatus::haveData;
                    return atEnd ? nullptr : &*read;
                });
            // The last frames can arrive together with the end status. They are still returned,
            // and the next call finds the flag set and returns null.
            ended = status == audio::AudioFormatConverter::OutputStatus::endOfStream;
            if (converted->frameLength() > 0)
                return &*converted;
        }
        return nullptr;
    });
}

} // namespace sonvale::platform::speech
