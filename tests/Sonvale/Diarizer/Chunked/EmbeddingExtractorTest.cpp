/*
 * Checks what EmbeddingExtractor feeds its model and how it reads the answer. Audio and one mask
 * go into the first row of inputs that have three rows, the model runs once per mask that reaches
 * the activity threshold, and the embeddings come back in the order of the masks. Most tests use
 * countingModel(), whose answers tell which run produced them, and ramps, whose distinct values
 * show where each sample or frame ended up.
 */
#include "support/ScriptedModel.hpp"

#include "Sonvale/Diarizer/Extraction/EmbeddingExtractor.hpp"
#include "Sonvale/Shared/DiarizerError.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace sonvale {
namespace {
namespace embedding_extractor_test {

using testing::arrayOf;
using testing::ScriptedModel;

constexpr std::size_t frames = 589;

// Answers with an embedding whose every value is the call number plus one.
std::shared_ptr<ScriptedModel> countingModel() {
    // Starting at 1 keeps the first answer apart from the zeros that stand for a mask that was not
    // run.
    return std::make_shared<ScriptedModel>([](const ScriptedModel::Values &, std::size_t call) {
        return ScriptedModel::Features{
            {"embedding", arrayOf({1, 256}, std::vector<float>(256, static_cast<float>(call + 1)))}};
    });
}

// The caller must keep (index + 1) * length within the values, as nothing is checked here.
std::vector<float> row(const std::vector<float> &values, std::size_t index, std::size_t length) {
    return {values.begin() + static_cast<std::ptrdiff_t>(index * length),
            values.begin() + static_cast<std::ptrdiff_t>((index + 1) * length)};
}

std::vector<float> ramp(std::size_t count) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), 1.0F);
    return values;
}

TEST(EmbeddingExtractor, NoMasksRunNothing) {
    const auto model = countingModel();
    EXPECT_TRUE(EmbeddingExtractor(model).getEmbeddings(std::vector<float>(160000, 0.1F), {}, 10.0F).empty());
    EXPECT_TRUE(model->calls().empty());
}

TEST(EmbeddingExtractor, AFullChunkIsPassedWholeWithEveryMaskInOrder) {
    const auto model = countingModel();
    const std::vector<float> audio = ramp(160000);
    std::vector<std::vector<float>> masks(3, std::vector<float>(frames, 0.0F));
    // The masks start at frames 0, 100 and 200 and have 50, 51 and 52 active frames, so none can
    // be mistaken for another and all are well above the threshold of 10.
    for (std::size_t mask = 0; mask < masks.size(); ++mask)
        std::fill_n(masks[mask].begin() + static_cast<std::ptrdiff_t>(mask * 100), 50 + mask, 1.0F);

    const auto embeddings = EmbeddingExtractor(model).getEmbeddings(audio, masks, 10.0F);
    ASSERT_EQ(embeddings.size(), 3U);
    // Mask i must hold the answer of run i, which shows that the runs followed the order of the
    // masks.
    for (std::size_t mask = 0; mask < 3; ++mask)
        EXPECT_EQ(embeddings[mask], std::vector<float>(256, static_cast<float>(mask + 1)));

    const auto calls = model->calls();
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(model->shapes()[0].at("waveform"), (std::vector<std::int64_t>{3, 160000}));
    EXPECT_EQ(model->shapes()[0].at("mask"), (std::vector<std::int64_t>{3, static_cast<std::int64_t>(frames)}));
    const std::vector<float> &waveform = calls[0].at("waveform");
    EXPECT_EQ(row(waveform, 0, 160000), audio);
    // The rows after the first are there to fill the fixed shape and stay zero.
    EXPECT_EQ(row(waveform, 1, 160000), std::vector<float>(160000, 0.0F));
    for (std::size_t mask = 0; mask < 3; ++mask) {
        // Each run finds its mask in row 0. As the third run sees just its own mask there, nothing
        // is left over from the runs before.
        EXPECT_EQ(row(calls[mask].at("mask"), 0, frames), masks[mask]);
        EXPECT_EQ(row(calls[mask].at("mask"), 2, frames), std::vector<float>(frames, 0.0F));
    }
}

TEST(EmbeddingExtractor, ShortAudioAndItsMaskFramesRepeatInStep) {
    const auto model = countingModel();
    const std::vector<float> audio = ramp(40000);
    const std::vector<float> mask = ramp(frames);
    EmbeddingExtractor(model).getEmbeddings(audio, {mask}, 10.0F);

    const auto calls = model->calls();
    ASSERT_EQ(calls.size(), 1U);
    const std::vector<float> waveform = row(calls[0].at("waveform"), 0, 160000);
    // The positions are the two ends of the input, the seam between the first two copies and a
    // point in the third: 80,001 reads sample 1.
    for (std::size_t p : {0UL, 39999UL, 40000UL, 80001UL, 159999UL})
        EXPECT_EQ(waveform[p], audio[p % 40000]) << "position " << p;
    // 589 frames × 40,000 / 160,000 = 147.25 frames of real audio.
    const std::vector<float> maskRow = row(calls[0].at("mask"), 0, frames);
    // 147.25 rounds to 147, so four copies cover 588 frames and the last frame starts a fifth with
    // mask[0]. ASSERT stops at the first wrong frame instead of listing hundreds.
    for (std::size_t f = 0; f < frames; ++f)
        ASSERT_EQ(maskRow[f], mask[f % 147]) << "frame " << f;
}

TEST(EmbeddingExtractor, CopiedMaskFramesRoundHalvesUp) {
    // 6 frames × 40,000 / 160,000 = 1.5 frames, rounded up to 2.
    const auto model = countingModel();
    EmbeddingExtractor(model).getEmbeddings(std::vector<float>(40000, 0.1F), {{10, 20, 30, 40, 50, 60}}, 1.0F);
    // The two copied frames fill the row three times. Its length of 6 comes from the mask, not
    // from a fixed frame count.
    EXPECT_EQ(row(model->calls()[0].at("mask"), 0, 6), (std::vector<float>{10, 20, 10, 20, 10, 20}));
}

TEST(EmbeddingExtractor, MasksBelowTheThresholdAreNotRun) {
    const auto model = countingModel();
    std::vector<float> justBelow(frames, 0.0F);
    // The threshold is compared with the sum of the mask, not with the number of active frames: 19
    // frames at 0.5 stay below 10, while 10 frames at 1 just reach it.
    std::fill_n(justBelow.begin(), 19, 0.5F); // 9.5
    std::vector<float> atThreshold(frames, 0.0F);
    std::fill_n(atThreshold.begin(), 10, 1.0F); // 10

    const auto embeddings =
        EmbeddingExtractor(model).getEmbeddings(std::vector<float>(160000, 0.1F), {justBelow, atThreshold}, 10.0F);
    // A mask that is not run keeps its place with a zero vector, so results still line up with the
    // masks.
    EXPECT_EQ(embeddings[0], std::vector<float>(256, 0.0F));
    // The value 1 marks the model's first run, so the mask before it did not use one up.
    EXPECT_EQ(embeddings[1], std::vector<float>(256, 1.0F));
    EXPECT_EQ(model->calls().size(), 1U);
}

TEST(EmbeddingExtractor, WithoutSamplesTheInputsStayZeroButTheModelRuns) {
    const auto model = countingModel();
    // The mask itself sums to 589 and passes the threshold; with no audio, no frame of it is
    // copied to the input.
    const auto embeddings = EmbeddingExtractor(model).getEmbeddings({}, {std::vector<float>(frames, 1.0F)}, 10.0F);
    const auto calls = model->calls();
    ASSERT_EQ(calls.size(), 1U);
    const auto &call = calls[0];
    EXPECT_TRUE(std::all_of(call.at("waveform").begin(), call.at("waveform").end(), [](float v) { return v == 0.0F; }));
    EXPECT_TRUE(std::all_of(call.at("mask").begin(), call.at("mask").end(), [](float v) { return v == 0.0F; }));
    // The model's answer is returned as it is, not replaced by zeros.
    EXPECT_EQ(embeddings[0], std::vector<float>(256, 1.0F));
}

TEST(EmbeddingExtractor, RefusesMasksOfDifferentLengths) {
    const auto model = countingModel();
    std::vector<std::vector<float>> masks{std::vector<float>(frames, 1.0F), std::vector<float>(frames - 1, 1.0F)};
    EXPECT_THROW(EmbeddingExtractor(model).getEmbeddings(std::vector<float>(160000, 0.1F), masks, 10.0F),
                 DiarizerError);
    // Two frames are added, which takes the second mask from one too short to one too long.
    masks[1].resize(frames + 1, 1.0F);
    EXPECT_THROW(EmbeddingExtractor(model).getEmbeddings(std::vector<float>(160000, 0.1F), masks, 10.0F),
                 DiarizerError);
    // The first mask is fine on its own, so an empty list means the lengths are compared before
    // anything runs.
    EXPECT_TRUE(model->calls().empty());
}

TEST(EmbeddingExtractor, ReadsTheFirstRowOfAnyOutputType) {
    struct Case {
        ScriptedModel::Features outputs;
        std::vector<float> expected;
    };
    std::vector<float> twoRows(512);
    std::iota(twoRows.begin(), twoRows.end(), 0.0F);
    // The half-precision case uses 0.5, which float16 holds exactly, so the converted values can
    // be compared without a tolerance.
    const std::vector<Case> cases{
        // Only row 0 is the embedding.
        {{{"embedding", arrayOf({2, 256}, twoRows)}}, row(twoRows, 0, 256)},
        {{{"embedding", arrayOf({1, 256}, std::vector<float>(256, 0.5F), platform::ml::MLMultiArrayDataType::float16)}},
         std::vector<float>(256, 0.5F)},
        // A model without the output gives zeros rather than failing.
        {{{"other", arrayOf({1, 256}, row(twoRows, 1, 256))}}, std::vector<float>(256, 0.0F)},
    };
    for (const auto &c : cases) {
        // The reference to c is good for as long as it is needed, as the model is dropped at the
        // end of each pass.
        const auto model = std::make_shared<ScriptedModel>(
            [&c](const ScriptedModel::Values &, std::size_t) { return c.outputs; });
        EXPECT_EQ(EmbeddingExtractor(model).getEmbeddings({}, {std::vector<float>(4, 1.0F)}, 1.0F)[0], c.expected);
    }
    // An output that exists but has fewer than 256 values is an error, unlike a missing one, which
    // gave zeros above.
    const auto tooShort = std::make_shared<ScriptedModel>([](const ScriptedModel::Values &, std::size_t) {
        return ScriptedModel::Features{{"embedding", arrayOf({1, 100}, std::vector<float>(100, 1.0F))}};
    });
    EXPECT_THROW(EmbeddingExtractor(tooShort).getEmbeddings({}, {std::vector<float>(4, 1.0F)}, 1.0F), DiarizerError);
}

} // namespace embedding_extractor_test
} // namespace
} // namespace sonvale
