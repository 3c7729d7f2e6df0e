/*
 * Checks that the feature providers pass model arrays along without copying them, by asking
 * whether the array that comes out shares storage with the one put in. A provider maps names to
 * values. The static chain functions build the next model's input from one named output of the
 * previous provider, and batchProvider builds one provider for each pair of arrays.
 */
#include "Sonvale/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "Sonvale/Shared/ZeroCopyFeatureProvider.hpp"

#include <gtest/gtest.h>

using sonvale::ZeroCopyDiarizerFeatureProvider;
using sonvale::ZeroCopyFeatureProvider;
using sonvale::platform::ml::MLFeatureValue;
using sonvale::platform::ml::MLMultiArray;
using Type = sonvale::platform::ml::MLMultiArrayDataType;

TEST(ZeroCopyFeatureProvider, HandsOutTheCallersArrays) {
    MLMultiArray audio({1, 16}, Type::float32);
    const ZeroCopyFeatureProvider provider({{"audio", audio}, {"length", MLFeatureValue::int64(16)}});
    EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"audio", "length"}));
    EXPECT_TRUE(provider.multiArray("audio")->sharesStorageWith(audio));
    // An unknown name yields an empty result rather than an exception, so callers have to test it
    // before use.
    EXPECT_FALSE(provider.featureValue("missing"));
}

TEST(ZeroCopyFeatureProvider, ChainPassesOneOutputOnUnderTheNextInputName) {
    MLMultiArray encoded({1, 4}, Type::float32);
    const ZeroCopyFeatureProvider output({{"encoder_output", encoded}, {"other", MLFeatureValue::int64(1)}});
    // Only the named output is taken over, under its new name; "other" does not reach the next
    // provider. If the source name is absent, chain returns nothing instead of an empty provider.
    const auto next = ZeroCopyFeatureProvider::chain(output, "encoder_output", "decoder_input");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->featureNames(), std::set<std::string>{"decoder_input"});
    EXPECT_TRUE(next->multiArray("decoder_input")->sharesStorageWith(encoded));
    EXPECT_FALSE(ZeroCopyFeatureProvider::chain(output, "absent", "decoder_input"));
}

TEST(ZeroCopyDiarizerFeatureProvider, ChainKeepsOtherInputsAndReplacesTheTarget) {
    MLMultiArray segments({1, 7}, Type::float32);
    MLMultiArray stale({1, 7}, Type::float32);
    MLMultiArray waveform({1, 160}, Type::float32);
    const ZeroCopyFeatureProvider output({{"segments", segments}});
    const auto next =
        ZeroCopyDiarizerFeatureProvider::chain(output, "segments", "mask", {{"waveform", waveform}, {"mask", stale}});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->featureNames(), (std::set<std::string>{"mask", "waveform"}));
    EXPECT_TRUE(next->multiArray("mask")->sharesStorageWith(segments));
    EXPECT_FALSE(ZeroCopyDiarizerFeatureProvider::chain(output, "absent", "mask", {{"waveform", waveform}}));
}

TEST(ZeroCopyDiarizerFeatureProvider, BatchPairsWaveformsWithMasksUpToTheShorterList) {
    std::vector<MLMultiArray> waveforms, masks;
    // Each pass allocates its own array, so the storage checks below also prove that waveforms and
    // masks are paired by index.
    for (int i = 0; i < 3; ++i)
        waveforms.emplace_back(std::vector<std::int64_t>{1, 160}, Type::float32);
    for (int i = 0; i < 2; ++i)
        masks.emplace_back(std::vector<std::int64_t>{1, 3}, Type::float32);
    // Three waveforms meet two masks, so two providers result and the third waveform is left out.
    // By the same rule an empty list on either side gives an empty batch.
    const auto batch = ZeroCopyDiarizerFeatureProvider::batchProvider(waveforms, masks);
    ASSERT_EQ(batch.size(), 2u);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        EXPECT_EQ(batch[i].featureNames(), (std::set<std::string>{"mask", "waveform"}));
        EXPECT_TRUE(batch[i].multiArray("waveform")->sharesStorageWith(waveforms[i]));
        EXPECT_TRUE(batch[i].multiArray("mask")->sharesStorageWith(masks[i]));
    }
    EXPECT_TRUE(ZeroCopyDiarizerFeatureProvider::batchProvider({}, masks).empty());
}
