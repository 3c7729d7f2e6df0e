/*
 * Turns audio samples into a log-mel array: the shared spectrogram computes the values frame by
 * frame, and the copy here regroups them bin by bin.
 */
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"

#include "Sonvale/Shared/AudioMelSpectrogram.hpp"

namespace sonvale {

NemotronMelExtractor::NemotronMelExtractor(std::int64_t nMels)
    : mel_(std::make_shared<AudioMelSpectrogram>(
          16000, static_cast<int>(nMels), 512, 160, 400, AudioMelSpectrogram::defaultPreemph, 1,
          AudioMelSpectrogram::defaultLogFloor, AudioMelSpectrogram::LogFloorMode::additive, false)),
      nMels_(nMels) {}

platform::ml::MLMultiArray NemotronMelExtractor::melSpectrogram(std::span<const float> samples) const {
    const auto flat =
        mel_->computeFlatTransposed(samples, 0.0F, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
    const std::int64_t frames = flat.numFrames;
    platform::ml::MLMultiArray array({1, nMels_, frames}, platform::ml::MLMultiArrayDataType::float32);
    float *target = array.data<float>();
    // The source keeps the bins of one frame together, the target the frames of one bin. With 128
    // bins and 10 frames, bin 2 of frame 3 moves from 3 * 128 + 2 = 386 to 2 * 10 + 3 = 23.
    for (std::int64_t t = 0; t < frames; ++t)
        for (std::int64_t m = 0; m < nMels_; ++m)
            target[m * frames + t] = flat.mel[static_cast<std::size_t>(t * nMels_ + m)];
    return array;
}

} // namespace sonvale
