/*
 * Buffers samples as they arrive, extends a log-mel cache from them and cuts that cache into model
 * chunks. append() only stores samples; the work happens in nextChunk(), which runs computeMel()
 * first and then decides whether a chunk is ready. Positions are counted from the start of the
 * stream, and audioStart_ and melCacheStart_ turn them into indices of the two trimmed buffers, so
 * each trim must move its start by the amount erased.
 */
#include "Sonvale/Diarizer/Nemotron3/Nemotron3StreamingFrontend.hpp"

#include "Sonvale/Shared/AudioMelSpectrogram.hpp"

#include <algorithm>
#include <cstddef>

namespace sonvale {

namespace {

constexpr int kHalf = Nemotron3StreamingFrontend::fftSize / 2;
constexpr int kBins = Nemotron3Config::melFeatures;

std::ptrdiff_t offset(std::int64_t frames) {
    return static_cast<std::ptrdiff_t>(frames) * kBins;
}

} // namespace

// The mel object's own pre-emphasis is off because computeMel() applies it, which lets the filter
// reach back over piece borders.
Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(const Nemotron3Config &config)
    : config_(config), mel_(makeMel(0.0f)) {}

// Defined here, where AudioMelSpectrogram is a complete type, because unique_ptr needs the full
// type to delete it.
Nemotron3StreamingFrontend::~Nemotron3StreamingFrontend() = default;
Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(Nemotron3StreamingFrontend &&) noexcept = default;
Nemotron3StreamingFrontend &Nemotron3StreamingFrontend::operator=(Nemotron3StreamingFrontend &&) noexcept = default;

std::unique_ptr<AudioMelSpectrogram> Nemotron3StreamingFrontend::makeMel(float preemphasis) {
    return std::make_unique<AudioMelSpectrogram>(Nemotron3Config::sampleRate, kBins, fftSize, hop, windowLength,
                                                 preemphasis, 1, AudioMelSpectrogram::defaultLogFloor,
                                                 AudioMelSpectrogram::LogFloorMode::additive, false);
}

void Nemotron3StreamingFrontend::append(std::span<const float> samples) {
    audio_.insert(audio_.end(), samples.begin(), samples.end());
    samplesReceived_ += static_cast<std::int64_t>(samples.size());
}

void Nemotron3StreamingFrontend::reset() {
    audio_.clear();
    melCache_.clear();
    audioStart_ = 0;
    samplesReceived_ = 0;
    melCacheStart_ = 0;
    melFramesComputed_ = 0;
    nextCoreMel_ = 0;
}

std::int64_t Nemotron3StreamingFrontend::bufferedMelFrames() const noexcept {
    return static_cast<std::int64_t>(melCache_.size()) / kBins;
}

float Nemotron3StreamingFrontend::sampleAt(std::int64_t index) const {
    return audio_[static_cast<std::size_t>(index - audioStart_)];
}

void Nemotron3StreamingFrontend::computeMel(bool final) {
    const std::int64_t received = samplesReceived_;
    // Before the end a frame counts only once its whole span is in; at the end, missing samples
    // may be zeros. With 1600 samples received, the first rule gives (1600 − 256) / 160 + 1 = 9
    // frames and the final rule (1600 + 512 − 400) / 160 + 1 = 11.
    std::int64_t available = 0;
    if (final && received >= 1)
        available = (received + 2 * kHalf - windowLength) / hop + 1;
    else if (!final && received >= kHalf)
        available = (received - kHalf) / hop + 1;
    const std::int64_t first = melFramesComputed_;
    if (first >= available)
        return;

    // Frame i spans the samples from hop × i − half; samples outside the received audio read as zeros.
    const std::int64_t spanStart = hop * first - kHalf;
    const std::int64_t spanEnd = kHalf + hop * (available - 1);
    scratch_.assign(static_cast<std::size_t>(spanEnd - spanStart), 0.0f);
    for (std::int64_t n = std::max<std::int64_t>(spanStart, 0); n < std::min(spanEnd, received); ++n) {
        const float x = sampleAt(n);
        scratch_[static_cast<std::size_t>(n - spanStart)] = n == 0 ? x : x - preemph * sampleAt(n - 1);
    }
    const auto frames = available - first;
    const auto result =
        mel_->computeFlatTransposed(scratch_, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded, frames);
    melCache_.insert(melCache_.end(), result.mel.begin(), result.mel.begin() + offset(frames));
    melFramesComputed_ = available;

    // One sample before the next frame's span stays, for its pre-emphasis.
    const std::int64_t keep = std::min(received, std::max<std::int64_t>(hop * available - kHalf - 1, 0));
    // The cap at received matters after a final call: with 1488 samples, 11 frames give 160 × 11 −
    // 256 − 1 = 1503, past the end of the buffer.
    if (keep > audioStart_) {
        audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(keep - audioStart_));
        audioStart_ = keep;
    }
}

std::optional<Nemotron3Chunk> Nemotron3StreamingFrontend::nextChunk(bool final) {
    constexpr int s = Nemotron3Config::subsamplingFactor;
    computeMel(final);
    const std::int64_t computed = melFramesComputed_;
    const std::int64_t coreStart = nextCoreMel_;
    std::int64_t coreEnd = coreStart + static_cast<std::int64_t>(config_.chunkLen) * s;
    const std::int64_t rightContext = static_cast<std::int64_t>(config_.chunkRightContext) * s;
    const std::int64_t leftContext = static_cast<std::int64_t>(config_.chunkLeftContext) * s;
    // Without final, core and right context must be whole; a final call accepts any remaining core
    // frame, so repeated final calls drain the stream until this returns nothing.
    if (final ? coreStart >= computed : computed < coreEnd + rightContext)
        return std::nullopt;

    coreEnd = std::min(coreEnd, computed);
    const std::int64_t right = std::min(computed - coreEnd, rightContext);
    const std::int64_t left = std::min(coreStart, leftContext);
    const std::int64_t start = coreStart - left;
    const std::int64_t length = coreEnd + right - start;

    Nemotron3Chunk chunk;
    const auto capacity = static_cast<std::int64_t>(config_.chunkMelFrames());
    // The array has its full capacity even for a short chunk, whose frames are then followed by
    // zeros; length tells how many are real.
    chunk.features.assign(static_cast<std::size_t>(offset(capacity)), 0.0f);
    const auto from = melCache_.begin() + offset(start - melCacheStart_);
    std::copy(from, from + offset(std::min(length, capacity)), chunk.features.begin());
    chunk.length = static_cast<int>(length);
    chunk.leftOffset = static_cast<int>(left);
    chunk.rightOffset = static_cast<int>(right);

    nextCoreMel_ = coreEnd;
    // The next chunk starts at most leftContext frames before its core. With a core of 48 frames
    // and 8 of left context, the first chunk leaves keep = 40; a negative value early on erases
    // nothing.
    const std::int64_t keep = coreEnd - leftContext;
    if (keep > melCacheStart_) {
        melCache_.erase(melCache_.begin(), melCache_.begin() + offset(keep - melCacheStart_));
        melCacheStart_ = keep;
    }
    return chunk;
}

} // namespace sonvale
