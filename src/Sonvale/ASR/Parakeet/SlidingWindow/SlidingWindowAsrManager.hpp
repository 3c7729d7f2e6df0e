#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowTranscriptionUpdate.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
#include "Sonvale/Shared/AudioSource.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace sonvale::platform {
template <typename T> class Channel;
}
namespace sonvale::platform::audio {
class AudioPCMBuffer;
}

namespace sonvale {

class AsrModels;
class CtcModels;
class SlidingWindowRecognizer;
class VocabularyBoostingSession;
struct ASRResult;
struct CustomVocabularyContext;
struct TdtDecoderState;

// Transcribes one live audio source while it arrives: buffers the audio, decodes overlapping windows
// (left context, chunk, right context) one after another with the batch recognizer, carrying the decoder
// state and every earlier token from window to window, and keeps a tentative and a confirmed transcript
// with one update per window.
//
// Audio enters through streamAudio() from any thread without waiting; one recognizer thread converts
// it, cuts the windows and decodes them. Public operations run one at a time (one lock); the lock is
// released while a window is decoded and while finish() waits for the recognizer thread, so reset(),
// cancel() and the update stream stay responsive. Every reset() starts a new stream generation: a window
// decoded for an older generation is dropped with its decoder state.
class SlidingWindowAsrManager {
public:
    using Update = SlidingWindowTranscriptionUpdate;
    using UpdateStream = std::shared_ptr<platform::Channel<Update>>;
    // Rescores a window's text against its own samples (timings relative to them); none when there is
    // nothing to say. Must not throw.
    using Rescorer = std::function<std::optional<VocabularyRescorer::RescoreOutput>(
        const std::string &text, const std::vector<TokenTiming> &timings, const std::vector<float> &samples)>;

    explicit SlidingWindowAsrManager(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig());
    ~SlidingWindowAsrManager();
    SlidingWindowAsrManager(const SlidingWindowAsrManager &) = delete;
    SlidingWindowAsrManager &operator=(const SlidingWindowAsrManager &) = delete;

    // Downloads (when missing) and loads the v3 model set with the int8 encoder, then adopts it.
    void loadModels(const std::optional<std::filesystem::path> &directory,
                    const DownloadProgressHandler &progressHandler = {});
    // Builds the batch recognizer over an already loaded set (the same model objects).
    void loadModels(const AsrModels &models);
    // Adopts a window decoder of the caller's own.
    void loadRecognizer(std::shared_ptr<SlidingWindowRecognizer> recognizer);

    // Windows decoded after this call are rescored against the vocabulary.
    void configureVocabularyBoosting(const CustomVocabularyContext &vocabulary, const CtcModels &ctcModels,
                                     const std::optional<VocabularyRescorer::Config> &config = std::nullopt);
    // The same with a boosting session built by the caller, or with a rescorer of the caller's own.
    void configureVocabularyBoosting(std::shared_ptr<const VocabularyBoostingSession> boosting);
    void configureVocabularyBoosting(Rescorer rescorer);

    // Validates the configuration, prepares a fresh decoder state and starts the recognizer thread.
    // Throws invalidConfiguration, ASRError::notInitialized without a recognizer, and streamAlreadyExists
    // when this manager was started before (its input has a single consumer).
    void startStreaming(AudioSource source);
    // Queues one buffer; any thread, never blocks. Ignored once the input has ended.
    void streamAudio(const platform::audio::AudioPCMBuffer &buffer);
    // A new stream of window updates; it replaces (and ends) the previous one. Dropping the returned
    // stream stops the updates.
    UpdateStream transcriptionUpdates();

    // Ends the input, waits for every buffered window and the flush, and returns the final text. Throws
    // the last window error when no window at all was decoded.
    std::string finish();
    // Starts a new stream on the same input and thread: transcripts, buffer, tokens and counters are
    // cleared and the decoder state is fresh. Throws when that state cannot be allocated.
    void reset();
    // Ends the input, stops the recognizer thread (what remains is not decoded) and ends the update stream.
    void cancel();
    // cancel(), then waits for the thread and releases the recognizer's models.
    void cleanup();

    std::string volatileTranscript() const;
    std::string confirmedTranscript() const;
    AudioSource source() const;
    const SlidingWindowAsrConfig &config() const noexcept { return config_; }
    int processedChunks() const;
    int failedWindowCount() const;

    // Logs the failure and recovers what can be recovered automatically: a model processing failure
    // replaces the decoder state with a fresh one (tokens and transcripts stay). The recognizer thread
    // calls it for every failed window and every buffer it cannot convert.
    void attemptErrorRecovery(const SlidingWindowAsrError &error);

    // ---- Transcript helpers

    // Every frame plus windowStartSample / 1280; unchanged when empty or the offset is 0.
    static std::vector<int> applyGlobalFrameOffset(const std::vector<int> &frames, long long windowStartSample);
    // The non-empty ones of the two joined by one blank.
    static std::string appendingVolatile(const std::string &current, const std::string &addition);
    // The last word of a window as the user saw it: the replacement of the raw last word when one was
    // applied, else the last word of the rendered text.
    static std::optional<std::string>
    renderedLastWord(const std::string &rawText, const std::string &renderedText,
                     const std::vector<VocabularyRescorer::RescoringResult> &replacements);

private:
    using Lock = std::unique_lock<std::mutex>;
    struct WindowDecode;

    void runRecognizer(std::stop_token stop);
    void appendSamplesAndProcess(const std::vector<float> &samples, std::stop_token stop);
    void flushRemaining(std::stop_token stop);
    // False when a reset() during the decode made the window stale.
    bool processWindow(Lock &lock, std::vector<float> window, long long windowStartSample, bool isLastChunk,
                       std::stop_token stop);
    void trimBuffer();
    void resetDecoderForRecovery();
    std::unique_ptr<TdtDecoderState> freshDecoderState() const;
    void attemptErrorRecoveryLocked(const SlidingWindowAsrError &error);
    void applyWindow(const WindowDecode &decode);
    void withdrawSupersededTokens(int dropped);
    void updateTranscriptionState(const ASRResult &result, bool shouldConfirm);
    double receivedSeconds() const;
    void publish(Update update);
    std::string finalTranscript() const;
    void endUpdateStream();

    const SlidingWindowAsrConfig config_;
    AppLogger logger_{"SlidingWindowASR"};
    AudioConverter audioConverter_;
    std::unique_ptr<platform::Channel<platform::audio::AudioPCMBuffer>> input_;

    mutable std::mutex mutex_;
    std::weak_ptr<platform::Channel<Update>> updateDestination_;
    std::shared_ptr<SlidingWindowRecognizer> recognizer_;
    Rescorer vocabularyBoosting_;
    AudioSource audioSource_ = AudioSource::microphone;
    std::unique_ptr<TdtDecoderState> decoderState_;
    std::vector<int> accumulatedTokens_;
    std::vector<int> accumulatedTokenTimestamps_;
    std::optional<std::string> lastWindowRenderedLastWord_;
    std::vector<float> sampleBuffer_;
    long long bufferStartIndex_ = 0;
    long long nextWindowCenterStart_ = 0;
    std::string volatileTranscript_;
    std::string confirmedTranscript_;
    int processedChunks_ = 0;
    int failedWindowCount_ = 0;
    std::optional<SlidingWindowAsrError> lastWindowError_;
    std::uint64_t generation_ = 0;
    bool started_ = false;
    std::exception_ptr recognizerFailure_;
    std::exception_ptr decoderStateFailure_; // why recovery left the stream without a decoder state
    std::stop_source recognizerStop_{std::nostopstate};
    // Declared last: its thread ends before anything it reads is destroyed.
    std::jthread recognizerThread_;
};

} // namespace sonvale
