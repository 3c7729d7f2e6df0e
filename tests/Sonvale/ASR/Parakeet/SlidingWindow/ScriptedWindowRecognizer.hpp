/*
 * Gives the sliding-window tests a recognizer that needs no model, plus helpers that build its
 * answers and the audio to feed. Each decode is logged as a Call and then answered by the test's
 * script, so a test can both steer the manager and inspect what it was handed. Audio samples carry
 * their own index as value, which lets the first sample of a recorded window reveal where that
 * window began. The log is guarded by a mutex because decoding runs on another thread than the
 * test's.
 */
#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowRecognizer.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonvale::testing {

// A window recognizer whose answers come from a script, one per window, recording every call. Token
// ids map to words through `words` (each id one word); timings are frames × 0.08 s.
class ScriptedWindowRecognizer : public SlidingWindowRecognizer {
public:
    // The arguments of one transcribeChunk() call, stored before the script runs, so a call whose
    // script throws is counted too.
    struct Call {
        std::size_t sampleCount;
        float firstSample; // the feeding helper writes each sample's absolute index
        int globalFrameOffset;
        bool isLastChunk;
        std::vector<int> previousTokens;
        // Kept only to compare addresses between calls; the state may be gone by the time a test
        // looks, so it must not be read through.
        const void *stateStorage; // identifies the decoder state's arrays
    };
    using Script = std::function<AsrManager::ChunkTranscription(const Call &call, std::size_t index)>;

    explicit ScriptedWindowRecognizer(Script script = {}) : script_(std::move(script)) {}

    std::map<int, std::string> words{{1, "we"}, {2, "met"},  {3, "the"},   {4, "cube"},  {5, "team"},
                                     {6, "at"}, {7, "noon"}, {8, "hello"}, {9, "world"}, {10, "again"}};
    // A script may change this in mid-stream: one test sets it to -1 so that no new decoder state
    // can be made.
    int layers = 2;

    AsrManager::ChunkTranscription transcribeChunk(const std::vector<float> &samples, TdtDecoderState &decoderState,
                                                   const std::vector<int> &previousTokens, const std::vector<int> &,
                                                   int globalFrameOffset, bool isLastChunk,
                                                   const std::optional<Language> &) override {
        // An empty window records -1, which no sample index can equal.
        Call call{samples.size(), samples.empty() ? -1.0F : samples.front(), globalFrameOffset, isLastChunk,
                  previousTokens, decoderState.hiddenState.data<float>()};
        std::size_t index;
        {
            // Index and entry are taken under one lock so that they agree. The lock ends before
            // the script runs, since a script that blocks would otherwise hold up calls().
            std::lock_guard lock(mutex_);
            index = calls_.size();
            calls_.push_back(call);
        }
        if (!script_)
            return {};
        return script_(call, index);
    }
    // Ids without a word are skipped along with their space: {1, 99, 2} gives "we met".
    std::string convertTokensToText(const std::vector<int> &tokenIds) const override {
        std::string text;
        for (const int id : tokenIds)
            if (const auto found = words.find(id); found != words.end())
                text += (text.empty() ? "" : " ") + found->second;
        return text;
    }
    std::vector<TokenTiming> createTokenTimings(const std::vector<int> &tokenIds, const std::vector<int> &timestamps,
                                                const std::vector<float> &confidences) const override {
        std::vector<TokenTiming> timings;
        // The shorter of ids and timestamps sets the count, and a missing confidence becomes 0.
        // Frame 2 spans 0.16 s to 0.24 s.
        for (std::size_t i = 0; i < tokenIds.size() && i < timestamps.size(); ++i) {
            const auto found = words.find(tokenIds[i]);
            timings.push_back(TokenTiming{found != words.end() ? "\u2581" + found->second : "token", tokenIds[i],
                                          timestamps[i] * 0.08, (timestamps[i] + 1) * 0.08,
                                          i < confidences.size() ? confidences[i] : 0.0F});
        }
        return timings;
    }
    // An empty window scores 0.1 and a count mismatch 0.5; otherwise the result is the mean, held
    // within 0.1 and 1.0.
    float calculateConfidence(int tokenCount, bool isEmpty, const std::vector<float> &confidences) const override {
        if (isEmpty)
            return 0.1F;
        if (confidences.empty() || static_cast<int>(confidences.size()) != tokenCount)
            return 0.5F;
        float sum = 0;
        for (const float c : confidences)
            sum += c;
        return std::clamp(sum / static_cast<float>(confidences.size()), 0.1F, 1.0F);
    }
    int decoderLayerCount() const override { return layers; }
    void cleanup() override { cleanedUp = true; }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    bool cleanedUp = false;

private:
    Script script_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// A window's answer: tokens at frames 1, 2, ... with one confidence for all.
inline AsrManager::ChunkTranscription answer(std::vector<int> tokens, float confidence, int dropped = 0) {
    AsrManager::ChunkTranscription result;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        result.timestamps.push_back(static_cast<int>(i) + 1);
        result.confidences.push_back(confidence);
    }
    result.tokens = std::move(tokens);
    result.droppedPreviousTokens = dropped;
    return result;
}

// 16 kHz mono float buffers whose samples hold their absolute index, `bufferSamples` at a time.
inline std::vector<platform::audio::AudioPCMBuffer> indexedBuffers(std::size_t totalSamples, std::size_t bufferSamples,
                                                                   std::size_t firstIndex = 0) {
    std::vector<platform::audio::AudioPCMBuffer> buffers;
    // The last buffer takes the remainder: 5000 samples at 1600 give 1600, 1600, 1600 and 200.
    // bufferSamples must be above 0, or start would never advance.
    for (std::size_t start = 0; start < totalSamples; start += bufferSamples) {
        const auto frames = static_cast<std::uint32_t>(std::min(bufferSamples, totalSamples - start));
        auto buffer = platform::audio::AudioPCMBuffer::make(platform::audio::AudioFormat::float32(16000, 1), frames);
        if (!buffer)
            throw std::runtime_error("no buffer");
        buffer->setFrameLength(frames);
        float *data = buffer->floatChannelData(0);
        // A float holds whole numbers exactly up to 16,777,216, far above the 480,000 samples of
        // the longest feeds, so indices can be compared for equality.
        for (std::uint32_t i = 0; i < frames; ++i)
            data[i] = static_cast<float>(firstIndex + start + i);
        buffers.push_back(std::move(*buffer));
    }
    return buffers;
}

} // namespace sonvale::testing
