/*
 * Checks the arithmetic from samples to encoder frames and the choice of punctuation tokens from a
 * vocabulary.
 */
#include "Sonvale/Shared/ASRConstants.hpp"

#include <gtest/gtest.h>

using sonvale::ASRConstants;

TEST(ASRConstants, FrameAndSampleArithmetic) {
    struct Case {
        int samples;
        int frames;
    };
    // A partly filled frame counts as a whole one: 240000 ÷ 1280 is 187.5, which gives 188.
    for (auto [samples, frames] : {Case{1280, 1}, {1281, 2}, {0, 0}, {240000, 188}})
        EXPECT_EQ(ASRConstants::calculateEncoderFrames(samples), frames) << samples;
    // The minimum is 0.3 seconds of audio at the given rate.
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(16000), 4800);
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(44100), 13230);
    EXPECT_EQ(ASRConstants::samplesPerEncoderFrame, 1280);
}

TEST(ASRConstants, PunctuationIdsDropOnlyOneLeadingMarkOrSpace) {
    const std::unordered_map<int, std::string> vocabulary{
        {5, "\u2581."},       {6, "?"},       {7, " !"},           {8, "\u2581\u2581."}, {9, ".."},
        {10, "\u2581\u3002"}, {11, "\uFF1F"}, {12, "\u2581hello"}, {13, "  ?"},          {14, ""},
    };
    // Left out are 8 and 13 with two leading marks or spaces, 9 with two dots, and the empty 14.
    EXPECT_EQ(ASRConstants::punctuationTokenIds(vocabulary), (std::set<int>{5, 6, 7, 10, 11}));
}
