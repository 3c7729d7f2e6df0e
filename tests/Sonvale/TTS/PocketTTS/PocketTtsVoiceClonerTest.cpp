/*
 * Follows a voice from recorded audio to a saved file: loading and resampling, the length rules,
 * the encoder's output, the optional re-projection, and writing and reading voice files. A
 * scripted encoder returns the same 130 frames for each clip, so the prompt length can only come
 * from the audio's duration. Failures are compared by their text through failureOf. Audio is
 * counted at 24000 samples per second and a prompt frame has 1024 floats, which the expected sizes
 * build on.
 */
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"
#include "support/AudioFixtures.hpp"
#include "support/FileContents.hpp"
#include "support/HostileFiles.hpp"
#include "support/ScriptedModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace sonvale {
namespace {
namespace pocket_tts_voice_cloner_test {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Cloner = PocketTtsVoiceCloner;
using testing::ScriptedModel;

// Returns a marker when nothing is thrown, so a missing error shows up as a mismatch of strings.
// Exceptions of other types pass through and fail the test.
template <typename Body> std::string failureOf(Body body) {
    try {
        body();
    } catch (const PocketTTSError &error) {
        return error.text();
    }
    return "(no failure)";
}

// An encoder that answers 130 frames of width 1024 where value (i, j) is i + j / 1024, laid out with
// padded rows in half or single precision.
ScriptedModel encoder(MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    return ScriptedModel(platform::ml::MLModelDescription{}, [type](const ScriptedModel::Arrays &, std::size_t) {
        // Rows are 1040 elements apart but hold 1024, so value (1, 0) lies at offset 1040. Code
        // that ignores the strides would read padding as data.
        MLMultiArray out({1, 130, 1024}, type, {130 * 1040, 1040, 1});
        for (std::int64_t i = 0; i < 130; ++i)
            for (std::int64_t j = 0; j < 1024; ++j)
                out.setValue(i * 1024 + j, static_cast<double>(i) + static_cast<double>(j) / 1024.0);
        return ScriptedModel::Arrays{{"conditioning", out}};
    });
}

TEST(PocketTtsVoiceCloner, DurationAndFrameRules) {
    struct Case {
        std::size_t samples;
        std::int64_t frames;
        std::string failure;
    };
    // A frame covers 1920 samples and a part of one counts as whole: 24000 / 1920 = 12.5 gives 13,
    // and 38400 gives exactly 20. The longest clip is cut to 240000 samples, which make 125
    // frames. 23999 samples are refused although their length is printed as 1.0s, because the
    // rounding only affects the message.
    for (const auto &c :
         std::vector<Case>{{12000, 0, "Audio too short for voice cloning: 0.5s (minimum 1.0s required)"},
                           {23999, 0, "Audio too short for voice cloning: 1.0s (minimum 1.0s required)"},
                           {24000, 13, ""},
                           {38400, 20, ""},
                           {360000, 125, ""}}) {
        auto model = encoder();
        std::vector<float> samples(c.samples, 0.25f);
        if (!c.failure.empty()) {
            EXPECT_EQ(failureOf([&] { Cloner::cloneVoice(samples, model, std::nullopt); }), c.failure);
            continue;
        }
        const auto voice = Cloner::cloneVoice(samples, model, std::nullopt);
        EXPECT_EQ(voice.promptLength, c.frames) << c.samples;
        EXPECT_EQ(voice.audioPrompt.size(), static_cast<std::size_t>(c.frames * 1024));
        EXPECT_FALSE(voice.cacheSnapshot);
        const auto calls = model.calls();
        const auto &audio = calls.at(0).at("audio");
        // The encoder gets 240000 samples whatever the clip's length; shorter clips are filled up
        // with zeros.
        ASSERT_EQ(audio.size(), 240000u);
        const std::size_t used = std::min<std::size_t>(c.samples, 240000);
        // The last sample taken from the clip and the first one after it mark the exact border
        // between audio and padding.
        EXPECT_EQ(audio[used - 1], 0.25f);
        if (used < audio.size()) {
            EXPECT_EQ(audio[used], 0.0f);
        }
    }
}

TEST(PocketTtsVoiceCloner, ReadsStridedHalfPrecisionConditioning) {
    auto model = encoder(MLMultiArrayDataType::float16);
    const auto voice = Cloner::cloneVoice(std::vector<float>(24000), model, std::nullopt);
    ASSERT_EQ(voice.promptLength, 13);
    EXPECT_EQ(voice.audioPrompt[0], 0.0f);
    // Frame 1, column 512 is 1 + 512 / 1024 = 1.5. The values checked here are exact in half
    // precision, so they can be compared without a tolerance.
    EXPECT_EQ(voice.audioPrompt[1024 + 512], 1.5f);
    EXPECT_EQ(voice.audioPrompt[12 * 1024 + 256], 12.25f);

    // An encoder that answers without the conditioning output has to give a clear error.
    ScriptedModel silent(platform::ml::MLModelDescription{},
                         [](const ScriptedModel::Arrays &, std::size_t) { return ScriptedModel::Arrays{}; });
    EXPECT_EQ(failureOf([&] { Cloner::cloneVoice(std::vector<float>(24000), silent, std::nullopt); }),
              "Failed to get conditioning output from encoder");
}

TEST(PocketTtsVoiceCloner, ReprojectionIsTheTwoProducts) {
    Cloner::SpeakerProjection projection;
    // Fills both matrices with repeating patterns of different lengths, which keeps the run
    // repeatable and makes swapped rows and columns show.
    for (int k = 0; k < 1024 * 32; ++k) {
        projection.encoderRecoverPinv.push_back(static_cast<float>((k * 7) % 13) / 13.0f - 0.5f);
        projection.targetProj.push_back(static_cast<float>((k * 5) % 11) / 11.0f - 0.5f);
    }
    const std::int64_t frames = 3;
    std::vector<float> conditioning(frames * 1024);
    for (std::size_t k = 0; k < conditioning.size(); ++k)
        conditioning[k] = static_cast<float>((k * 3) % 17) / 17.0f;
    const auto result = Cloner::reproject(conditioning, frames, projection);
    ASSERT_EQ(result.size(), conditioning.size());
    for (std::int64_t f = 0; f < frames; ++f) {
        // Recomputes the result in double precision as a reference: 1024 values go through the
        // first matrix to 32 latents, and those through the second back to 1024. Both matrices are
        // stored row by row with 32 columns.
        std::vector<double> latent(32, 0.0);
        for (int c = 0; c < 32; ++c)
            for (int r = 0; r < 1024; ++r)
                latent[c] += double(conditioning[f * 1024 + r]) * projection.encoderRecoverPinv[r * 32 + c];
        // Steps of 97 sample 11 of the 1024 outputs in each frame.
        for (int o = 0; o < 1024; o += 97) {
            double expected = 0;
            for (int c = 0; c < 32; ++c)
                expected += latent[c] * projection.targetProj[o * 32 + c];
            EXPECT_NEAR(result[f * 1024 + o], expected, 1e-3) << f << "," << o;
        }
    }
    auto wrong = projection;
    wrong.targetProj.pop_back();
    // rfind with position 0 returns 0 only if the text starts with the prefix. One missing matrix
    // value is enough to be refused.
    EXPECT_EQ(failureOf([&] { Cloner::reproject(conditioning, frames, wrong); }).rfind("cannot re-project", 0), 0u);
    // One frame needs 1024 values, so 1000 do not match the frame count.
    EXPECT_EQ(
        failureOf([&] { Cloner::reproject(std::vector<float>(1000), 1, projection); }).rfind("cannot re-project", 0),
        0u);
}

TEST(PocketTtsVoiceCloner, LoadsAudioAt24kHzMono) {
    testing::TemporaryDirectory folder;
    // The outer text contains the full description of the inner error, which is why "Processing
    // failed" appears in the middle.
    testing::writeFloatWav(folder / "empty.wav", 48000, 2, {});
    EXPECT_EQ(failureOf([&] { Cloner::loadAudio(folder / "empty.wav"); }),
              "Failed to load audio file: Processing failed: Audio file contains no samples");
    testing::writeFloatWav(
        folder / "stereo.wav", 48000, 2,
        testing::interleave({testing::sineWave(440, 48000, 48000), testing::sineWave(440, 48000, 48000)}));
    // 48000 samples per channel at 48000 Hz last one second, which becomes one channel of about
    // 24000 samples; the tolerance allows for the resampler's edges.
    const auto samples = Cloner::loadAudio(folder / "stereo.wav");
    EXPECT_NEAR(static_cast<double>(samples.size()), 24000.0, 2.0);
    auto model = encoder();
    // One second is the shortest length accepted, so 13 frames also show that resampling did not
    // leave the clip below the minimum.
    EXPECT_EQ(Cloner::cloneVoice(folder / "stereo.wav", model, std::nullopt).promptLength, 13);
}

TEST(PocketTtsVoiceCloner, SavesAndLoadsVoiceFiles) {
    testing::TemporaryDirectory folder;
    const auto file = folder / "voice.bin";
    PocketTtsVoiceData voice;
    // Multiples of one half are exact as floats, so the loaded voice can be compared for equality.
    for (int k = 0; k < 2 * 1024; ++k)
        voice.audioPrompt.push_back(static_cast<float>(k) * 0.5f);
    voice.promptLength = 2;
    Cloner::saveVoice(voice, file);
    EXPECT_EQ(Cloner::loadVoice(file), voice);

    // An empty prompt is refused and leaves the saved voice as it was.
    EXPECT_EQ(failureOf([&] { Cloner::saveVoice(PocketTtsVoiceData{}, file); }), "voice has no audio prompt to save");
    EXPECT_EQ(Cloner::loadVoice(file), voice);
    // A single entry in the folder shows that saving left no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

    struct Case {
        std::size_t bytes;
        std::string failure; // empty: one frame
    };
    // A frame takes 1024 floats of 4 bytes, 4096 in all. One stray byte does not make up a float
    // and is ignored, but 4100 bytes hold 1025 floats and are refused. An empty file is refused
    // too, and 126 frames exceed the maximum by one.
    for (const auto &c :
         std::vector<Case>{{4096, ""},
                           {4097, ""},
                           {4100, "Invalid voice file size: 4100 bytes (not divisible by embedding dim 1024)"},
                           {0, "Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)"},
                           {126 * 4096, "Voice file too large: 126 frames (max 125)"}}) {
        testing::writeFile(file, std::string(c.bytes, '\0'));
        if (c.failure.empty())
            EXPECT_EQ(Cloner::loadVoice(file).promptLength, 1) << c.bytes;
        else
            EXPECT_EQ(failureOf([&] { Cloner::loadVoice(file); }), c.failure);
    }
}

// The FIFO is fed a good one-frame voice: a reader that opens it at all is caught.
TEST(PocketTtsVoiceCloner, AVoiceFileThatIsNoRegularFileIsRefusedWithoutBeingRead) {
    testing::TemporaryDirectory folder;
    // The size given is one byte more than 126 frames, just above the largest file in the size
    // cases of the previous test. The link to /dev/zero has no end, so reading until the data
    // stops would never finish.
    testing::expectHostileFilesRefused(
        folder.path(), "voice.bin", 126 * 4096 + 1,
        [](const std::filesystem::path &file) { return failureOf([&] { Cloner::loadVoice(file); }); },
        {testing::HostileFile::fifo, testing::HostileFile::devZeroLink, testing::HostileFile::folder,
         testing::HostileFile::oversized},
        std::string(4096, '\0'));
}

} // namespace pocket_tts_voice_cloner_test
} // namespace
} // namespace sonvale
