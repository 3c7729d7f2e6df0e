/*
 * Turns audio samples into text in one pass: the samples are scaled and run through the
 * preprocessor, the feature rows are copied into an input of a fixed bucket size, the encoder
 * returns logits, and the best ids are collapsed, decoded with the vocabulary and split into text
 * and tags. Both transcribe overloads end in transcribeDetailed, which holds the mutex for the
 * whole pass. A model output that is absent or has too few dimensions ends the call with an
 * ASRError before its values are read.
 */
#include "Sonvale/ASR/SenseVoice/SenseVoiceManager.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcDecoding.hpp"
#include "Sonvale/ASR/SenseVoice/SenseVoiceConfig.hpp"
#include "Sonvale/ASR/Shared/FrameLimit.hpp"
#include "Sonvale/ASR/Shared/LogitsArgmax.hpp"
#include "Sonvale/ASR/Shared/ModelOutputReader.hpp"
#include "Sonvale/ASR/Shared/SpecialTags.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
#include "Sonvale/Shared/MLMultiArrayOperations.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <array>

namespace sonvale {
namespace ml = platform::ml;

namespace {

constexpr std::int64_t kSenseVoiceFeatureDim = SenseVoiceConfig::featureDim;
constexpr std::array<std::string_view, 6> kLanguageTags{"zh", "en", "yue", "ja", "ko", "nospeech"};

// Distance in elements between neighbours along `axis`, for an array stored row by row without
// gaps: the product of the dimensions after it. For shape [1, 50, 560], axis 1 gives 560 and axis
// 2 gives 1.
std::int64_t senseVoiceStepOf(const ml::MLMultiArray &array, std::size_t axis) {
    std::int64_t step = 1;
    for (std::size_t d = axis + 1; d < array.shape().size(); ++d)
        step *= array.shape()[d];
    return step;
}

// Trims spaces and tabs only, so line breaks at the ends stay. Text made up of blanks gives an
// empty string, because both loops stop where begin meets end.
std::string trimSenseVoiceBlanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

} // namespace

SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm)
    : models_(std::move(models)), language_(language), textNorm_(textNorm) {
    // transcribeDetailed dereferences both models without checking, so a manager must not exist
    // without them. The vocabulary is not checked here.
    if (!models_.preprocessor || !models_.encoder)
        throw ASRError::notInitialized();
}

std::unique_ptr<SenseVoiceManager> SenseVoiceManager::load(SenseVoiceEncoderPrecision precision,
                                                           const DownloadProgressHandler &progressHandler) {
    return std::make_unique<SenseVoiceManager>(SenseVoiceModels::downloadAndLoad(precision, progressHandler),
                                               SenseVoiceConfig::defaultLanguage, SenseVoiceConfig::defaultTextNorm);
}

std::string SenseVoiceManager::transcribe(const std::filesystem::path &audioURL) const {
    // The file is read and resampled before the lock is taken, so a long conversion does not hold
    // up another transcription.
    return transcribeDetailed(AudioConverter().resampleAudioFile(audioURL)).text;
}

std::string SenseVoiceManager::transcribe(const std::vector<float> &audio) const {
    return transcribeDetailed(audio).text;
}

SenseVoiceTranscription SenseVoiceManager::transcribeDetailed(const std::vector<float> &audio) const {
    std::lock_guard lock(mutex_);
    // No samples: nothing to hear, and no [1, 0] input for the preprocessor.
    if (audio.empty())
        return {};
    ml::MLMultiArray waveform({1, static_cast<std::int64_t>(audio.size())}, ml::MLMultiArrayDataType::float32);
    // Brings samples from the -1 to 1 range to the scale of 16-bit audio while keeping them as
    // floats: 0.5 becomes 16384.
    std::transform(audio.begin(), audio.end(), waveform.data<float>(),
                   [](float sample) { return sample * SenseVoiceConfig::waveformScale; });
    const auto preprocessed = models_.preprocessor->prediction(
        ml::MLDictionaryFeatureProvider(std::map<std::string, ml::MLMultiArray>{{"waveform", waveform}}));
    const auto features = preprocessed->multiArray("features");
    if (!features)
        throw ASRError::processingFailed("SenseVoice preprocessor produced no `features`");
    const auto &shape = features->shape();
    // The copy below takes 560 values from each row, so narrower rows must be refused. Wider rows
    // pass, and their extra values are skipped because the row step comes from the actual shape.
    if (shape.size() < 3 || shape[0] < 1 || shape[2] < kSenseVoiceFeatureDim)
        throw ASRError::processingFailed("SenseVoice preprocessor output `features` has shape " +
                                         ModelOutputReader::shapeText(*features) + ", expected at least [1, T, 560]");

    const std::int64_t frames = shape[1];
    // The encoder sees at most this many frames; the rest of the audio would be lost while the text read
    // as complete, so the caller is told instead and can split the recording.
    if (frames > SenseVoiceConfig::maxFrames)
        throw ASRError::processingFailed(
            frameLimitMessage("SenseVoice", frames, SenseVoiceConfig::maxFrames, audio.size()));
    // The encoder input has one of five fixed lengths: 300 frames go into the 512 bucket. The
    // limit check above keeps the cast within int and ensures the bucket holds every frame.
    const int bucket = SenseVoiceConfig::pickBucket(static_cast<int>(frames));
    ml::MLMultiArray speech({1, bucket, kSenseVoiceFeatureDim}, ml::MLMultiArrayDataType::float32);
    const std::int64_t rowStep = senseVoiceStepOf(*features, 1), elementStep = senseVoiceStepOf(*features, 2);
    for (std::int64_t t = 0; t < frames; ++t)
        ModelOutputReader::read(*features, t * rowStep, kSenseVoiceFeatureDim, elementStep,
                                speech.data<float>() + t * kSenseVoiceFeatureDim);

    // `speech` is as long as its bucket, so the real frame count is passed separately in
    // `speech_lengths`.
    const auto encoded = models_.encoder->prediction(
        ml::MLDictionaryFeatureProvider(std::map<std::string, ml::MLMultiArray>{{"speech", speech},
                                                                                {"speech_lengths", int32Scalar(frames)},
                                                                                {"language", int32Scalar(language_)},
                                                                                {"textnorm", int32Scalar(textNorm_)}}));
    const auto logits = encoded->multiArray("ctc_logits");
    if (!logits)
        throw ASRError::processingFailed("SenseVoice encoder produced no `ctc_logits`");
    if (logits->shape().size() < 3 || logits->shape()[0] < 1)
        throw ASRError::processingFailed("SenseVoice encoder output `ctc_logits` has shape " +
                                         ModelOutputReader::shapeText(*logits) + ", expected [1, frames, vocabulary]");
    // The encoder output counts four query positions on top of the audio frames, so 300 feature
    // frames allow up to 304 output frames. Without the addition the last four frames would be
    // left undecoded.
    return splitTags(decodeRaw(*logits, frames + SenseVoiceConfig::numQueryTokens));
}

std::string SenseVoiceManager::decodeRaw(const ml::MLMultiArray &logits, std::int64_t validFrames) const {
    // The output may be shorter than the expected count, so the smaller of the two is used and the
    // read stays inside the logits. Output frames past the valid count belong to the bucket's
    // unused end and are ignored.
    const auto frames = static_cast<int>(std::min(logits.shape()[1], validFrames));
    return decodeCtcTokenIds(collapse(LogitsArgmax::argmaxPerFrame(logits, frames)), models_.vocabulary);
}

std::vector<int> SenseVoiceManager::collapse(const std::vector<int> &ids) {
    std::vector<int> kept;
    // No id compares equal to -1 in normal output, so the first non-blank id is kept.
    int previous = -1;
    for (const int id : ids) {
        if (id != SenseVoiceConfig::blankId && id != previous)
            kept.push_back(id);
        // Blanks are remembered too, which lets a blank separate two real occurrences of the same
        // id: 5 5 0 5 7 collapses to 5 5 7, not 5 7.
        previous = id;
    }
    return kept;
}

SenseVoiceTranscription SenseVoiceManager::splitTags(const std::string &raw) {
    SenseVoiceTranscription result;
    result.tags = specialTags(raw);
    result.text = trimSenseVoiceBlanks(removeSpecialTags(raw));
    // The first tag that names a language wins wherever it stands, so the tags "HAPPY", "en" give
    // "en".
    for (const auto &tag : result.tags)
        if (std::find(kLanguageTags.begin(), kLanguageTags.end(), tag) != kLanguageTags.end()) {
            result.language = tag;
            break;
        }
    // With no known language among them, the first tag is used whatever it says, so the language
    // is absent only when there are no tags.
    if (!result.language && !result.tags.empty())
        result.language = result.tags.front();
    return result;
}

} // namespace sonvale
