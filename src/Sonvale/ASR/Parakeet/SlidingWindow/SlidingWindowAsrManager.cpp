/*
 * Turns a live stream of audio buffers into text, window by window. streamAudio() queues buffers;
 * a thread begun by startStreaming() converts them to samples and cuts overlapping windows by
 * their position in the stream; finish() closes the queue, joins the thread and returns the text.
 * A recognizer must be loaded before the start. One mutex guards the state shared with callers and
 * is released while a window is decoded, so a generation counter shows whether reset() came in
 * between. A window that fails is counted and skipped, and decoding goes on with a fresh decoder
 * state.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManagerWindow.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowRecognizer.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/core/CancellationToken.hpp"
#include "platform/core/Channel.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <utility>

namespace sonvale {
namespace {

// The batch recognizer over a loaded Parakeet model set.
class ParakeetWindowRecognizer final : public SlidingWindowRecognizer {
public:
    explicit ParakeetWindowRecognizer(const ASRConfig &config) : manager_(config) {}

    // Gives access to the concrete manager, which loadModels() needs in order to hand over the
    // models.
    AsrManager &manager() { return manager_; }

    AsrManager::ChunkTranscription transcribeChunk(const std::vector<float> &samples, TdtDecoderState &decoderState,
                                                   const std::vector<int> &previousTokens,
                                                   const std::vector<int> &previousTokenTimestamps,
                                                   int globalFrameOffset, bool isLastChunk,
                                                   const std::optional<Language> &language) override {
        return manager_.transcribeChunk(samples, decoderState, previousTokens, previousTokenTimestamps,
                                        globalFrameOffset, isLastChunk, language);
    }
    std::string convertTokensToText(const std::vector<int> &tokenIds) const override {
        return manager_.convertTokensToText(tokenIds);
    }
    std::vector<TokenTiming> createTokenTimings(const std::vector<int> &tokenIds, const std::vector<int> &timestamps,
                                                const std::vector<float> &confidences) const override {
        return manager_.createTokenTimings(tokenIds, timestamps, confidences, {});
    }
    float calculateConfidence(int tokenCount, bool isEmpty, const std::vector<float> &confidences) const override {
        return manager_.calculateConfidence(tokenCount, isEmpty, confidences);
    }
    int decoderLayerCount() const override { return manager_.decoderLayerCount(); }
    void cleanup() override { manager_.cleanup(); }

private:
    AsrManager manager_;
};

} // namespace

SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config)
    : config_(std::move(config)), input_(std::make_unique<platform::Channel<platform::audio::AudioPCMBuffer>>()) {
    logger_.info(
        "Initialized SlidingWindowAsrManager with config: chunk=" + platform::formatNumber(config_.chunkSeconds) +
        "s left=" + platform::formatNumber(config_.leftContextSeconds) +
        "s right=" + platform::formatNumber(config_.rightContextSeconds) + "s");
}

SlidingWindowAsrManager::~SlidingWindowAsrManager() {
    // The thread works on this object's members, so it is stopped and joined here, before any
    // member is destroyed. The lock is not taken, since the thread needs it to finish its window.
    input_->close();
    if (recognizerThread_.joinable()) {
        recognizerThread_.request_stop();
        recognizerThread_.join();
    }
}

// ---- Models

void SlidingWindowAsrManager::loadModels(const std::optional<std::filesystem::path> &directory,
                                         const DownloadProgressHandler &progressHandler) {
    logger_.info("Loading ASR models...");
    const std::filesystem::path folder =
        AsrModels::download(directory, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, progressHandler);
    // Loads with the same version and precision that were passed to the download.
    loadModels(AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, std::nullopt,
                               progressHandler));
}

void SlidingWindowAsrManager::loadModels(const AsrModels &models) {
    logger_.info("Loading SlidingWindowAsrManager with provided models");
    // Kept under its concrete type, because the models are loaded through manager() after the
    // pointer has been stored as the general interface.
    auto recognizer = std::make_shared<ParakeetWindowRecognizer>(config_.asrConfig());
    {
        // Only the swap is locked; the models load outside the lock, so callers reading a
        // transcript do not wait for them.
        Lock lock(mutex_);
        recognizer_ = recognizer;
    }
    // A failed adoption leaves the unloaded recognizer in place; its windows then fail.
    recognizer->manager().loadModels(models);
    logger_.info("SlidingWindowAsrManager loaded successfully");
}

void SlidingWindowAsrManager::loadRecognizer(std::shared_ptr<SlidingWindowRecognizer> recognizer) {
    // A window being decoded holds its own reference to the earlier recognizer, so replacing it
    // here does not destroy it in mid-decode.
    Lock lock(mutex_);
    recognizer_ = std::move(recognizer);
}

void SlidingWindowAsrManager::configureVocabularyBoosting(const CustomVocabularyContext &vocabulary,
                                                          const CtcModels &ctcModels,
                                                          const std::optional<VocabularyRescorer::Config> &config) {
    // The overloads narrow step by step: models become a session, the session becomes a function,
    // and only the last one stores anything.
    configureVocabularyBoosting(std::make_shared<const VocabularyBoostingSession>(vocabulary, ctcModels, config));
    logger_.info("Vocabulary boosting configured with " + std::to_string(vocabulary.terms.size()) +
                 " terms (isLargeVocab: " + (vocabulary.terms.size() > 10 ? "true" : "false") + ")");
}

void SlidingWindowAsrManager::configureVocabularyBoosting(std::shared_ptr<const VocabularyBoostingSession> boosting) {
    configureVocabularyBoosting(
        [boosting](const std::string &text, const std::vector<TokenTiming> &timings,
                   const std::vector<float> &samples) { return boosting->rescore(text, timings, samples); });
}

void SlidingWindowAsrManager::configureVocabularyBoosting(Rescorer rescorer) {
    Lock lock(mutex_);
    vocabularyBoosting_ = std::move(rescorer);
}

// Reads the recognizer, so the mutex must be held. The state has to match the recognizer's number
// of decoder layers.
std::unique_ptr<TdtDecoderState> SlidingWindowAsrManager::freshDecoderState() const {
    const int layers = recognizer_ ? recognizer_->decoderLayerCount() : 2;
    return std::make_unique<TdtDecoderState>(TdtDecoderState::make(layers));
}

// ---- Lifecycle

void SlidingWindowAsrManager::startStreaming(AudioSource source) {
    Lock lock(mutex_);
    // The checks come before any member changes, so a refused start leaves a running stream as it
    // was.
    config_.validate();
    if (!recognizer_)
        throw ASRError::notInitialized();
    if (started_)
        throw SlidingWindowAsrError::streamAlreadyExists(audioSource_);
    logger_.info(std::string("Starting sliding-window ASR engine for source: ") +
                 SlidingWindowAsrError::sourceName(source) + "...");
    // Allocated into a local first: if this throws, no member has been touched.
    auto state = freshDecoderState();
    audioSource_ = source;
    decoderState_ = std::move(state);
    decoderStateFailure_ = nullptr;
    accumulatedTokens_.clear();
    accumulatedTokenTimestamps_.clear();
    lastWindowRenderedLastWord_.reset();
    failedWindowCount_ = 0;
    lastWindowError_.reset();
    started_ = true;
    recognizerThread_ = std::jthread([this](std::stop_token stop) { runRecognizer(stop); });
    // Kept separately because finish() and cleanup() move the thread out of its member, after
    // which the member could no longer be used to stop it.
    recognizerStop_ = recognizerThread_.get_stop_source();
    logger_.info("Sliding-window ASR engine started successfully");
}

void SlidingWindowAsrManager::streamAudio(const platform::audio::AudioPCMBuffer &buffer) {
    // Does not take the mutex, so the caller delivering audio never waits for the recognizer's
    // bookkeeping.
    input_->push(buffer);
}

std::string SlidingWindowAsrManager::finish() {
    Lock lock(mutex_);
    logger_.info("Finishing sliding-window ASR...");
    // With the input closed, the thread's loop ends and flushRemaining() handles the audio that
    // did not fill a window.
    input_->close();
    // Moved out under the lock, so another call that comes meanwhile finds nothing to join.
    std::jthread thread = std::move(recognizerThread_);
    if (thread.joinable()) {
        // The thread takes this mutex for its windows, so joining while holding it would deadlock.
        lock.unlock();
        thread.join();
        lock.lock();
    }
    if (recognizerFailure_) {
        // Cleared as it is taken, so the same failure is thrown only once.
        const std::exception_ptr failure = std::exchange(recognizerFailure_, nullptr);
        logger_.error("Recognition task failed: " + platform::describe(failure));
        std::rethrow_exception(failure);
    }
    // An empty transcript would look like silence, so the last error is thrown when windows failed
    // and none was processed. If some were processed, the text is returned and the losses are only
    // logged.
    if (processedChunks_ == 0 && lastWindowError_) {
        logger_.error("All " + std::to_string(failedWindowCount_) +
                      " window(s) failed to process; throwing last error instead of returning an empty transcript");
        throw *lastWindowError_;
    }
    if (failedWindowCount_ > 0)
        logger_.warning(std::to_string(failedWindowCount_) +
                        " window(s) failed during streaming; transcript may be missing segments");
    std::string text = finalTranscript();
    logger_.info("Final transcription: " + std::to_string(platform::text::characters(text).size()) + " characters");
    return text;
}

void SlidingWindowAsrManager::reset() {
    Lock lock(mutex_);
    // Tells a window being decoded right now that its result belongs to the old stream;
    // processWindow() compares this number after it has the lock again.
    ++generation_;
    volatileTranscript_.clear();
    confirmedTranscript_.clear();
    processedChunks_ = 0;
    failedWindowCount_ = 0;
    lastWindowError_.reset();
    // The buffer and both positions are cleared together, because a buffer index is a stream
    // position minus bufferStartIndex_. The thread and the input queue stay as they are, so later
    // audio counts from sample 0.
    sampleBuffer_.clear();
    bufferStartIndex_ = 0;
    nextWindowCenterStart_ = 0;
    if (recognizer_) {
        decoderState_ = freshDecoderState();
        decoderStateFailure_ = nullptr;
    }
    accumulatedTokens_.clear();
    accumulatedTokenTimestamps_.clear();
    lastWindowRenderedLastWord_.reset();
    logger_.info(std::string("SlidingWindowAsrManager reset for source: ") +
                 SlidingWindowAsrError::sourceName(audioSource_));
}

// Only signals the end and does not wait for the thread; cleanup(), finish() or the destructor
// joins it.
void SlidingWindowAsrManager::cancel() {
    Lock lock(mutex_);
    input_->close();
    recognizerStop_.request_stop(); // also reaches a thread that finish() is waiting for
    endUpdateStream();
    logger_.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup() {
    // cancel() takes the mutex itself, so it runs before the lock below.
    cancel();
    Lock lock(mutex_);
    std::jthread thread = std::move(recognizerThread_);
    if (thread.joinable()) {
        // Released for the join as in finish(). A thread taken here has finished decoding before
        // the recognizer is cleaned up.
        lock.unlock();
        thread.join();
        lock.lock();
    }
    if (recognizer_)
        recognizer_->cleanup();
    recognizer_.reset();
    logger_.info("SlidingWindowAsrManager resources cleaned up");
}

std::string SlidingWindowAsrManager::volatileTranscript() const {
    Lock lock(mutex_);
    // The copy is made under the lock, since the recognizer thread may change the text at any
    // moment.
    return volatileTranscript_;
}

std::string SlidingWindowAsrManager::confirmedTranscript() const {
    Lock lock(mutex_);
    return confirmedTranscript_;
}

AudioSource SlidingWindowAsrManager::source() const {
    Lock lock(mutex_);
    return audioSource_;
}

int SlidingWindowAsrManager::processedChunks() const {
    Lock lock(mutex_);
    return processedChunks_;
}

int SlidingWindowAsrManager::failedWindowCount() const {
    Lock lock(mutex_);
    return failedWindowCount_;
}

// ---- Recognizer thread

void SlidingWindowAsrManager::runRecognizer(std::stop_token stop) {
    // Runs on the recognizer thread. It waits for audio without holding the mutex and handles one
    // buffer at a time, so windows are decoded strictly in order.
    logger_.info("Recognition task started, waiting for audio...");
    try {
        while (auto buffer = input_->pop(stop)) {
            std::vector<float> samples;
            try {
                StreamingAsrUtils::appendAudio(*buffer, audioConverter_, samples);
            } catch (...) {
                const std::exception_ptr failure = std::current_exception();
                // A cancellation is not an error: the thread ends quietly and leaves nothing for
                // finish() to throw.
                if (stop.stop_requested() || platform::isCancellation(failure))
                    return;
                const auto wrapped = SlidingWindowAsrError::audioBufferProcessingFailed(failure);
                logger_.error(std::string("Audio buffer processing error: ") + wrapped.what());
                Lock lock(mutex_);
                // A buffer that cannot be converted is dropped and the stream goes on. This kind
                // of error is only logged: the decoder state stays and no failed window is
                // counted.
                attemptErrorRecoveryLocked(wrapped);
                continue;
            }
            appendSamplesAndProcess(samples, stop);
        }
        // A cancelled stream gives up what remains, as each of its windows would be given up.
        if (!stop.stop_requested())
            flushRemaining(stop);
        logger_.info("Recognition task completed");
    } catch (...) {
        // An exception leaving a thread function would end the process, so it is stored here for
        // finish() to rethrow on the caller's thread.
        Lock lock(mutex_);
        recognizerFailure_ = std::current_exception();
    }
}

// Cuts as many windows as the received audio allows. Positions count samples from the start of the
// stream. With the default configuration the first window needs 208,000 samples (chunk and right
// context) and covers 0 to 208,000; the second is centred at 176,000 and covers 144,000 to
// 384,000.
void SlidingWindowAsrManager::appendSamplesAndProcess(const std::vector<float> &samples, std::stop_token stop) {
    Lock lock(mutex_);
    sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
    const long long chunk = config_.chunkSamples(), left = config_.leftSamples(), right = config_.rightSamples();
    while (true) {
        const long long end = nextWindowCenterStart_ + chunk + right;
        const long long received = bufferStartIndex_ + static_cast<long long>(sampleBuffer_.size());
        // The right context has not fully arrived yet, so the samples wait for the next buffer or
        // for flushRemaining().
        if (received < end)
            return;
        const long long start = std::max(0LL, nextWindowCenterStart_ - left);
        // Turns stream positions into indexes of the buffer, whose first sample is at
        // bufferStartIndex_.
        const long long from = std::max(0LL, start - bufferStartIndex_), to = end - bufferStartIndex_;
        if (from >= to || to > static_cast<long long>(sampleBuffer_.size()))
            return;
        std::vector<float> window(sampleBuffer_.begin() + from, sampleBuffer_.begin() + to);
        // False means that reset() set the positions back to zero during the decode, so they must
        // not be advanced.
        if (!processWindow(lock, std::move(window), start, false, stop))
            return;
        // Advances after a failed window too, so the same audio is not tried again and a bad
        // window cannot block the stream.
        nextWindowCenterStart_ += chunk;
        trimBuffer();
    }
}

// Decodes what is left once the input has ended, when no more right context can come. Each pass
// takes at most one chunk: with the defaults, 190,000 remaining samples become one window for
// 176,000 and a last one for 14,000.
void SlidingWindowAsrManager::flushRemaining(std::stop_token stop) {
    Lock lock(mutex_);
    const long long chunk = config_.chunkSamples(), left = config_.leftSamples();
    while (true) {
        const long long total = bufferStartIndex_ + static_cast<long long>(sampleBuffer_.size());
        if (nextWindowCenterStart_ >= total)
            return;
        const long long take = std::min(total - nextWindowCenterStart_, chunk);
        const long long end = nextWindowCenterStart_ + take;
        const bool last = end >= total;
        long long start = std::max(0LL, nextWindowCenterStart_ - left);
        if (last)
            start = std::min(start, std::max(0LL, end - chunk - left));
        const long long from = std::max(0LL, start - bufferStartIndex_), to = end - bufferStartIndex_;
        if (from >= to || to > static_cast<long long>(sampleBuffer_.size()))
            return;
        std::vector<float> window(sampleBuffer_.begin() + from, sampleBuffer_.begin() + to);
        if (!processWindow(lock, std::move(window), start, last, stop))
            return;
        nextWindowCenterStart_ += take;
        trimBuffer();
    }
}

void SlidingWindowAsrManager::trimBuffer() {
    // Keeps a whole chunk beyond the left context, because the last window of flushRemaining() can
    // reach back that far. With the defaults and the next centre at 352,000, everything before
    // 144,000 is dropped.
    const long long keepFrom = std::max(0LL, nextWindowCenterStart_ - config_.leftSamples() - config_.chunkSamples());
    const long long drop = keepFrom - bufferStartIndex_;
    if (drop >= 1 && drop <= static_cast<long long>(sampleBuffer_.size())) {
        // The erased samples and the start index must change together, or every later window would
        // be cut from the wrong place.
        sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
        bufferStartIndex_ += drop;
    }
}

// Must be called with the lock held and returns with it held, but gives it up while decoding. The
// result is false only if reset() came in between; true means that the caller should move on, even
// when the window failed or was skipped.
bool SlidingWindowAsrManager::processWindow(Lock &lock, std::vector<float> window, long long windowStartSample,
                                            bool isLastChunk, std::stop_token stop) {
    if (!decoderState_) {
        logger_.error("Decoder state not initialized");
        if (decoderStateFailure_) {
            // Recovery could not allocate a state: the window is lost and counted like any failure.
            ++failedWindowCount_;
            lastWindowError_ = SlidingWindowAsrError::modelProcessingFailed(decoderStateFailure_);
            attemptErrorRecoveryLocked(*lastWindowError_);
        }
        return true;
    }
    if (!recognizer_ || stop.stop_requested())
        return true;

    WindowDecode decode;
    decode.began = std::chrono::steady_clock::now();
    decode.windowStartSample = windowStartSample;
    decode.samples = std::move(window);
    // Decoding works on a copy, so a decode that fails or is discarded leaves the current state
    // unchanged.
    decode.state = std::make_unique<TdtDecoderState>(*decoderState_);
    // This and the copies below let the decode run without the lock: the recognizer stays alive if
    // it is replaced, and reset() can clear the token lists meanwhile.
    const std::shared_ptr<SlidingWindowRecognizer> recognizer = recognizer_;
    const std::vector<int> previousTokens = accumulatedTokens_;
    const std::vector<int> previousTimestamps = accumulatedTokenTimestamps_;
    const std::uint64_t generation = generation_;
    const int globalFrameOffset = static_cast<int>(windowStartSample / AsrManager::samplesPerEncoderFrame);

    std::exception_ptr failure;
    // Decoding is the long step. Without the lock, callers can still read transcripts, reset or
    // cancel during it.
    lock.unlock();
    try {
        decode.result = recognizer->transcribeChunk(decode.samples, *decode.state, previousTokens, previousTimestamps,
                                                    globalFrameOffset, isLastChunk, config_.language);
    } catch (...) {
        // Only stored here, because the handling below changes shared state and needs the lock
        // back first.
        failure = std::current_exception();
    }
    lock.lock();

    // Checked before the failure, so that an error from the old stream is not counted against the
    // new one.
    if (generation != generation_)
        return false; // a reset() started a new stream meanwhile
    if (failure) {
        // A cancelled window is not counted as failed, so finish() does not report it as an error.
        if (platform::isCancellation(failure) || stop.stop_requested())
            return true;
        ++failedWindowCount_;
        lastWindowError_ = SlidingWindowAsrError::modelProcessingFailed(failure);
        logger_.error("Model processing error (window failure #" + std::to_string(failedWindowCount_) +
                      "): " + lastWindowError_->what());
        attemptErrorRecoveryLocked(*lastWindowError_);
        return true;
    }
    // The advanced state is adopted only after a successful decode, so the next window continues
    // from it.
    decoderState_ = std::move(decode.state);
    // A plain pointer is enough, as the local shared pointer outlives applyWindow().
    decode.recognizer = recognizer.get();
    applyWindow(decode);
    return true;
}

void SlidingWindowAsrManager::attemptErrorRecovery(const SlidingWindowAsrError &error) {
    // For callers that do not hold the mutex. Code that already holds it calls the Locked form
    // directly, as locking again here would block on itself.
    Lock lock(mutex_);
    attemptErrorRecoveryLocked(error);
}

void SlidingWindowAsrManager::attemptErrorRecoveryLocked(const SlidingWindowAsrError &error) {
    logger_.warning(std::string("Attempting error recovery for: ") + error.what());
    // Only modelProcessingFailed changes anything, by replacing the decoder state; the other kinds
    // are logged and nothing else is touched.
    switch (error.kind()) {
    case SlidingWindowAsrErrorCode::streamAlreadyExists:
        logger_.error("Stream already exists - cannot recover automatically");
        break;
    case SlidingWindowAsrErrorCode::audioBufferProcessingFailed:
        logger_.info("Recovering from audio buffer error");
        break;
    case SlidingWindowAsrErrorCode::audioConversionFailed:
        logger_.info("Recovering from audio conversion error");
        break;
    case SlidingWindowAsrErrorCode::modelProcessingFailed:
        logger_.info("Recovering from model processing error - resetting decoder state");
        resetDecoderForRecovery();
        break;
    case SlidingWindowAsrErrorCode::invalidConfiguration:
        logger_.error("Configuration error cannot be recovered automatically");
        break;
    case SlidingWindowAsrErrorCode::modelsNotLoaded:
        logger_.error("Models not loaded - cannot recover automatically");
        break;
    case SlidingWindowAsrErrorCode::bufferOverflow:
        logger_.info("Buffer overflow handled automatically");
        break;
    }
}

// Replaces only the decoder state. Accumulated tokens and transcripts stay, so the text recognized
// before the failure is kept.
void SlidingWindowAsrManager::resetDecoderForRecovery() {
    if (!recognizer_)
        return;
    try {
        decoderState_ = freshDecoderState();
        // Cleared on success, so that an earlier allocation failure is no longer charged to later
        // windows.
        decoderStateFailure_ = nullptr;
    } catch (...) {
        // Without a state the later windows cannot be decoded; each is counted as a failure (and retries
        // the allocation), so that finish() reports them.
        decoderState_.reset();
        decoderStateFailure_ = std::current_exception();
        logger_.error("Could not allocate a fresh decoder state during error recovery: " +
                      platform::describe(std::current_exception()));
        return;
    }
    logger_.info("Successfully reset decoder state during error recovery");
}

} // namespace sonvale
