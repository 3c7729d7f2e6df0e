/*
 * Pins down the value types that a diarization run returns: speaker segments, the result that
 * holds them, stage timings and chunk embeddings. The first tests cover identity, order and
 * derived figures. The rest cover JSON both ways, where key order, number format and the refusal
 * of malformed input are all part of what is checked.
 */
#include "Sonvale/Diarizer/Core/DiarizationResult.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>

using sonvale::ChunkEmbedding;
using sonvale::DiarizationResult;
using sonvale::PipelineTimings;
using sonvale::TimedSpeakerSegment;

namespace {

TEST(TimedSpeakerSegment, EveryConstructionGetsAFreshIdThatCopiesKeep) {
    TimedSpeakerSegment first("S1", {0.5F}, 1.0F, 2.5F, 0.9F);
    TimedSpeakerSegment second("S1", {0.5F}, 1.0F, 2.5F, 0.9F);
    TimedSpeakerSegment copy = first;
    EXPECT_NE(first.id(), second.id());
    EXPECT_EQ(copy.id(), first.id());
    EXPECT_FLOAT_EQ(first.durationSeconds(), 1.5F);
    // An end before the start is not clamped: 2 − 3 gives −1.
    EXPECT_FLOAT_EQ(TimedSpeakerSegment("S2", {}, 3.0F, 2.0F, 0.1F).durationSeconds(), -1.0F);
}

TEST(DiarizationResult, KeepsSegmentsInOrderAndAbsentPartsAbsent) {
    // S2 comes before S1 on purpose, so sorting by speaker would show up.
    DiarizationResult result({TimedSpeakerSegment("S2", {}, 0, 1, 1), TimedSpeakerSegment("S1", {}, 1, 2, 1)},
                             std::nullopt, std::nullopt, std::nullopt);
    ASSERT_EQ(result.segments().size(), 2U);
    EXPECT_EQ(result.segments()[0].speakerId(), "S2");
    EXPECT_FALSE(result.speakerDatabase().has_value());
    EXPECT_FALSE(result.chunkEmbeddings().has_value());
    EXPECT_FALSE(result.timings().has_value());
}

TEST(PipelineTimings, TotalsPercentagesAndBottleneck) {
    // Inference counts segmentation, embedding extraction and clustering, while processing counts
    // all six stages. In the second case both are 2 + 2 + 1 = 5, and in the third they are 0 and 1
    // + 0.5 + 2.5 = 4.
    struct Case {
        PipelineTimings timings;
        double inference, processing;
        std::map<std::string, double> percentages;
        std::string bottleneck;
    };
    // Shares exist only for a positive total, so the first and last cases expect an empty map. The
    // bottleneck is the first stage with the largest time: with all zeros that is Model
    // Compilation, and with −1 there it is Audio Loading, the first of the zeros.
    const Case cases[] = {
        {PipelineTimings(0, 0, 0, 0, 0, 0), 0, 0, {}, "Model Compilation"},
        // The tie between segmentation and embedding extraction goes to the earlier stage.
        {PipelineTimings(0, 0, 2, 2, 1, 0),
         5,
         5,
         {{"Model Compilation", 0},
          {"Audio Loading", 0},
          {"Segmentation", 40},
          {"Embedding Extraction", 40},
          {"Speaker Clustering", 20},
          {"Post Processing", 0}},
         "Segmentation"},
        {PipelineTimings(1, 0.5, 0, 0, 0, 2.5),
         0,
         4,
         {{"Model Compilation", 25},
          {"Audio Loading", 12.5},
          {"Segmentation", 0},
          {"Embedding Extraction", 0},
          {"Speaker Clustering", 0},
          {"Post Processing", 62.5}},
         "Post Processing"},
        // A negative total is no basis for shares.
        {PipelineTimings(-1, 0, 0, 0, 0, 0), 0, -1, {}, "Audio Loading"},
    };
    for (const auto &c : cases) {
        EXPECT_DOUBLE_EQ(c.timings.totalInferenceSeconds(), c.inference);
        EXPECT_DOUBLE_EQ(c.timings.totalProcessingSeconds(), c.processing);
        // Maps compare with ==, so the shares must match to the last bit, unlike the totals above.
        // New cases need figures that come out exact.
        EXPECT_EQ(c.timings.stagePercentages(), c.percentages);
        EXPECT_EQ(c.timings.bottleneckStage(), c.bottleneck);
    }
}

TEST(PipelineTimings, EncodesEveryFieldInDeclarationOrder) {
    // ordered_json keeps insertion order, whereas plain json would sort the keys and hide a change
    // of order. The totals are 3 + 4 + 5 = 12 and 1 + … + 6 = 21.
    nlohmann::ordered_json json = PipelineTimings(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(json.dump(),
              R"({"modelCompilationSeconds":1.0,"audioLoadingSeconds":2.0,"segmentationSeconds":3.0,)"
              R"("embeddingExtractionSeconds":4.0,"speakerClusteringSeconds":5.0,)"
              R"("postProcessingSeconds":6.0,"totalInferenceSeconds":12.0,"totalProcessingSeconds":21.0})");
}

TEST(PipelineTimings, DecodingKeepsStoredTotals) {
    // The stages add up to 12 and 21, so the stored 100 and 200.5 can survive only if decoding
    // does not recompute them.
    auto decoded = nlohmann::json::parse(R"({"modelCompilationSeconds":1,"audioLoadingSeconds":2,
        "segmentationSeconds":3,"embeddingExtractionSeconds":4,"speakerClusteringSeconds":5,
        "postProcessingSeconds":6,"totalInferenceSeconds":100,"totalProcessingSeconds":200.5})")
                       .get<PipelineTimings>();
    EXPECT_DOUBLE_EQ(decoded.segmentationSeconds(), 3);
    EXPECT_DOUBLE_EQ(decoded.totalInferenceSeconds(), 100);
    EXPECT_DOUBLE_EQ(decoded.totalProcessingSeconds(), 200.5);
}

TEST(PipelineTimings, DecodingRefusesMissingKeysAndValuesOfTheWrongKind) {
    // Each variant below is a full copy with one defect, so a refusal can be put down to that
    // defect alone.
    nlohmann::json complete = PipelineTimings(1, 2, 3, 4, 5, 6);
    nlohmann::json missing = complete;
    missing.erase("totalProcessingSeconds");
    nlohmann::json text = complete;
    text["audioLoadingSeconds"] = "2";
    nlohmann::json flag = complete;
    flag["segmentationSeconds"] = true;
    for (const auto &json : {missing, text, flag, nlohmann::json::array()})
        EXPECT_THROW(json.get<PipelineTimings>(), nlohmann::json::exception) << json.dump();
}

TEST(ChunkEmbedding, RoundTripsThroughJsonInDeclarationOrder) {
    ChunkEmbedding original("S-1", 4, 2, 8.0, 9.5, {0.1F, -1.5F}, {0.125, 3.0});
    nlohmann::ordered_json json = original;
    // Widened to double, 0.1F would print as 0.10000000149011612, so the expected 0.1 needs the
    // embedding written at float precision.
    EXPECT_EQ(json.dump(), R"({"speakerId":"S-1","chunkIndex":4,"speakerIndex":2,"startTimeSeconds":8.0,)"
                           R"("endTimeSeconds":9.5,"embedding256":[0.1,-1.5],"rho128":[0.125,3.0]})");
    auto decoded = nlohmann::json::parse(json.dump()).get<ChunkEmbedding>();
    EXPECT_EQ(decoded.speakerId(), "S-1");
    EXPECT_EQ(decoded.chunkIndex(), 4);
    EXPECT_EQ(decoded.speakerIndex(), 2);
    EXPECT_DOUBLE_EQ(decoded.endTimeSeconds(), 9.5);
    // Exact equality: the short decimal form must read back as the same float.
    EXPECT_EQ(decoded.embedding256(), original.embedding256());
    EXPECT_EQ(decoded.rho128(), original.rho128());
}

TEST(ChunkEmbedding, DecodingRefusesFractionalIndicesAndBadArrays) {
    nlohmann::json complete = ChunkEmbedding("S1", 0, 1, 0, 1, {1}, {1});
    // Copies the valid object before changing one key, so the cases do not affect each other.
    auto with = [&](const char *key, nlohmann::json value) {
        nlohmann::json changed = complete;
        changed[key] = std::move(value);
        return changed;
    };
    // 18446744073709551615 is 2^64 − 1, beyond a signed 64-bit index; a bare cast to one would
    // turn it into −1 instead of failing. The other cases are a fraction, a number for a string,
    // an array with a text element and a scalar for an array.
    for (const auto &json : {with("chunkIndex", 1.5), with("speakerIndex", 18446744073709551615ULL),
                             with("speakerId", 3), with("embedding256", {1, "x"}), with("rho128", 2.0)})
        EXPECT_THROW(json.get<ChunkEmbedding>(), nlohmann::json::exception) << json.dump();
}

} // namespace
