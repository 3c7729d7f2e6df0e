#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcModels.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Sonvale/ASR/Parakeet/TokenTiming.hpp"
#include "asr-standins/CtcStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "e2e/support/StandInHub.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace sonvale {
namespace {
namespace vocabulary_boosting_end_to_end_test {

namespace fs = std::filesystem;
namespace asr = standins::asr;

int toneToken(const std::string &word) {
    return asr::toneWords()[static_cast<std::size_t>(asr::slotOf(word))].token;
}

// A tokenizer under which the CTC stand-in hears "Kubernetes" as the tone word "sol" and the
// misrecognition "kubernetis" as "la".
std::string kubernetesTokenizerJson() {
    return asr::ctcTermTokenizerJson({{"\u2581kubernetes", toneToken("sol")},
                                      {"\u2581kubernetis", toneToken("la")},
                                      {"kubernetes", toneToken("sol")}});
}

void writeSpotterRepository(const fs::path &folder) {
    asr::writeCtcSpotterMelSpectrogramModel(folder / CtcModels::melSpectrogramFile);
    asr::writeCtcSpotterEncoderModel(folder / CtcModels::encoderFile);
    std::ofstream(folder / CtcModels::vocabularyFile) << asr::ctcVocabularyJson();
    std::ofstream(folder / CtcModels::tokenizerFile) << kubernetesTokenizerJson();
}

// The recognizer's words and their times (seconds) for "we deployed kubernetis yesterday".
std::vector<TokenTiming> transcriptTimings() {
    return {{"\u2581we", 1, 0.50, 0.80, 0.9F},
            {"\u2581deployed", 2, 0.90, 1.40, 0.9F},
            {"\u2581kuber", 3, 1.60, 1.90, 0.6F},
            {"netis", 4, 1.90, 2.20, 0.6F},
            {"\u2581yesterday", 5, 2.40, 3.00, 0.9F}};
}

TEST(VocabularyBoostingEndToEndTest, ReplacesTheMisheardTermWhereTheCtcModelHearsIt) {
    testing::StandInHub hub(Repo::parakeetCtc110m, writeSpotterRepository);
    const CtcModels models = CtcModels::downloadAndLoad();
    // "Kubernetes" is tokenized by the session; "Terraform" comes with its ids ("do"), never spoken.
    const CustomVocabularyContext vocabulary{
        {CustomVocabularyTerm("Kubernetes"),
         CustomVocabularyTerm("Terraform", 10.0F, std::nullopt, std::nullopt, std::vector<int>{toneToken("do")})},
        0.5F,
        -12.0F,
        0.52F,
        0.54F,
        3};
    const VocabularyBoostingSession session(vocabulary, models);
    EXPECT_EQ(session.vocabulary().terms[0].ctcTokenIds(), std::vector<int>{toneToken("sol")});
    EXPECT_EQ(session.spotter().blankId(), asr::kCtcBlankId);

    // 4 s: "sol" sounds from 1.6 s to 2.16 s, under "kubernetis".
    const auto spoken = asr::renderToneWords({{"", 20}, {"sol", 7}, {"", 23}});
    const auto output = session.rescore("we deployed kubernetis yesterday", transcriptTimings(), spoken);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->text, "we deployed Kubernetes yesterday");
    EXPECT_TRUE(output->wasModified);
    ASSERT_EQ(output->replacements.size(), 1U);
    EXPECT_EQ(output->replacements[0].originalWord, "kubernetis");
    EXPECT_EQ(output->detectedTerms, std::vector<std::string>{"Kubernetes"});

    // The CTC model hears "kubernetis" as it was transcribed: no term is spoken, nothing changes and
    // nothing is reported.
    const auto asTranscribed = asr::renderToneWords({{"", 20}, {"la", 7}, {"", 23}});
    EXPECT_FALSE(session.rescore("we deployed kubernetis yesterday", transcriptTimings(), asTranscribed));
}

} // namespace vocabulary_boosting_end_to_end_test
} // namespace
} // namespace sonvale
