// The transcription entry points of the batch recognizer and the flow behind them.
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/ASRResult.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
#include "Sonvale/Shared/AudioSourceFactory.hpp"
#include "Sonvale/Shared/BorrowedAudioSampleSource.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/text/Unicode.hpp"

#include <cmath>
#include <mutex>

namespace sonvale {

namespace {

using SystemClock = std::chrono::system_clock;

// A function-local static is built on first use, in a thread-safe way, so the lock doesn't depend
// on the initialization order of other static objects.
std::mutex &processorMutex() {
    static std::mutex mutex;
    return mutex;
}

// The processor in place until another is set. It builds a ChunkProcessor for each request, so
// nothing of it carries over from one recording to the next.
ASRResult chunkedTranscription(AsrManager &manager, const AsrManager::LongAudioRequest &request) {
    const ChunkProcessor processor(request.source, request.totalSamples, AppLogger("ChunkProcessor"),
                                   request.overlapSeconds, request.melContextSamples, request.noMelWarmupPrefixFrames);
    return processor.process(manager, request.startTime, request.progressHandler, request.language,
                             request.cancellation);
}

// Hands out a reference to shared state, so callers must hold processorMutex for as long as they
// use it.
AsrManager::LongAudioProcessor &currentProcessor() {
    static AsrManager::LongAudioProcessor processor = chunkedTranscription;
    return processor;
}

// Returns a copy made under the lock. The long transcription then runs without the lock, and a
// replacement during it affects later calls only.
AsrManager::LongAudioProcessor processorInPlace() {
    std::lock_guard lock(processorMutex());
    return currentProcessor();
}

// The shortest audio accepted is 0.3 seconds: 4800 samples at 16 kHz. A fractional product is cut,
// so 11025 Hz gives 3307.
std::int64_t minimumSamples(const ASRConfig &config) {
    return static_cast<std::int64_t>(static_cast<double>(config.sampleRate()) * 0.3);
}

double secondsSince(SystemClock::time_point start) {
    return std::chrono::duration<double>(SystemClock::now() - start).count();
}

} // namespace

// An empty function puts the chunked default back, so the stored processor can be called without a
// check. The former one is returned for the caller to restore later.
AsrManager::LongAudioProcessor AsrManager::replaceLongAudioProcessor(LongAudioProcessor processor) {
    std::lock_guard lock(processorMutex());
    LongAudioProcessor previous = currentProcessor();
    currentProcessor() = processor ? std::move(processor) : LongAudioProcessor(chunkedTranscription);
    return previous;
}

// The handler holds the emitter weakly: a copy that outlives the emitter neither keeps it alive
// nor touches freed memory, and its reports are dropped.
std::function<void(double)> AsrManager::progressHandler() const {
    return [emitter = std::weak_ptr<ProgressEmitter>(progressEmitter_)](double fraction) {
        if (const auto alive = emitter.lock())
            alive->report(fraction);
    };
}

// Packs the arguments into one request and hands it to the processor in place. Progress goes to
// the emitter, whose session transcribe or transcribeDiskBacked opens beforehand through
// withProgressSession.
ASRResult AsrManager::runLongAudio(std::shared_ptr<const AudioSampleSource> source, std::int64_t totalSamples,
                                   SystemClock::time_point startTime, const std::optional<Language> &language,
                                   const platform::CancellationToken &cancellation) {
    LongAudioRequest request;
    request.source = std::move(source);
    request.totalSamples = totalSamples;
    request.startTime = startTime;
    request.progressHandler = progressHandler();
    request.language = language;
    request.cancellation = cancellation;
    return processorInPlace()(*this, request);
}

// Ties a progress session to one run of body: opened before it, finished after its result exists,
// and failed with the same exception that the caller then receives. Without progress, body runs
// alone and the emitter isn't touched.
ASRResult AsrManager::withProgressSession(bool withProgress, const std::function<ASRResult()> &body) {
    if (!withProgress)
        return body();
    progressEmitter_->ensureSession();
    try {
        ASRResult result = body();
        progressEmitter_->finishSession();
        return result;
    } catch (...) {
        progressEmitter_->failSession(std::current_exception());
        throw;
    }
}

ASRResult AsrManager::transcribe(const std::vector<float> &samples, TdtDecoderState &decoderState,
                                 const std::optional<Language> &language,
                                 const platform::CancellationToken &cancellation) {
    // The same comparison as in transcribeWithState, so a session is opened just for audio that
    // takes the long path. Exactly maxModelSamples samples still fit one window and get none. The
    // two conditions must change together.
    return withProgressSession(static_cast<std::int64_t>(samples.size()) > maxModelSamples,
                               [&] { return transcribeWithState(samples, decoderState, language, cancellation); });
}

ASRResult AsrManager::transcribe(const platform::audio::AudioPCMBuffer &buffer, TdtDecoderState &decoderState,
                                 const std::optional<Language> &language,
                                 const platform::CancellationToken &cancellation) {
    // Audio already in the target format is only extracted; other formats are converted first. The
    // local vector lives until transcribe returns, which the long path needs because it borrows
    // the samples instead of copying them.
    const std::vector<float> samples = audioConverter_->isTargetFormat(buffer.format())
                                           ? AudioConverter::extractFloatArray(buffer)
                                           : audioConverter_->convertBuffer(buffer, audioConverter_->targetFormat());
    return transcribe(samples, decoderState, language, cancellation);
}

// With streaming enabled, the length is estimated from the file's own rate and frame count, and a
// file above the threshold goes through a disk-backed source. Otherwise the whole file is
// resampled into memory.
ASRResult AsrManager::transcribe(const std::filesystem::path &file, TdtDecoderState &decoderState,
                                 const std::optional<Language> &language,
                                 const platform::CancellationToken &cancellation) {
    if (config_.streamingEnabled()) {
        std::int64_t estimate = 0;
        {
            // The inner scope destroys this reader before either path below opens the file again.
            const platform::audio::AudioFile audioFile(file);
            const double fileRate = audioFile.processingFormat().sampleRate;
            // A rate of zero would divide by zero; the estimate then stays 0. Rounding goes up:
            // 1,000,001 frames at 32 kHz for a 16 kHz target are 500,000.5 samples, counted as
            // 500,001.
            if (fileRate > 0)
                estimate = static_cast<std::int64_t>(std::ceil(static_cast<double>(config_.sampleRate()) / fileRate *
                                                               static_cast<double>(audioFile.length())));
        }
        if (estimate > config_.streamingThreshold())
            return transcribeDiskBacked(file, decoderState, language, cancellation);
    }
    return transcribe(audioConverter_->resampleAudioFile(file), decoderState, language, cancellation);
}

// The decoder state is left unnamed because this path neither reads nor changes it. Audio that
// would fit one window goes to the long-audio processor here too, only without a progress session.
ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path &file, TdtDecoderState &,
                                           const std::optional<Language> &language,
                                           const platform::CancellationToken &cancellation) {
    if (!isAvailable())
        throw ASRError::notInitialized();
    // Taken before the source is made, so time measured from it includes that work.
    const auto startTime = SystemClock::now();
    auto made = AudioSourceFactory().makeDiskBackedSource(file, config_.sampleRate());
    auto source = std::make_shared<DiskBackedAudioSampleSource>(std::move(made.source));
    // Cleans up the source on each way out, including the throw for short audio and a failure
    // during transcription. It is declared after source and therefore destroyed before it, which
    // keeps the reference valid.
    struct RemoveTemporaryFile {
        const DiskBackedAudioSampleSource &source;
        ~RemoveTemporaryFile() { source.cleanup(); }
    } removeTemporaryFile{*source};

    // The real sample count decides from here on; the estimate only chose this path.
    const std::int64_t count = source->sampleCount();
    if (count < minimumSamples(config_))
        throw ASRError::invalidAudioData();
    return withProgressSession(count > maxModelSamples,
                               [&] { return runLongAudio(source, count, startTime, language, cancellation); });
}

// Checks availability and length, then splits: long audio goes to the processor, which isn't given
// decoderState, while shorter audio is decoded in a single pass that does use it.
ASRResult AsrManager::transcribeWithState(const std::vector<float> &samples, TdtDecoderState &decoderState,
                                          const std::optional<Language> &language,
                                          const platform::CancellationToken &cancellation) {
    if (!isAvailable())
        throw ASRError::notInitialized();
    const auto count = static_cast<std::int64_t>(samples.size());
    if (count < minimumSamples(config_))
        throw ASRError::invalidAudioData();
    const auto startTime = SystemClock::now();

    // The processor reads the caller's samples in place: this call outlives every read of them.
    if (count > maxModelSamples)
        return runLongAudio(std::make_shared<BorrowedAudioSampleSource>(samples), count, startTime, language,
                            cancellation);

    FrameAlignedAudio window = frameAlignedAudio(samples, true);
    // The window is brought to exactly maxModelSamples, with zeros after the audio. The length
    // before padding travels separately in originalLength, so the padding isn't passed off as
    // audio.
    window.samples.resize(static_cast<std::size_t>(maxModelSamples), 0.0F);
    PassOptions options;
    options.originalLength = window.frameAlignedLength;
    options.isLastChunk = true;
    options.language = language;
    const InferenceResult decoded = executeMLInferenceWithTimings(window.samples, decoderState, options, cancellation);
    const TdtHypothesis &hypothesis = decoded.hypothesis;

    ASRResult result;
    // Measured right after decoding, so building the text and the timings isn't included.
    result.processingTime = secondsSince(startTime);
    result.text = convertTokensToText(hypothesis.ySequence);
    // Text made up only of blanks and line ends counts as empty and gets the lowest confidence,
    // whatever the tokens scored.
    result.confidence =
        calculateConfidence(static_cast<int>(hypothesis.ySequence.size()),
                            platform::text::trimmedBlanksAndLineEnds(result.text).empty(), hypothesis.tokenConfidences);
    // Uses the caller's sample count, not the padded window: 40,000 samples at 16 kHz are 2.5
    // seconds.
    result.duration = static_cast<double>(count) / static_cast<double>(config_.sampleRate());
    result.tokenTimings = createTokenTimings(hypothesis.ySequence, hypothesis.timestamps, hypothesis.tokenConfidences,
                                             hypothesis.tokenDurations);
    return result;
}

} // namespace sonvale
