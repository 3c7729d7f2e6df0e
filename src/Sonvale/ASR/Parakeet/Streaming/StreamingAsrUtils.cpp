/*
 * Moves samples through an engine's pending-audio list and ties model loading to the hub. The
 * chunk functions hand samples from the front of the list to an operation and erase them after it
 * returns, so a throwing operation can be retried. They differ in how far the list advances and in
 * whether a short tail is padded. Since the lists are passed in by reference and no lock is taken
 * here, the caller has to guard them.
 */
#include "Sonvale/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"

#include "Sonvale/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"

#include <algorithm>
#include <stdexcept>

namespace sonvale {

void StreamingAsrUtils::appendAudio(const platform::audio::AudioPCMBuffer &buffer, const AudioConverter &converter,
                                    std::vector<float> &audioBuffer) {
    // Conversion finishes before the list is touched, which is what keeps it unchanged on a
    // failure.
    const std::vector<float> samples = converter.resampleBuffer(buffer);
    audioBuffer.insert(audioBuffer.end(), samples.begin(), samples.end());
}

void StreamingAsrUtils::resetSharedState(std::vector<float> &audioBuffer,
                                         std::vector<std::int64_t> &accumulatedTokenIds, int &processedChunks) {
    audioBuffer.clear();
    accumulatedTokenIds.clear();
    processedChunks = 0;
}

bool StreamingAsrUtils::processRemainingAudio(std::vector<float> &audioBuffer, std::size_t chunkSamples,
                                              const ChunkOperation &processChunk) {
    // With a zero length the loop below would stay true forever while erasing nothing.
    if (chunkSamples == 0)
        throw std::invalid_argument("chunk length must be positive");
    if (audioBuffer.empty())
        return false;
    // With chunks of 10 and 25 pending samples, two whole chunks run and the last 5 go out with 5
    // zeros; with 20 pending, no padded chunk follows.
    while (audioBuffer.size() >= chunkSamples) {
        processChunk(
            std::vector<float>(audioBuffer.begin(), audioBuffer.begin() + static_cast<std::ptrdiff_t>(chunkSamples)));
        audioBuffer.erase(audioBuffer.begin(), audioBuffer.begin() + static_cast<std::ptrdiff_t>(chunkSamples));
    }
    if (!audioBuffer.empty()) {
        audioBuffer.resize(chunkSamples, 0.0F);
        processChunk(audioBuffer);
    }
    audioBuffer.clear();
    return true;
}

bool StreamingAsrUtils::processFrontChunk(std::vector<float> &audioBuffer, std::size_t chunkSamples,
                                          std::size_t shiftSamples, const ChunkSpanOperation &processChunk) {
    // A caller loops while this returns true: without a positive shift it would never end.
    if (chunkSamples == 0 || shiftSamples == 0)
        throw std::invalid_argument("chunk length and shift must be positive");
    if (audioBuffer.size() < chunkSamples)
        return false;
    // The span points straight into audioBuffer, so the operation must not resize the list or keep
    // the span after it returns.
    processChunk(std::span<const float>(audioBuffer.data(), chunkSamples));
    // A shift shorter than the chunk leaves an overlap for the next call. With chunk 2560, shift
    // 1280 and 3000 pending, one chunk runs and 1720 samples stay, too few for another.
    audioBuffer.erase(audioBuffer.begin(),
                      audioBuffer.begin() + static_cast<std::ptrdiff_t>(std::min(shiftSamples, audioBuffer.size())));
    return true;
}

void StreamingAsrUtils::processPaddedTail(std::vector<float> &audioBuffer, std::size_t chunkSamples,
                                          std::size_t shiftSamples, const ChunkSpanOperation &processChunk) {
    // A shift longer than the chunk would erase samples that no chunk had contained, and a zero
    // shift would never empty the list.
    if (shiftSamples == 0 || shiftSamples > chunkSamples)
        throw std::invalid_argument("the shift must be positive and at most the chunk length");
    std::vector<float> chunk(chunkSamples);
    // With chunk 2560, shift 1280 and 3000 pending, three chunks run: one full, one with 1720
    // samples and one with 440, the last two filled up with zeros.
    while (!audioBuffer.empty()) {
        const std::size_t pending = std::min(chunkSamples, audioBuffer.size());
        std::copy_n(audioBuffer.begin(), pending, chunk.begin());
        // The chunk vector is reused between rounds, so without this fill a shorter round would
        // still carry samples from the one before.
        std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(pending), chunk.end(), 0.0F);
        processChunk(chunk);
        audioBuffer.erase(audioBuffer.begin(), audioBuffer.begin() + static_cast<std::ptrdiff_t>(
                                                                         std::min(shiftSamples, audioBuffer.size())));
    }
}

// Runs the callbacks in the order they were gathered. An exception from one stops those after it,
// and an empty callback throws std::bad_function_call.
void StreamingAsrUtils::notify(const Notifications &notifications) {
    for (const auto &[callback, text] : notifications)
        callback(text);
}

std::string StreamingAsrUtils::decodeTokens(const std::vector<std::int64_t> &ids, const Tokenizer &tokenizer) {
    return tokenizer.decode(ids);
}

std::filesystem::path StreamingAsrUtils::modelFolder(const Repo &repo,
                                                     const std::optional<std::filesystem::path> &modelsRoot) {
    return ModelHub::repositoryFolder(repo, modelsRoot ? *modelsRoot : MLModelConfigurationUtils::defaultModelsDirectory());
}

void StreamingAsrUtils::loadFromHub(const Repo &repo, const std::optional<std::filesystem::path> &modelsRoot,
                                    const std::set<std::string> &requiredFiles,
                                    const std::optional<std::string> &variant,
                                    const DownloadProgressHandler &progressHandler,
                                    const platform::CancellationToken &cancellation,
                                    const std::function<void(const std::filesystem::path &folder)> &loadFolder) {
    // The root is resolved once and used for both the folder and the hub call, so loading and
    // downloading refer to the same place.
    const std::filesystem::path root = modelsRoot ? *modelsRoot : MLModelConfigurationUtils::defaultModelsDirectory();
    const std::filesystem::path folder = modelFolder(repo, root);
    ModelHub::loadWithRecovery(
        repo, root, requiredFiles, variant, DownloadConfig::defaultConfig(), progressHandler,
        [&] { loadFolder(folder); }, nullptr, cancellation);
}

} // namespace sonvale
