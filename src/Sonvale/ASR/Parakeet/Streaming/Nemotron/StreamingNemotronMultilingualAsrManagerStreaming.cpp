/*
 * Collects audio samples, cuts them into chunks of a fixed length and turns the tokens decoded
 * from them into text. Samples go to the end of audioBuffer_, and audioBufferOffset_ marks where
 * the unread part starts. process runs whole chunks at once, while appendAudio just stores samples
 * for a later process or finish. finish pads and runs the rest, decodes the accumulated token ids,
 * keeps the utterance's figures for later queries and clears the tokens. Methods ending in Locked
 * expect the caller to hold the lock.
 */
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <array>

namespace sonvale {

using Manager = StreamingNemotronMultilingualAsrManager;

namespace {

// Consumed samples are dropped once the offset passes this many chunks.
constexpr std::int64_t kChunksKeptBeforeCompaction = 16;

bool endsWithClosingMark(const std::string &character) {
    static const std::array<std::string, 7> marks{".", "!", "?", "\u3002", "\uFF01", "\uFF1F", "\u2026"};
    return std::find(marks.begin(), marks.end(), character) != marks.end();
}

// The language is matched by prefix, so zh-TW counts as well as zh. With no language the answer is
// false.
bool writesFullStopAsCircle(const std::optional<std::string> &language) {
    return language && (language->starts_with("zh") || language->starts_with("ja"));
}

} // namespace

// MARK: - Audio intake

void Manager::appendAudio(const platform::audio::AudioPCMBuffer &buffer) {
    std::vector<float> samples;
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, samples);
    const auto lock = writeLock("appendAudio");
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

std::string Manager::process(const platform::audio::AudioPCMBuffer &buffer) {
    std::vector<float> samples;
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, samples);
    return process(std::span<const float>(samples));
}

std::string Manager::process(std::span<const float> samples) {
    const auto lock = writeLock("process");
    // Checked before the insert, so a call without models throws and leaves the buffer as it was.
    requireStreamingModelsLocked();
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    processWholeChunksLocked();
    return {};
}

void Manager::setChunkInference(ChunkInference inference) {
    const auto lock = writeLock("setChunkInference");
    chunkInference_ = std::move(inference);
}

// MARK: - The chunk loop

void Manager::requireStreamingModelsLocked() const {
    const bool decodePath = decoderJoint_ || decoderJointNoEncProj_ || decoderJointArgmax_ || (decoder_ && joint_);
    if (!melExtractor_ || !encoder_ || !decodePath)
        throw ASRError::notInitialized();
}

void Manager::inferChunkLocked(std::span<const float> chunk, std::optional<std::span<const float>> nextChunk) {
    // A hook that is set replaces the decoding altogether; setting an empty one brings
    // processChunkLocked back.
    if (chunkInference_)
        chunkInference_(chunk, nextChunk);
    else
        processChunkLocked(chunk, nextChunk);
}

bool Manager::tracksRescueSpansLocked() const {
    return rescueActiveLocked() && !inBlankRescue_;
}

void Manager::trackRescueSpansLocked(std::span<const float> chunk, std::int64_t startFrame) {
    // The cursor moves to the chunk's end before the spans are updated, so the caller must have
    // read startFrame earlier. The division drops a partial frame.
    rescueFrameCursor_ += static_cast<std::int64_t>(chunk.size()) / kSamplesPerEncoderFrame;
    updateRescueSpans(chunk, startFrame);
}

void Manager::processWholeChunksLocked() {
    const auto chunkSamples = static_cast<std::int64_t>(config_.chunkSamples());
    // The loop below advances by one chunk per turn; loading refuses chunk sizes below one mel frame.
    if (chunkSamples < 1)
        throw ASRError::processingFailed("Chunk length must be positive, got " + std::to_string(chunkSamples));
    // With chunks of 100 samples and 250 buffered, the first turn passes samples 0 to 99 with 100
    // to 199 as the next chunk. The second turn has no whole chunk after it and passes none, and
    // 50 samples wait.
    while (static_cast<std::int64_t>(audioBuffer_.size()) - audioBufferOffset_ >= chunkSamples) {
        // Copies: the inference may keep the next chunk while the buffer moves on.
        const auto start = audioBuffer_.begin() + audioBufferOffset_;
        const std::vector<float> chunk(start, start + chunkSamples);
        std::optional<std::vector<float>> next;
        if (static_cast<std::int64_t>(audioBuffer_.size()) - audioBufferOffset_ >= 2 * chunkSamples)
            next.emplace(start + chunkSamples, start + 2 * chunkSamples);
        const bool tracking = tracksRescueSpansLocked();
        const std::int64_t startFrame = rescueFrameCursor_;
        // If this throws, the offset has not moved and the chunk is still in the buffer for the
        // next call.
        inferChunkLocked(chunk, next ? std::optional<std::span<const float>>(*next) : std::nullopt);

        // The chunk is decoded: a failing re-decode of a span must not have it decoded twice.
        audioBufferOffset_ += chunkSamples;
        // Erasing shifts what remains, so it is put off until 17 chunks have been read. The chunk
        // is a copy and stays valid for the tracking below.
        if (audioBufferOffset_ > kChunksKeptBeforeCompaction * chunkSamples) {
            audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + audioBufferOffset_);
            audioBufferOffset_ = 0;
        }
        // Its tokens and timings are in place before its energy is looked at.
        if (tracking)
            trackRescueSpansLocked(chunk, startFrame);
    }
}

// MARK: - Finishing

std::string Manager::finish() {
    const auto lock = writeLock("finish");
    return finishLocked();
}

std::pair<std::string, std::vector<TokenTiming>> Manager::finishWithTokenTimings() {
    const auto lock = writeLock("finishWithTokenTimings");
    auto text = finishLocked();
    // Read under the same lock as the finish, so no other finish can replace the timings in
    // between.
    return {std::move(text), lastFinishTokenTimings_};
}

std::string Manager::finishLocked() {
    requireStreamingModelsLocked();
    if (!tokenizer_)
        throw ASRError::notInitialized();

    // Whole chunks buffered by appendAudio alone are run before the tail, never dropped.
    processWholeChunksLocked();
    const auto chunkSamples = static_cast<std::int64_t>(config_.chunkSamples());
    if (static_cast<std::int64_t>(audioBuffer_.size()) > audioBufferOffset_) {
        // Less than one chunk is left after the loop, so the resize can only grow the buffer: 50
        // samples of a 100-sample chunk get 50 zeros. With nothing left, no chunk of silence is
        // run.
        audioBuffer_.resize(static_cast<std::size_t>(audioBufferOffset_ + chunkSamples), 0.0F);
        const bool tracking = tracksRescueSpansLocked();
        const std::int64_t startFrame = rescueFrameCursor_;
        inferChunkLocked(std::span<const float>(audioBuffer_).subspan(static_cast<std::size_t>(audioBufferOffset_)),
                         std::nullopt);
        // Copied because the buffer is cleared before the tracking reads it. The padding is part
        // of the copy, so the cursor advances by a full chunk.
        std::vector<float> tail(audioBuffer_.begin() + audioBufferOffset_, audioBuffer_.end());
        audioBuffer_.clear();
        audioBufferOffset_ = 0;
        if (tracking)
            trackRescueSpansLocked(tail, startFrame);
    }
    // No more audio will come to close an open span, so it is closed here, before the ids are
    // decoded, and any change to the tokens still reaches the text.
    if (tracksRescueSpansLocked() && rescueSpanOpen_)
        closeSpanAndMaybeRescue();

    const auto decoded = tokenizer_->decode(accumulatedTokenIds_);
    if (!firstDetectedLanguage_)
        firstDetectedLanguage_ = decoded.detectedLanguage;
    lastFinishTokenCount_ = static_cast<std::int64_t>(accumulatedTokenIds_.size());
    lastFinishDetectedLanguage_ = firstDetectedLanguage_;
    lastFinishProcessedChunks_ = processedChunks_;
    lastFinishTokenTimings_ = std::move(accumulatedTokenTimings_);
    accumulatedTokenIds_.clear();
    // A moved-from vector has no guaranteed content, so it is cleared explicitly.
    accumulatedTokenTimings_.clear();
    if (vocabularyBias_)
        vocabularyBias_->resetMatchState();

    if (appendTerminalPunctuation_)
        return tidyTerminalPunctuation(decoded.text, lastFinishDetectedLanguage_);
    return decoded.text;
}

// MARK: - The utterance so far

std::string Manager::getPartialTranscript() {
    const auto lock = readLock();
    if (!tokenizer_)
        return {};
    auto decoded = tokenizer_->decode(accumulatedTokenIds_);
    if (!firstDetectedLanguage_)
        firstDetectedLanguage_ = decoded.detectedLanguage;
    return std::move(decoded.text);
}

std::vector<TokenTiming> Manager::getTokenTimings() const {
    const auto lock = readLock();
    return accumulatedTokenTimings_;
}

Manager::DecodeStats Manager::lastDecodeStats() const {
    const auto lock = readLock();
    return {lastFinishTokenCount_, lastFinishDetectedLanguage_, lastFinishProcessedChunks_};
}

// Counts samples already read but not yet erased; the unread part is this minus audioBufferOffset.
std::size_t Manager::bufferedSampleCount() const {
    const auto lock = readLock();
    return audioBuffer_.size();
}

std::int64_t Manager::audioBufferOffset() const {
    const auto lock = readLock();
    return audioBufferOffset_;
}

// "hello there" becomes "Hello there.", while "really?" just gets its capital. A text of blanks
// alone is returned untrimmed.
std::string Manager::tidyTerminalPunctuation(const std::string &text, const std::optional<std::string> &language) {
    const std::string trimmed = platform::text::trimmedBlanksAndLineEnds(text);
    if (trimmed.empty())
        return text;
    const auto characters = platform::text::charactersAsWritten(trimmed);
    std::string tidied = platform::text::uppercased(characters.front());
    // The rest starts after the bytes of the original first character, as upper-casing can change
    // its length.
    tidied.append(trimmed, characters.front().size());
    if (!endsWithClosingMark(characters.back()))
        tidied += writesFullStopAsCircle(language) ? "\u3002" : ".";
    return tidied;
}

} // namespace sonvale
