/*
 * Carries audio through two queues to model inputs: whole blocks from the audio queue become
 * normalized mel frames in the mel queue, and emitNextChunk() moves one mel chunk and its slice of
 * the decoder mask into the single input object. Mel work runs on eager or file enqueueing, on a
 * flushing drain, or at the next emit. Queues, running mean and mask position advance with the
 * audio, so snapshot, rollback and reset handle them together.
 */
#include "Sonvale/Diarizer/LSEEND/LSEENDFeatureProvider.hpp"

#include "Sonvale/Diarizer/LSEEND/LSEENDInput.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
#include "Sonvale/Shared/AudioMelSpectrogram.hpp"

#include <algorithm>
#include <cstddef>

namespace sonvale {

namespace {

// log10(e), which turns a natural logarithm into base 10: 2.302585 becomes about 1.
constexpr float kLog10Scale = 0.43429446f;
constexpr float kLogFloor = 1e-10f;

StreamingChunkQueue melQueueFor(const LSEENDMetadata &m) {
    return StreamingChunkQueue(static_cast<std::int64_t>(m.subsampling) * m.chunkSize, m.contextSize,
                               m.contextSize - m.subsampling + 1, m.nMels);
}

// A block is the audio one mel chunk advances by: subsampling 10, chunkSize 5 and hopLength 80
// give 4000 samples. The half-FFT context lets centred windows reach past a block's edge.
StreamingChunkQueue audioQueueFor(const LSEENDMetadata &m) {
    return StreamingChunkQueue(static_cast<std::int64_t>(m.subsampling) * m.chunkSize * m.hopLength, m.nFFT() / 2,
                               m.nFFT() / 2 - m.hopLength, 1);
}

} // namespace

// An example of the flush length: hopLength 80, contextSize 7, convDelay 9, subsampling 10 and an
// FFT of 256 give 80 * (7 + 90) + 128 = 7888 samples.
LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata &metadata, std::optional<Snapshot> restoringFrom)
    : metadata_(metadata), flushSampleCount_(static_cast<std::int64_t>(metadata.hopLength) *
                                                 (metadata.contextSize + static_cast<std::int64_t>(metadata.convDelay) *
                                                                             metadata.subsampling) +
                                             metadata.nFFT() / 2),
      melSpectrogram_(std::make_unique<AudioMelSpectrogram>(metadata.sampleRate, metadata.nMels, metadata.nFFT(),
                                                            metadata.hopLength, metadata.winLength, 0.0f, 1, kLogFloor,
                                                            AudioMelSpectrogram::LogFloorMode::clamped, true)),
      converter_(std::make_unique<AudioConverter>(static_cast<double>(metadata.sampleRate))),
      melQueue_(melQueueFor(metadata)), audioQueue_(audioQueueFor(metadata)),
      cmnMean_(static_cast<std::size_t>(metadata.nMels), 0.0f) {
    // The mask is convDelay zeros, then chunkSize ones. It is built from the metadata and is not
    // part of a snapshot, so a snapshot must come from a provider with equal metadata.
    decoderMask_.assign(static_cast<std::size_t>(metadata.convDelay), 0.0f);
    decoderMask_.insert(decoderMask_.end(), static_cast<std::size_t>(metadata.chunkSize), 1.0f);
    if (!restoringFrom) {
        input_ = std::make_unique<LSEENDInput>(metadata);
        return;
    }
    input_ = std::make_unique<LSEENDInput>(metadata, std::move(restoringFrom->state));
    melQueue_ = std::move(restoringFrom->melQueue);
    audioQueue_ = std::move(restoringFrom->audioQueue);
    cmnMean_ = std::move(restoringFrom->cmnMean);
    cmnCount_ = restoringFrom->cmnCount;
    decoderMaskEnd_ = restoringFrom->decoderMaskEnd;
}

LSEENDFeatureProvider::~LSEENDFeatureProvider() = default;

// Audio queued without eager preprocessing is not counted until it has become mel frames.
std::int64_t LSEENDFeatureProvider::readyChunks() const {
    std::lock_guard lock(lock_);
    return melQueue_.readyChunks();
}

std::int64_t LSEENDFeatureProvider::samplesPerChunk() const {
    return static_cast<std::int64_t>(metadata_.hopLength) * metadata_.subsampling * metadata_.chunkSize;
}

void LSEENDFeatureProvider::enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate,
                                         bool eagerPreprocessing) {
    std::lock_guard lock(lock_);
    if (!sampleRate || *sampleRate == static_cast<double>(metadata_.sampleRate)) {
        audioQueue_.append(samples);
    } else if (!samples.empty()) {
        const std::vector<float> gathered(samples.begin(), samples.end());
        audioQueue_.append(
            converter_->resampleWithAVAudio(gathered, *sampleRate, static_cast<double>(metadata_.sampleRate)));
    }
    if (eagerPreprocessing)
        processAudioQueueLocked();
}

std::int64_t LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path &file) {
    const std::vector<float> samples = converter_->resampleAudioFile(file);
    std::lock_guard lock(lock_);
    audioQueue_.append(samples);
    processAudioQueueLocked();
    return static_cast<std::int64_t>(samples.size());
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush) {
    std::lock_guard lock(lock_);
    audioQueue_.append(flushSampleCount_, 0.0f);
    const std::int64_t chunk = audioQueue_.chunkFloats();
    const std::int64_t unread = std::max<std::int64_t>(0, audioQueue_.unreadFloats() - audioQueue_.contextFloats());
    // With 4000-sample blocks, 9000 unread samples beyond the context leave 1000 over and get 3000
    // more. The outer modulo adds nothing when the blocks already come out even.
    audioQueue_.append((chunk - unread % chunk) % chunk, 0.0f);
    if (flush)
        processAudioQueueLocked();
}

// Each frame enters the mean before the mean is subtracted, so the first frame after a reset
// becomes all zeros; values 2 then 4 in one bin come out as 0 and 1. Frames must therefore arrive
// in order.
void LSEENDFeatureProvider::normalizeLocked(std::vector<float> &frames) {
    const std::size_t bins = cmnMean_.size();
    for (std::size_t start = 0; start + bins <= frames.size(); start += bins) {
        ++cmnCount_;
        const float weight = 1.0f / static_cast<float>(cmnCount_);
        float *frame = frames.data() + start;
        for (std::size_t m = 0; m < bins; ++m) {
            frame[m] *= kLog10Scale;
            cmnMean_[m] += (frame[m] - cmnMean_[m]) * weight;
            frame[m] -= cmnMean_[m];
        }
    }
}

// The caller must hold lock_; the mutex is not recursive, so it cannot be taken again here.
void LSEENDFeatureProvider::processAudioQueueLocked() {
    const auto audio = audioQueue_.popAllChunks();
    if (!audio)
        return;
    auto mel = melSpectrogram_->computeFlatTransposed(*audio, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded);
    mel.mel.resize(static_cast<std::size_t>(mel.melLength) * cmnMean_.size());
    normalizeLocked(mel.mel);
    melQueue_.append(mel.mel);
}

LSEENDInput *LSEENDFeatureProvider::emitNextChunk() {
    std::lock_guard lock(lock_);
    processAudioQueueLocked();
    const auto chunk = melQueue_.popNextChunk();
    if (!chunk)
        return nullptr;
    const auto chunkFrames = static_cast<std::int64_t>(metadata_.chunkSize);
    const auto maskCount = static_cast<std::int64_t>(decoderMask_.size());
    // The window slides over the mask and stops at its end. With convDelay 9 and chunkSize 5 the
    // mask has 14 entries, the end runs 5, 10, 14, 14, and the warm-up counts 5, 4, 0, 0 add up to
    // the 9 delayed frames.
    const std::int64_t end = std::min(maskCount, decoderMaskEnd_ + chunkFrames);
    decoderMaskEnd_ = end;
    const std::span<const float> mask(decoderMask_.data() + (end - chunkFrames), static_cast<std::size_t>(chunkFrames));
    input_->loadDecoderMask(mask);
    input_->loadMelFeatures(*chunk);
    input_->setWarmupFrames(static_cast<int>(std::min(chunkFrames, maskCount - end)));
    return input_.get();
}

// The state is copied because later predictions overwrite the live arrays.
LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::takeSnapshot() const {
    std::lock_guard lock(lock_);
    return Snapshot{input_->state().copy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

void LSEENDFeatureProvider::rollback(Snapshot snapshot, bool keepingState) {
    std::lock_guard lock(lock_);
    // Keeping the state leaves the model with what it heard during the trial, while the queues and
    // the mean forget that audio.
    if (!keepingState)
        input_->setState(std::move(snapshot.state));
    melQueue_ = std::move(snapshot.melQueue);
    audioQueue_ = std::move(snapshot.audioQueue);
    cmnMean_ = std::move(snapshot.cmnMean);
    cmnCount_ = snapshot.cmnCount;
    decoderMaskEnd_ = snapshot.decoderMaskEnd;
}

void LSEENDFeatureProvider::reset() {
    std::lock_guard lock(lock_);
    std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
    cmnCount_ = 0;
    // The zeroed model state brings the convolution delay back, so masking starts over.
    decoderMaskEnd_ = 0;
    melQueue_.reset();
    audioQueue_.reset();
    input_->resetState();
}

} // namespace sonvale
