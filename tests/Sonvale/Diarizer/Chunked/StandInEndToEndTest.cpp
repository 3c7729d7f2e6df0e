#include "StandInModels.hpp"
#include "support/TemporaryDirectory.hpp"

#include "Sonvale/Diarizer/Core/DiarizerManager.hpp"
#include "Sonvale/Diarizer/Extraction/CampPlusEmbedder.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

namespace stand_in = testing::stand_in;
using stand_in::Stretch;

// The leading :: is needed: inside sonvale, plain testing means sonvale::testing and not gtest's
// namespace.
class StandInEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new testing::TemporaryDirectory();
        stand_in::writeSegmentationModel(*folder_ / "pyannote_segmentation.mlmodelc");
        stand_in::writeEmbeddingModel(*folder_ / "wespeaker_v2.mlmodelc");
        stand_in::writeCampPlusPreprocessor(*folder_ / "CamPlusPreprocessor.mlmodelc");
        stand_in::writeCampPlusNetwork(*folder_ / "CamPlusPlus.mlmodelc");
    }
    static void TearDownTestSuite() {
        delete folder_;
        // Cleared so that a repeated run of the suite starts from null and builds a new folder.
        folder_ = nullptr;
    }

    static testing::TemporaryDirectory *folder_;
};

testing::TemporaryDirectory *StandInEndToEnd::folder_ = nullptr;

TEST_F(StandInEndToEnd, TheChunkedDiarizerKeepsTwoVoicesApartAcrossChunks) {
    const double a = stand_in::voiceAFrequency();
    const double b = stand_in::voiceBFrequency();
    // Chunks of 10 s: each voice speaks in every chunk but the last, where only A does.
    const std::vector<float> audio = stand_in::voices(
        {{a, 4}, {0, 1}, {b, 4}, {0, 1}, {a, 4}, {0, 1}, {b, 4}, {0, 1}, {a, 3}});
    DiarizerManager manager;
    manager.initialize(DiarizerModels::load(*folder_ / "pyannote_segmentation.mlmodelc",
                                            *folder_ / "wespeaker_v2.mlmodelc"));
    const DiarizationResult result = manager.performCompleteDiarization(audio);

    struct Expected {
        const char *speaker;
        float start;
        float end;
    };
    // Chunks start at 0, 10 and 20 s, so voice A has to be given label 1 in three separate chunks
    // and voice B label 2 in two.
    const std::vector<Expected> expected{{"1", 0, 4}, {"2", 5, 9}, {"1", 10, 14}, {"2", 15, 19}, {"1", 20, 23}};
    ASSERT_EQ(result.segments().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const TimedSpeakerSegment &segment = result.segments()[i];
        EXPECT_EQ(segment.speakerId(), expected[i].speaker) << "segment " << i;
        // A segmentation frame lasts 270 / 16000 = 0.016875 s, so 0.04 s allows an edge to be off
        // by about two frames.
        EXPECT_NEAR(segment.startTimeSeconds(), expected[i].start, 0.04) << "segment " << i;
        EXPECT_NEAR(segment.endTimeSeconds(), expected[i].end, 0.04) << "segment " << i;
    }
    EXPECT_EQ(manager.speakerManager().speakerCount(), 2U);

    // A later call recognises the voices it has met.
    const DiarizationResult again = manager.performCompleteDiarization(stand_in::voices({{b, 3}}));
    ASSERT_EQ(again.segments().size(), 1U);
    // B is the first voice heard in this call, so numbering that started afresh would call it 1;
    // label 2 has to come from the speakers kept by the manager.
    EXPECT_EQ(again.segments()[0].speakerId(), "2");
}

TEST_F(StandInEndToEnd, CampPlusEmbeddingsSeparateTheVoices) {
    CampPlusEmbedder embedder(CampPlusModels::load(folder_->path()));
    const double a = stand_in::voiceAFrequency();
    const auto voiceA = embedder.embed(stand_in::voices({{a, 1.0}}));
    const auto voiceALouder = embedder.embed(stand_in::voices({{a, 1.5}}, 0.8F));
    const auto voiceB = embedder.embed(stand_in::voices({{stand_in::voiceBFrequency(), 1.0}}));
    ASSERT_EQ(voiceA.size(), CampPlusEmbedder::embeddingDim);
    EXPECT_NEAR(CampPlusEmbedder::cosine(voiceA, voiceA), 1.0F, 1e-5F);
    // Loudness scales the energy of the signal and of its difference alike, so the gap of their
    // logs, and with it the embedding, hardly moves.
    EXPECT_GT(CampPlusEmbedder::cosine(voiceA, voiceALouder), 0.99F);
    EXPECT_LT(CampPlusEmbedder::cosine(voiceA, voiceB), 0.7F);
}

} // namespace
} // namespace sonvale
