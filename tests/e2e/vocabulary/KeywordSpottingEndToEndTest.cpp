#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcModels.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CtcKeywordSpotter.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "asr-standins/CtcStandInModels.hpp"
#include "asr-standins/ToneWords.hpp"
#include "e2e/support/StandInHub.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
namespace asr = standins::asr;

void writeSpotterRepository(const fs::path &folder) {
    asr::writeCtcSpotterMelSpectrogramModel(folder / CtcModels::melSpectrogramFile);
    asr::writeCtcSpotterEncoderModel(folder / CtcModels::encoderFile);
    std::ofstream(folder / CtcModels::vocabularyFile) << asr::ctcVocabularyJson();
    std::ofstream(folder / CtcModels::tokenizerFile) << asr::ctcTokenizerJson();
}

TEST(KeywordSpottingEndToEndTest, TokenizesATextVocabularyAndSpotsSpokenTermsAcrossTwoWindows) {
    testing::StandInHub hub(Repo::parakeetCtc110m, writeSpotterRepository);
    testing::TemporaryDirectory temp;
    std::ofstream(temp / "terms.txt") << "# tone phrases\nsol\ndo re: doh ray\nmi fa\nla si\nsi ut\nfa\n";

    const auto [vocabulary, models] =
        CustomVocabularyContext::loadWithCtcTokens((temp / "terms.txt").string(), CtcModelVariant::ctc110m);
    ASSERT_EQ(vocabulary.terms.size(), 6U);
    const std::map<std::string, std::vector<int>> expectedIds{{"sol", {505}},        {"do re", {101, 202}},
                                                              {"mi fa", {303, 404}}, {"la si", {606, 707}},
                                                              {"si ut", {707, 808}}, {"fa", {404}}};
    for (const auto &term : vocabulary.terms) {
        EXPECT_EQ(term.ctcTokenIds(), expectedIds.at(term.text())) << term.text();
        EXPECT_FALSE(term.tokenIds());
    }

    // 25 s: "sol" at 2 s in the first window, "do re" inside the two windows' overlap (13 … 15 s),
    // "mi fa" at 20 s in the second window only; "fa" is spoken but too short a term to report.
    const asr::WordScript script{{"", 25}, {"sol", 8}, {"", 137}, {"do", 6}, {"", 2}, {"re", 6},
                                 {"", 63}, {"mi", 6},  {"", 2},   {"fa", 6}, {"", 51}};
    std::vector<float> samples = asr::renderToneWords(script);
    samples.resize(400000, 0.0F);
    // Where each spoken term starts and ends, in frames of 0.08 s. A match covers one frame of each
    // held word at least (staying on a word costs its log-probability again), so it lies inside.
    struct Spoken {
        int start, end;
    };
    const std::map<std::string, Spoken> spokenAt{{"sol", {25, 33}}, {"do re", {170, 184}}, {"mi fa", {247, 261}}};

    const CtcKeywordSpotter spotter(models, static_cast<int>(models.vocabulary().size()));
    ASSERT_EQ(spotter.blankId(), asr::kCtcBlankId);
    const auto result = spotter.spotKeywordsWithLogProbs(samples, vocabulary, -3.0F);
    // The second window's 192000 samples keep ceil(192000 / (240000 / 188)) = 151 frames, 25 shared.
    EXPECT_EQ(result.totalFrames, 188 + 151 - 25);
    std::map<std::string, int> found;
    for (const auto &detection : result.detections) {
        ++found[detection.term.text()];
        ASSERT_TRUE(spokenAt.count(detection.term.text())) << "unspoken " << detection.term.text();
        const Spoken &spoken = spokenAt.at(detection.term.text());
        constexpr double frame = 0.08;
        EXPECT_GE(detection.startTime, (spoken.start - 1) * frame) << detection.term.text();
        EXPECT_LE(detection.endTime, (spoken.end + 1) * frame) << detection.term.text();
        EXPECT_LT(detection.startTime, detection.endTime) << detection.term.text();
        EXPECT_GT(detection.score, -1.0F) << detection.term.text();
    }
    EXPECT_EQ(found, (std::map<std::string, int>{{"sol", 1}, {"do re", 1}, {"mi fa", 1}}));
}

} // namespace
} // namespace sonvale
