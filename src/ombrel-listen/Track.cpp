#include "ombrel-listen/Track.hpp"

#include "ombrel-listen/EventWriter.hpp"
#include "ombrel-listen/ResultEvent.hpp"
#include "ombrel-listen/TrackError.hpp"
#include "platform/audio/AudioFormatConverter.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/audio/WAVFileWriter.hpp"
#include "platform/speech/SpeechTranscriber.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <vector>

namespace ombrel {

using sonvale::platform::audio::AudioFormat;
using sonvale::platform::audio::AudioFormatConverter;
using sonvale::platform::audio::AudioPCMBuffer;
using sonvale::platform::audio::WAVFileWriter;
namespace speech = sonvale::platform::speech;

namespace {

// Converted frames can exceed the exact rate ratio by the resampler's rounding; this much headroom
// always holds them.
constexpr double kExtraOutputFrames = 64;

// The output capacity for one captured buffer: the rate ratio applied to its length, truncated, plus
// headroom. None when it is not a 32-bit frame count.
std::optional<std::uint32_t> outputCapacity(const AudioFormat &to, const AudioPCMBuffer &input) {
    const double frames = std::trunc(to.sampleRate * input.frameLength() / input.format().sampleRate);
    const double capacity = frames + kExtraOutputFrames;
    if (!std::isfinite(capacity) || capacity < 0 || capacity > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(capacity);
}

} // namespace

Track::Track(std::string who, const std::filesystem::path &url, const std::string &locale)
    : Track(std::move(who), url, locale, speech::makeSystemSpeechRecognizer,
            [](const nlohmann::json &event) { emit(event); }) {}

Track::Track(std::string who, const std::filesystem::path &url, const std::string &locale,
             speech::SpeechRecognizerFactory recognizers, EventSink emitEvent)
    : who_(std::move(who)), emitEvent_(std::move(emitEvent)) {
    transcriber_ = std::make_shared<speech::SpeechTranscriber>(
        locale, speech::SpeechTranscriber::Options{.volatileResults = true, .audioTimeRange = true});
    analyzer_ = std::make_unique<speech::SpeechAnalyzer>(transcriber_, std::move(recognizers));
    const auto best = speech::SpeechAnalyzer::bestAvailableAudioFormat(*transcriber_);
    if (!best)
        throw TrackError(TrackErrorCode::noAudioFormat);
    format_ = *best;
    // The file is 16-bit mono at the speech rate, so converted buffers are written as they are.
    file_ = std::make_unique<WAVFileWriter>(url, format_.sampleRate, 1, WAVFileWriter::Placement::whenKept);
    input_ = std::make_shared<speech::AnalyzerInputStream>();
}

Track::~Track() {
    // A track dropped without finishing must not leave the analyzer waiting for input.
    if (input_)
        input_->close();
}

void Track::keepFiles(std::initializer_list<Track *> tracks) {
    std::vector<WAVFileWriter *> files;
    for (Track *track : tracks)
        files.push_back(track->file_.get());
    WAVFileWriter::keepTogether(files);
}

void Track::start() {
    analyzer_->prepareToAnalyze(format_);
    analyzer_->start(input_);
    results_ = std::jthread([this] { readResults(); });
}

void Track::readResults() {
    try {
        while (auto result = transcriber_->results().pop()) {
            const auto event = resultEvent(*result, result->isFinal ? "line" : "partial", who_);
            if (!event)
                continue;
            if (result->isFinal)
                ++lines_;
            emitEvent_(*event);
        }
    } catch (...) {
        const auto description = sonvale::platform::describe(std::current_exception());
        emitEvent_({{"type", "warn"}, {"message", who_ + " transcription stopped: " + description}});
    }
}

void Track::feed(const AudioPCMBuffer &buffer) noexcept {
    try {
        q_.sync([&] { convertAndDeliver(buffer); });
    } catch (const std::exception &) {
        // Only memory exhaustion gets here; the capture callback must go on, so the buffer is lost.
    }
}

bool Track::ensureConverter(const AudioFormat &from) {
    if (converter_ && converter_->inputFormat() == from)
        return true;
    try {
        converter_ = std::make_unique<AudioFormatConverter>(from, format_);
    } catch (const std::exception &) {
        // A format the converter refuses: its buffers are dropped until the capture format changes.
        converter_.reset();
    }
    return converter_ != nullptr;
}

void Track::convertAndDeliver(const AudioPCMBuffer &buffer) {
    if (!ensureConverter(buffer.format()))
        return;
    const auto capacity = outputCapacity(format_, buffer);
    if (!capacity)
        return;
    bool handedOver = false;
    // The resampler holds back small pieces and may then give out more than this buffer's share at
    // once; converting until the buffer is in and an output comes back short leaves nothing behind.
    for (;;) {
        auto output = AudioPCMBuffer::make(format_, *capacity);
        if (!output)
            return;
        try {
            converter_->convert(
                *output, [&](std::uint32_t, AudioFormatConverter::InputStatus &status) -> const AudioPCMBuffer * {
                    // One buffer per conversion; the converter keeps its rate history for the next one.
                    if (handedOver) {
                        status = AudioFormatConverter::InputStatus::noDataNow;
                        return nullptr;
                    }
                    handedOver = true;
                    status = AudioFormatConverter::InputStatus::haveData;
                    return &buffer;
                });
        } catch (const std::exception &) {
            return; // a conversion error loses this buffer only
        }
        const bool filled = output->frameLength() == output->frameCapacity();
        if (output->frameLength() > 0) {
            append(*output);
            input_->push(speech::AnalyzerInput{std::move(*output)});
        }
        if (handedOver && !filled)
            return;
    }
}

void Track::append(const AudioPCMBuffer &converted) {
    try {
        file_->write(converted);
    } catch (const std::exception &failure) {
        // The recording and the transcription go on, but the parent must learn that the file is short
        // (a full disk, for example) rather than find out after the meeting. Before the file is kept, it
        // is keepFiles() that fails with this, and the recording does not start.
        if (!fileFailed_ && file_->isKept()) {
            fileFailed_ = true;
            emitEvent_({{"type", "warn"}, {"message", who_ + " recording to file failed: " + failure.what()}});
        }
    }
}

void Track::finish() {
    q_.drain();
    input_->close();
    // A failed finalization still ends the result stream; the result task reports that failure.
    analyzer_->finalizeAndFinishThroughEndOfInput();
    if (results_.joinable())
        results_.join();
}

} // namespace ombrel
