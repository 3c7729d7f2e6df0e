/*
 * Checks voice activity detection from both ends: the rule that turns per-frame silence scores
 * into millisecond segments, and the manager that runs chunked audio through a feature model and a
 * scorer to reach such segments. The manager tests use scripted models whose features come
 * straight from the samples, so the waveform decides which frames are speech and the recorded
 * calls show how it was cut. The last tests write small folders to disk to pin down when the model
 * bundles count as present and which error a missing one raises.
 */
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/VAD/FsmnSpeechRule.hpp"
#include "Sonvale/VAD/FsmnVadManager.hpp"
#include "Sonvale/VAD/FsmnVadModels.hpp"
#include "support/ScriptedModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace sonvale {
namespace {

using testing::ScriptedModel;

std::vector<float> speechFrames(std::initializer_list<std::pair<bool, std::size_t>> runs) {
    std::vector<float> silence;
    for (const auto &[speech, count] : runs)
        silence.insert(silence.end(), count, speech ? 0.05F : 0.9F);
    return silence;
}

TEST(FsmnSpeechRule, DocumentedCases) {
    struct Case {
        const char *name;
        std::vector<float> silence;
        std::vector<FsmnVadSegment> want;
    };
    // Bounds are milliseconds at 10 ms a frame, so 50 frames reach 500. Speech that stops at frame
    // 100 ends at 1130, 13 frames later, and speech that resumes at frame 300 starts at 2790, 21
    // frames earlier. After the forced close the new segment also reaches back, so the two ranges
    // overlap by 340 ms.
    const std::vector<Case> cases{
        {"no frames", {}, {}},
        {"steady speech opens at frame 14 from 0 and stays open to the end", speechFrames({{true, 50}}), {{0, 500}}},
        {"speech 0–99 then silence", speechFrames({{true, 100}, {false, 200}}), {{0, 1130}}},
        {"speech resumes at frame 300",
         speechFrames({{true, 100}, {false, 200}, {true, 100}}),
         {{0, 1130}, {2790, 4000}}},
        {"forced close at 6,000 frames", speechFrames({{true, 7000}}), {{0, 60000}, {59660, 70000}}},
        {"exactly 0.2 is speech", std::vector<float>(30, 0.2F), {{0, 300}}},
        {"just above 0.2 is not", std::vector<float>(30, 0.2001F), {}},
        // A window sum that stays at 15 counts every other frame (more than 14 after a frame that did
        // not count), so the silence count never reaches 80 until the pattern stops.
        {"hysteresis holds a segment at 15 of 20",
         [] {
             // The 40 opening frames and twenty cycles make 440 frames, with the last speech at
             // frame 434. The end at 4480 is once more 13 frames after speech stops, which shows
             // that no five-frame gap closed the segment.
             auto s = speechFrames({{true, 40}});
             for (int cycle = 0; cycle < 20; ++cycle) {
                 const auto part = speechFrames({{true, 15}, {false, 5}});
                 s.insert(s.end(), part.begin(), part.end());
             }
             const auto tail = speechFrames({{false, 200}});
             s.insert(s.end(), tail.begin(), tail.end());
             return s;
         }(),
         {{0, 4480}}},
        {"14 speech frames of 20 never start",
         [] {
             std::vector<float> s;
             // Seven speech frames in each ten put exactly 14 into every full window of 20,
             // wherever it starts, one short of the 15 that open a segment.
             for (int i = 0; i < 400; ++i)
                 s.push_back(i % 10 < 7 ? 0.0F : 1.0F);
             return s;
         }(),
         {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decideFsmnSegments(c.silence), c.want) << c.name;
}

// Feature model double: one frame per 160 samples, every feature value the frame's first waveform
// value. Scorer double: a frame is silent (1) unless its feature lies in [speechFrom, speechTo).
struct FsmnDoubles {
    // Both are shared with the manager, so a test can read the recorded calls and shapes after
    // detection has run.
    std::shared_ptr<ScriptedModel> preprocessor;
    std::shared_ptr<ScriptedModel> scorer;
};

// A negative forcedFrames derives the frame count from the waveform; zero or more reports that
// count whatever the audio length, which lets a test imitate a model that yields too few frames.
FsmnDoubles fsmnDoubles(float speechFrom, float speechTo, std::int64_t forcedFrames = -1) {
    auto preprocessor = std::make_shared<ScriptedModel>([forcedFrames](const ScriptedModel::Values &in, std::size_t) {
        const auto &waveform = in.at("waveform");
        const std::int64_t frames = forcedFrames >= 0 ? forcedFrames : static_cast<std::int64_t>(waveform.size()) / 160;
        std::vector<float> features(static_cast<std::size_t>(frames * 400));
        // A forced count may ask for frames past the end of the waveform, so the index is held at
        // the last sample. The empty check must come first, because size() - 1 would wrap around
        // on an empty waveform.
        for (std::int64_t t = 0; t < frames; ++t)
            std::fill_n(features.begin() + t * 400, 400,
                        waveform.empty() ? 0.0F : waveform[std::min<std::size_t>(waveform.size() - 1, t * 160)]);
        return ScriptedModel::Features{{"features", testing::arrayOf({1, frames, 400}, features)}};
    });
    auto scorer = std::make_shared<ScriptedModel>([speechFrom, speechTo](const ScriptedModel::Values &in, std::size_t) {
        const auto &feats = in.at("feats");
        // Counts the frames the scorer was handed, which include those that fill up the fixed
        // input size. Each frame gets a pair of scores, silence first and its complement second.
        const std::size_t frames = feats.size() / 400;
        std::vector<float> scores;
        for (std::size_t t = 0; t < frames; ++t) {
            const bool speech = feats[t * 400] >= speechFrom && feats[t * 400] < speechTo;
            scores.push_back(speech ? 0.0F : 1.0F);
            scores.push_back(speech ? 1.0F : 0.0F);
        }
        return ScriptedModel::Features{{"scores", testing::arrayOf({1, static_cast<std::int64_t>(frames), 2}, scores)}};
    });
    return {preprocessor, scorer};
}

// Each sample is its frame's index (after the ×32,768 scale), so the feature model reports global frames.
std::vector<float> frameNumbered(std::int64_t frames) {
    std::vector<float> audio(static_cast<std::size_t>(frames * 160));
    // Dividing by a power of two is exact, so scaling back restores whole frame numbers and the
    // double's range test meets no rounding.
    for (std::size_t s = 0; s < audio.size(); ++s)
        audio[s] = static_cast<float>(s / 160) / 32768.0F;
    return audio;
}

TEST(FsmnVadManager, JoinsChunksOverTwoFramesWithoutGapOrRepeat) {
    // Speech in frames 3,000–3,199 straddles the seam at frame 3,050; any shifted frame moves both ends.
    const auto doubles = fsmnDoubles(3000, 3200);
    FsmnVadManager manager({doubles.preprocessor, doubles.scorer});
    // The offsets match the rule's own table: 21 frames before 3,000 gives 29790 and 13 frames
    // after 3,200 gives 32130. A frame lost or doubled at the seam would break that.
    EXPECT_EQ(manager.detect(frameNumbered(3500)), (std::vector<FsmnVadSegment>{{29790, 32130}}));

    const auto calls = doubles.preprocessor->calls();
    ASSERT_EQ(calls.size(), 2U);
    // The first chunk holds 3,052 frames (488,320 / 160). The second starts at frame 3,050, so two
    // frames are computed in both chunks but may count only once.
    EXPECT_EQ(calls[0].at("waveform").size(), 488320U);
    EXPECT_FLOAT_EQ(calls[1].at("waveform").front(), 3050.0F); // starts 320 samples before the frames so far
    EXPECT_EQ(calls[1].at("waveform").size(), 3500U * 160 - 488000);
    // The 3,052 and 450 frames of the chunks are filled up to input sizes of 3,072 and 512.
    EXPECT_EQ(doubles.scorer->shapesOf("feats"),
              (std::vector<std::vector<std::int64_t>>{{1, 3072, 400}, {1, 512, 400}}));
}

TEST(FsmnVadManager, ShortOrEmptyAudioAndFramelessChunks) {
    const auto doubles = fsmnDoubles(0, 1e9F);
    FsmnVadManager manager({doubles.preprocessor, doubles.scorer});
    EXPECT_TRUE(manager.detect(std::vector<float>{}).empty());
    // The scorer sees 512 frames here, but the segment must stop at 1000 because only 100 frames
    // are real.
    EXPECT_EQ(manager.detect(std::vector<float>(100 * 160, 0.0F)), (std::vector<FsmnVadSegment>{{0, 1000}}));
    EXPECT_EQ(doubles.scorer->shapesOf("feats").back(), (std::vector<std::int64_t>{1, 512, 400}));

    const auto frameless = fsmnDoubles(0, 1e9F, 0);
    FsmnVadManager none({frameless.preprocessor, frameless.scorer});
    // The audio is longer than one chunk, yet a chunk without frames must end the run quietly,
    // with no scorer call and no error.
    EXPECT_TRUE(none.detect(std::vector<float>(600000, 0.0F)).empty());
    EXPECT_TRUE(frameless.scorer->calls().empty());
}

TEST(FsmnVadManager, StopsWhenTheNextChunkWouldNotMoveForward) {
    // Two frames for a whole chunk: the next chunk would start at sample 0 again.
    const auto doubles = fsmnDoubles(0, 1e9F, 2);
    FsmnVadManager manager({doubles.preprocessor, doubles.scorer});
    // Two frames are 320 samples and the overlap takes back 320, so without a stop the loop would
    // repeat the same chunk forever. Two frames are also too few to open a segment.
    EXPECT_TRUE(manager.detect(std::vector<float>(600000, 0.0F)).empty());
    EXPECT_EQ(doubles.preprocessor->calls().size(), 1U);
}

TEST(FsmnVadManager, RefusesBadModelOutputs) {
    const auto features = [](std::int64_t frames, std::int64_t width) {
        // Only the shape matters here; the model ignores its input and reports whatever frame
        // count and width the case asks for.
        return std::make_shared<ScriptedModel>([=](const ScriptedModel::Values &, std::size_t) {
            return ScriptedModel::Features{
                {"features",
                 platform::ml::MLMultiArray({1, frames, width}, platform::ml::MLMultiArrayDataType::float32)}};
        });
    };
    const auto noOutput = std::make_shared<ScriptedModel>(
        [](const ScriptedModel::Values &, std::size_t) { return ScriptedModel::Features{}; });
    const auto goodScorer = fsmnDoubles(0, 1).scorer;
    struct Case {
        const char *name;
        std::shared_ptr<ScriptedModel> preprocessor, scorer;
        std::string message;
    };
    const std::vector<Case> cases{
        {"more frames than the largest bucket", features(3100, 400), goodScorer, "3100 frames (T)"},
        {"features of another width", features(10, 399), goodScorer, "expected [1, T, 400]"},
        {"no features", noOutput, goodScorer, "FSMN-VAD preprocessor produced no `features`"},
        {"no scores", features(10, 400), noOutput, "FSMN-VAD scorer produced no `scores`"},
    };
    for (const auto &c : cases) {
        FsmnVadManager manager({c.preprocessor, c.scorer});
        // The failure recorded after detect covers a call that returns normally. An exception of
        // another type is not caught here and fails the test by itself.
        try {
            manager.detect(std::vector<float>(16000, 0.0F));
            ADD_FAILURE() << c.name;
        } catch (const ASRError &error) {
            EXPECT_EQ(error.kind(), ASRErrorCode::processingFailed);
            EXPECT_THAT(error.what(), ::testing::StartsWith("ASR processing failed: ")) << c.name;
            EXPECT_THAT(error.what(), ::testing::HasSubstr(c.message)) << c.name;
        }
    }
}

TEST(FsmnVadModels, BundlesCountOnlyWhenComplete) {
    struct Case {
        const char *name;
        std::vector<std::string> files;
        bool exists;
    };
    const std::vector<Case> cases{
        {"both complete", {"FsmnVadPreprocessor.mlmodelc/coremldata.bin", "FsmnVad.mlmodelc/coremldata.bin"}, true},
        {"one missing", {"FsmnVad.mlmodelc/coremldata.bin"}, false},
        {"folder without its data",
         {"FsmnVadPreprocessor.mlmodelc/model.mil", "FsmnVad.mlmodelc/coremldata.bin"},
         false},
        {"interrupted transfer",
         {"FsmnVadPreprocessor.mlmodelc/coremldata.bin", "FsmnVad.mlmodelc/coremldata.bin",
          "FsmnVad.mlmodelc/weights/weight.bin.partial"},
         false},
    };
    for (const auto &c : cases) {
        // A new folder for each case keeps files of an earlier case from completing a later one.
        testing::TemporaryDirectory folder;
        for (const auto &file : c.files) {
            std::filesystem::create_directories((folder.path() / file).parent_path());
            // The unnamed stream closes at the end of the statement, so the file is on disk before
            // the check. One byte is enough for the complete case to pass.
            std::ofstream(folder.path() / file) << "x";
        }
        EXPECT_EQ(FsmnVadModels::modelsExist(folder.path()), c.exists) << c.name;
    }
}

TEST(FsmnVadModels, MissingModelInBothFormsIsNamed) {
    testing::TemporaryDirectory folder;
    try {
        // Both models are absent from the empty folder, and the error must name the preprocessor.
        FsmnVadModels::load(folder.path());
        ADD_FAILURE() << "loaded nothing";
    } catch (const ASRError &error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: FSMN-VAD model not found: FsmnVadPreprocessor");
    }
}

} // namespace
} // namespace sonvale
