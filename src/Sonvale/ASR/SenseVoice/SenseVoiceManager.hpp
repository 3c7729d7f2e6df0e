#pragma once

#include "Sonvale/ASR/SenseVoice/SenseVoiceModels.hpp"
#include "Sonvale/ASR/SenseVoice/SenseVoiceTranscription.hpp"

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

// The SenseVoice recognizer: a whole recording (at most 1800 feature frames) through the preprocessor and
// the CTC encoder (with its language and text-normalisation ids), greedy CTC decoding, and the "<|…|>"
// tags the model writes taken out of the text as tags and the detected language. Audio of more than 1800
// feature frames (about 108 s) is refused with ASRError::processingFailed naming the limit, never cut
// short silently. Operations run one at a time; nothing is kept between calls.
class SenseVoiceManager {
public:
    SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm);

    // Language 0 and text normalisation 15.
    static std::unique_ptr<SenseVoiceManager> load(SenseVoiceEncoderPrecision precision,
                                                   const DownloadProgressHandler &progressHandler = {});

    std::string transcribe(const std::filesystem::path &audioURL) const;
    std::string transcribe(const std::vector<float> &audio) const;
    SenseVoiceTranscription transcribeDetailed(const std::vector<float> &audio) const;

    // Text, language and tags of decoded text ("zh", "en", "yue", "ja", "ko" and "nospeech" are languages).
    static SenseVoiceTranscription splitTags(const std::string &raw);
    // Best id per frame collapsed: repeats merged, blanks (0) dropped.
    static std::vector<int> collapse(const std::vector<int> &ids);

private:
    std::string decodeRaw(const platform::ml::MLMultiArray &logits, std::int64_t validFrames) const;

    SenseVoiceModels models_;
    std::int32_t language_;
    std::int32_t textNorm_;
    mutable std::mutex mutex_;
};

} // namespace sonvale
