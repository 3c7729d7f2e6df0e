#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcDecoding.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcModels.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizer.hpp"
#include "asr-standins/CtcStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "e2e/support/StandInHub.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/Model.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
namespace asr = standins::asr;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Handed to StandInHub to fill the served repository. The file names are CtcModels' own constants,
// so a renamed file changes here too.
void writeCtcRepository(const fs::path &folder) {
    asr::writeCtcMelSpectrogramModel(folder / CtcModels::melSpectrogramFile);
    asr::writeCtcEncoderModel(folder / CtcModels::encoderFile);
    std::ofstream(folder / CtcModels::vocabularyFile) << asr::ctcVocabularyJson();
    std::ofstream(folder / CtcModels::tokenizerFile) << asr::ctcTokenizerJson();
}

// Samples of both scripts added together, padded with silence to one stand-in input.
std::vector<float> mixed(const asr::WordScript &first, const asr::WordScript &second = {}) {
    // Both scripts start at sample 0, so words at the same offset sound together. Whatever runs
    // past the fixed length is dropped.
    std::vector<float> samples(asr::kCtcStandInSamples, 0.0F);
    for (const auto *script : {&first, &second}) {
        const auto rendered = asr::renderToneWords(*script);
        for (std::size_t i = 0; i < rendered.size() && i < samples.size(); ++i)
            samples[i] += rendered[i];
    }
    return samples;
}

// The head's logits as log-probabilities over the classes of each frame.
MLMultiArray logSoftmax(const MLMultiArray &logits) {
    const std::int64_t frames = logits.shape()[1], classes = logits.shape()[2];
    MLMultiArray result({1, frames, classes}, MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < frames; ++t) {
        const auto at = [&](std::int64_t v) { return std::array<std::int64_t, 3>{0, t, v}; };
        // Subtracting the peak keeps the exponents at or below zero. Logits 1000 and 999 give a
        // sum of 1 + 0.368 and results of about -0.313 and -1.313, where exp(1000) would overflow
        // a double.
        double peak = -1e30, sum = 0;
        for (std::int64_t v = 0; v < classes; ++v)
            peak = std::max(peak, logits.value(at(v)));
        for (std::int64_t v = 0; v < classes; ++v)
            sum += std::exp(logits.value(at(v)) - peak);
        for (std::int64_t v = 0; v < classes; ++v)
            result.setValue(at(v), logits.value(at(v)) - peak - std::log(sum));
    }
    return result;
}

MLMultiArray logProbabilities(const CtcModels &models, const std::vector<float> &samples) {
    // The copy has no bounds check, so `samples` must not be longer than kCtcStandInSamples;
    // mixed() returns exactly that many. The length given to the model includes the padding.
    MLMultiArray audio({1, asr::kCtcStandInSamples}, MLMultiArrayDataType::float32);
    std::copy(samples.begin(), samples.end(), audio.data<float>());
    MLMultiArray length({1}, MLMultiArrayDataType::int32);
    length.data<std::int32_t>()[0] = asr::kCtcStandInSamples;
    const auto mel = models.melSpectrogram()->prediction(
        MLDictionaryFeatureProvider({{"audio_signal", MLFeatureValue(audio)}, {"audio_length", MLFeatureValue(length)}}));
    const auto encoded = models.encoder()->prediction(
        MLDictionaryFeatureProvider({{"melspectrogram", *mel->featureValue("melspectrogram")},
                                     {"mel_length", *mel->featureValue("mel_length")}}));
    return logSoftmax(*encoded->featureValue("ctc_head_raw_output")->multiArrayValue());
}

ARPALanguageModel bigramFavouring(const std::string &next, const fs::path &file) {
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before it is loaded. "re" and "fa" have equal unigram scores (-2.0); after "do" the listed
    // bigram scores -0.1, while the other word backs off to -0.5 + -2.0 = -2.5.
    std::ofstream(file) << "\\data\\\nngram 1=4\nngram 2=1\n\n\\1-grams:\n-1.0\tdo\t-0.5\n-2.0\tre\n-2.0\tfa\n"
                           "\\2-grams:\n-0.1\tdo\t" + next + "\n\\end\\\n";
    return ARPALanguageModel::load(file);
}

TEST(CtcEndToEndTest, DownloadsTheStandInsAndDecodesAToneWordRecording) {
    testing::StandInHub hub(Repo::parakeetCtc110m, writeCtcRepository);

    const CtcModels models = CtcModels::downloadAndLoad();

    EXPECT_EQ(models.vocabulary().at(101), "\u2581do");
    EXPECT_EQ(CtcTokenizer::load().encode("Do"), std::vector<int>{101});

    const MLMultiArray words = logProbabilities(models, mixed({{"do", 6}, {"", 2}, {"mi", 6}, {"", 2}, {"sol", 6}}));
    EXPECT_EQ(ctcGreedyDecode(words, models.vocabulary(), asr::kCtcBlankId), "do mi sol");
    const CtcBeamSearchOptions options{8, 1.0F, 0.0F, asr::kCtcBlankId, 4};
    EXPECT_EQ(ctcBeamSearch(words, models.vocabulary(), nullptr, options), "do mi sol");

    // "re" and "fa" sound equally loud after "do": the bigram decides, either way.
    const MLMultiArray tie = logProbabilities(models, mixed({{"do", 6}, {"", 2}, {"re", 6}}, {{"", 8}, {"fa", 6}}));
    testing::TemporaryDirectory temp;
    // The 8 silent units before "fa" equal the 6 of "do" plus the gap of 2, so it starts together
    // with "re". The recording is the same in both rounds and the model file is overwritten, so a
    // changed answer comes from the bigram.
    for (const std::string next : {"fa", "re"}) {
        const ARPALanguageModel lm = bigramFavouring(next, temp / "lm.arpa");
        EXPECT_EQ(ctcBeamSearch(tie, models.vocabulary(), &lm, options), "do " + next);
    }
}

} // namespace
} // namespace sonvale
