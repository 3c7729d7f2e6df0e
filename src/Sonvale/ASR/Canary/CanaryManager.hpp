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

struct OverlapHeard;

// The Canary recognizer: 16 kHz mono audio in windows of 15 s every 12 s, each through the preprocessor
// and the encoder into a fixed context of 188 frames, then decoded greedily from the prompt (every step
// runs the decoder over the whole masked sequence and the projection over the last position's hidden
// state) until the end token or the decoder's input length; a window that fills the input is decoded again
// in two overlapping halves, so that dense speech keeps every token, down to stretches too short for any
// speech to fill it. Such a stretch, and one whose halves hear far less than it said (a decoder inventing
// words over noise), keeps what its decoder said before it began to repeat itself, with a warning.
// The windows' token streams are joined where a decoder pass over their overlap alone, from the earlier
// window's frames, shows what both heard (`overlapSeam`), and read through the vocabulary without "<|…|>" tags.
// Operations run one at a time; nothing is kept between calls.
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
        bool cutShort = false;    // some stretch of it kept only what its decoder said before repeating itself
        bool endCutShort = false; // the stretch at its end did
        // The decoder context of the first pass over the whole stretch: a join decodes the stretch's overlap
        // with the next one from it.
        std::shared_ptr<const Context> context;
        bool onePass = true; // the tokens are that pass's own (not its halves')
    };
    struct Stretch {
        std::size_t start; // samples into the caller's audio
        std::size_t count;
    };

    // The tokens of a stretch of `audio`, split into shorter stretches where it says more than the decoder's
    // input holds. A stretch that still fills the input when too short to split, or whose halves come back
    // with far fewer tokens than their share even when cut again, keeps what its decoder said before it
    // began to repeat itself and is added to `cutShort`.
    WindowTokens transcribeWhole(const float *audio, Stretch stretch, std::vector<Stretch> &cutShort) const;
    // The tokens so far (ending with `previous`'s, heard over `previousStretch`) followed by what `next`
    // said beyond the seam that a pass over their overlap alone shows (`overlapSeam`).
    std::vector<int> joinWindows(std::vector<int> joined, const WindowTokens &previous, Stretch previousStretch,
                                 const WindowTokens &next, Stretch nextStretch, int reach) const;
    // What the decoder says over the samples from `from` (into the stretch) to the stretch's end alone.
    OverlapHeard overlapHeard(const WindowTokens &previous, std::size_t from) const;
    static WindowTokens keepBeforeRepetition(WindowTokens whole, Stretch stretch, std::vector<Stretch> &cutShort);
    // Where the second half of a stretch of `count` samples starts: a fifth of overlap, on the encoder's
    // frames, `widen` frames earlier; 0 when the stretch has no such half.
    static std::size_t halfStart(std::size_t count, std::size_t widen);
    // One warning for each run of overlapping stretches, with its start and end in the recording.
    static void warnOfCutStretches(std::vector<Stretch> stretches);
    WindowTokens transcribeWindow(const float *samples, std::size_t count) const;
    Context makeDecoderContext(const platform::ml::MLMultiArray &encoder, std::int64_t encoderLength) const;
    WindowTokens greedyDecode(const Context &context) const;
    // The decoder's declared "input_ids" length (128 when it declares none or a flexible one); throws
    // ASRError::processingFailed for a length above CanaryConfig::maxDecoderInputLength.
    int decoderInputLength() const;

    CanaryModels models_;
    std::vector<std::int32_t> prompt_;
    int decoderInputLength_ = CanaryConfig::maxDecoderSteps;
    // A stretch shorter than this that fills the decoder's input is not split further.
    std::size_t shortestSplitSamples_ = 0;
    mutable std::mutex mutex_;
};

} // namespace sonvale
