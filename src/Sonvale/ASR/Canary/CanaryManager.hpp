#pragma once

#include "Sonvale/ASR/Canary/CanaryConfig.hpp"
#include "Sonvale/ASR/Canary/CanaryModels.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sonvale::platform::ml {
class MLMultiArray;
}

namespace sonvale {

// The Canary recognizer: 16 kHz mono audio in windows of 15 s every 12 s, each through the preprocessor
// and the encoder into a fixed context of 188 frames, then decoded greedily from the prompt (every step
// runs the decoder over the whole masked sequence and the projection over the last position's hidden
// state) until the end token or the decoder's input length; a window that fills the input is decoded again
// in two overlapping halves, so that dense speech keeps every token. The windows' token streams are joined on
// their shared run of tokens and read through the vocabulary without "<|…|>" tags. Operations run one
// at a time; nothing is kept between calls.
class CanaryManager {
public:
    // Refuses an empty prompt (the first step would read before the first position) and a decoder whose
    // declared input length is beyond CanaryConfig::maxDecoderInputLength.
    CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt);

    // Brings the precision's models into the store when missing, loads them and uses the English
    // transcription prompt.
    static std::unique_ptr<CanaryManager> load(CanaryPrecision precision,
                                               const DownloadProgressHandler &progressHandler = {});

    // The text of an audio file, converted to 16 kHz mono first.
    std::string transcribe(const std::filesystem::path &audioURL) const;
    std::string transcribe(const std::vector<float> &audio) const;

    static std::vector<int> mergeTokenStreams(const std::vector<int> &prefix, const std::vector<int> &suffix,
                                              int windowTokens, int minMatch);
    // The index of the first greatest element (storage order of the logical elements), starting from the
    // most negative finite float at index 0: NaN never wins.
    static int argmax(const platform::ml::MLMultiArray &logits);
    // The pieces joined, "▁" made a blank, tags removed, blanks trimmed.
    std::string detokenize(const std::vector<int> &tokens) const;

    const CanaryModels &models() const noexcept { return models_; }
    const std::vector<std::int32_t> &prompt() const noexcept { return prompt_; }

private:
    struct Context;
    struct WindowTokens {
        std::vector<int> tokens;
        bool filledInput = false; // the decoder's input filled up before the end token came (dense speech)
    };

    // The tokens of a window, split into shorter windows where it says more than the decoder's input holds;
    // throws ASRError::processingFailed naming the limit for a short one that still fills it.
    WindowTokens transcribeWhole(const float *samples, std::size_t count) const;
    WindowTokens transcribeWindow(const float *samples, std::size_t count) const;
    Context makeDecoderContext(const platform::ml::MLMultiArray &encoder, std::int64_t encoderLength) const;
    WindowTokens greedyDecode(const Context &context) const;
    // The decoder's declared "input_ids" length (128 when it declares none or a flexible one); throws
    // ASRError::processingFailed for a length above CanaryConfig::maxDecoderInputLength.
    int decoderInputLength() const;

    CanaryModels models_;
    std::vector<std::int32_t> prompt_;
    int decoderInputLength_ = CanaryConfig::maxDecoderSteps;
    mutable std::mutex mutex_;
};

} // namespace sonvale
