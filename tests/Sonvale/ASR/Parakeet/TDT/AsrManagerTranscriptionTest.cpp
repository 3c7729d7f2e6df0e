/*
 * Follows audio from samples, PCM buffers and WAV files through AsrManager::transcribe to one of
 * two ends: a single padded window for the scripted models, or the long-audio processor. That
 * processor is static state of AsrManager, so ScriptedProcessor swaps it in for a scope, records
 * the request and puts the old one back. The tests then compare the recorded calls, the progress
 * stream and the thrown errors. The file tests also move TMPDIR, so that temporary files can be
 * counted after a transcription.
 */
#include "ParakeetDoubles.hpp"
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/ASRResult.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Sonvale/Shared/ArrayAudioSampleSource.hpp"
#include "Sonvale/Shared/DiskBackedAudioSampleSource.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "support/AudioFixtures.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace sonvale {
namespace {

using testing::parakeet::EncoderCall;
using testing::parakeet::FrameScripts;
using testing::parakeet::scriptedParakeetSet;
using testing::tdt::FrameScript;

// A scripted long-audio processor for the scope: records what it was asked and answers with a fixed
// text, or fails.
class ScriptedProcessor {
public:
    struct Request {
        std::int64_t totalSamples;
        bool diskBacked;
        double overlapSeconds;
        std::int64_t melContextSamples;
        std::int64_t warmupFrames;
    };

    // The installed function captures this, so the object has to stay in place until its
    // destructor runs. The request is recorded and 0.5 is reported before the failure, so a
    // failing run still leaves both to check.
    explicit ScriptedProcessor(bool fails = false) {
        previous_ = AsrManager::replaceLongAudioProcessor([this, fails](AsrManager &,
                                                                        const AsrManager::LongAudioRequest &request) {
            requests.push_back({request.totalSamples,
                                dynamic_cast<const DiskBackedAudioSampleSource *>(request.source.get()) != nullptr,
                                request.overlapSeconds, request.melContextSamples, request.noMelWarmupPrefixFrames});
            request.progressHandler(0.5);
            if (fails)
                throw std::runtime_error("chunk failed");
            return ASRResult{.text = "long", .confidence = 1.0F};
        });
    }
    // Objects of this class must end in reverse order of creation; otherwise a function that
    // refers to a dead object could be installed again.
    ~ScriptedProcessor() { AsrManager::replaceLongAudioProcessor(previous_); }

    std::vector<Request> requests;

private:
    AsrManager::LongAudioProcessor previous_;
};

// Every value of a finished progress stream, and whether it failed.
std::pair<std::vector<double>, bool> drain(const ProgressEmitter::Stream &stream) {
    std::vector<double> values;
    try {
        // The condition tests whether a value is present, not the value itself, so a reported 0.0
        // does not end the loop. A failed session shows as an exception from pop, after the values
        // that preceded it.
        while (const auto value = stream->pop())
            values.push_back(*value);
    } catch (const std::exception &) {
        return {values, true};
    }
    return {values, false};
}

TEST(AsrManagerTranscription, LengthsRouteToTheWindowOrTheLongAudioProcessor) {
    struct Case {
        std::size_t samples;
        std::optional<std::int64_t> validLength; // none: the long-audio processor
    };
    // The valid length is rounded up to a multiple of 1280 samples if the result fits the window
    // of 240,000: 4800 becomes 4 × 1280 = 5120, and 238081 becomes 187 × 1280 = 239360. For 239361
    // the next multiple, 240640, is too large, so the length stays as it is. One sample over the
    // window goes to the processor.
    const Case cases[] = {{4800, 5120},     {12800, 12800},   {16000, 16640},        {238081, 239360},
                          {239361, 239361}, {240000, 240000}, {240001, std::nullopt}};
    for (const Case &c : cases) {
        auto set = scriptedParakeetSet(AsrModelVersion::v2, nullptr);
        AsrManager manager(ASRConfig(), *set.models);
        ScriptedProcessor processor;
        TdtDecoderState state = TdtDecoderState(2);
        // A marker: the long path must leave it as it is.
        state.lastToken = 9;
        const auto stream = manager.transcriptionProgressStream();
        const ASRResult result = manager.transcribe(std::vector<float>(c.samples, 0.0F), state);
        if (c.validLength) {
            ASSERT_EQ(set.preprocessor->calls().size(), 1U) << c.samples;
            EXPECT_EQ(set.audioLengths(), std::vector<std::int64_t>{*c.validLength}) << c.samples;
            // The models get a full window of samples however short the audio is; only
            // audio_length tells how much of it counts.
            EXPECT_EQ(set.preprocessor->calls()[0].at("audio_signal").size(), 240000U);
            EXPECT_TRUE(processor.requests.empty());
            EXPECT_EQ(result.text, "");
            // Without a script the encoder yields no tokens, and an empty text has the confidence
            // 0.1.
            EXPECT_FLOAT_EQ(result.confidence, 0.1F);
            EXPECT_DOUBLE_EQ(result.duration, static_cast<double>(c.samples) / 16000.0);
            EXPECT_TRUE(result.tokenTimings && result.tokenTimings->empty());
            EXPECT_TRUE(manager.progressEmitter().isActive()) << "no progress session ended below one window";
        } else {
            EXPECT_TRUE(set.preprocessor->calls().empty());
            ASSERT_EQ(processor.requests.size(), 1U);
            const auto &request = processor.requests[0];
            EXPECT_EQ(request.totalSamples, 240001);
            EXPECT_FALSE(request.diskBacked);
            EXPECT_EQ(request.overlapSeconds, 2.0);
            EXPECT_EQ(request.melContextSamples, 1280);
            EXPECT_EQ(request.warmupFrames, 0);
            EXPECT_EQ(result.text, "long");
            EXPECT_EQ(state.lastToken, 9) << "the caller's state is untouched";
            EXPECT_EQ(state.hiddenState.value(0), 0.0);
            const auto [values, failed] = drain(stream);
            EXPECT_FALSE(failed);
            // The session itself adds the 0.0 and the 1.0 around the 0.5 of the scripted
            // processor.
            EXPECT_EQ(values, (std::vector<double>{0.0, 0.5, 1.0}));
        }
    }
}

TEST(AsrManagerTranscription, ChecksRunInOrderAndALongFailureEndsTheStream) {
    AsrManager unloaded;
    TdtDecoderState state(2);
    // Gives the kind of the ASRError, or none if the call succeeds. Other exceptions pass through
    // and fail the test.
    const auto kindOf = [&](AsrManager &manager, std::size_t samples) {
        try {
            manager.transcribe(std::vector<float>(samples, 0.0F), state);
        } catch (const ASRError &error) {
            return std::optional(error.kind());
        }
        return std::optional<ASRErrorCode>();
    };
    // No samples would be an error of its own, so this result shows that the check for loaded
    // models comes first.
    EXPECT_EQ(kindOf(unloaded, 0), ASRErrorCode::notInitialized);
    auto set = scriptedParakeetSet(AsrModelVersion::v2, nullptr);
    AsrManager manager(ASRConfig(), *set.models);
    EXPECT_EQ(kindOf(manager, 0), ASRErrorCode::invalidAudioData);
    EXPECT_EQ(kindOf(manager, 1280), ASRErrorCode::invalidAudioData);
    // The shortest accepted audio is 4800 samples, 0.3 s at 16 kHz.
    EXPECT_EQ(kindOf(manager, 4799), ASRErrorCode::invalidAudioData);
    EXPECT_EQ(kindOf(manager, 4800), std::nullopt);

    // Without a processor of its own, long audio goes through the chunked transcription.
    EXPECT_EQ(manager.transcribe(std::vector<float>(240001, 0.0F), state).text, "");

    ScriptedProcessor failing(true);
    const auto stream = manager.transcriptionProgressStream();
    EXPECT_THROW(manager.transcribe(std::vector<float>(300000, 0.0F), state), std::runtime_error);
    const auto [values, failed] = drain(stream);
    EXPECT_TRUE(failed);
    // The processor's exception reaches the caller unchanged and also ends the stream, so the
    // closing 1.0 is missing.
    EXPECT_EQ(values, (std::vector<double>{0.0, 0.5}));
}

TEST(AsrManagerTranscription, ALongRecordingIsReadInPlaceNotCopied) {
    auto set = scriptedParakeetSet(AsrModelVersion::v2, nullptr);
    AsrManager manager(ASRConfig(), *set.models);
    std::vector<float> samples(300000, 0.25F);
    std::vector<float> seen(2, 0.0F);
    // The function refers to locals of this test, so the previous processor has to be put back
    // before they go out of scope.
    const auto previous =
        AsrManager::replaceLongAudioProcessor([&](AsrManager &, const AsrManager::LongAudioRequest &request) {
            // A write to the caller's samples during the call shows through the source: it reads them
            // where they are.
            samples[1000] = 0.5F;
            request.source->copySamples(seen.data(), 999, 2);
            return ASRResult{};
        });
    TdtDecoderState state(2);
    manager.transcribe(samples, state);
    AsrManager::replaceLongAudioProcessor(previous);
    // Samples 999 and 1000 are read after the write to 1000. A copy taken when the call began
    // would give 0.25 twice.
    EXPECT_EQ(seen, (std::vector<float>{0.25F, 0.5F}));
}

TEST(AsrManagerTranscription, BuffersInTheTargetFormatAreNotConverted) {
    auto set = scriptedParakeetSet(AsrModelVersion::v2, nullptr);
    AsrManager manager(ASRConfig(), *set.models);
    TdtDecoderState state(2);
    auto mono = platform::audio::AudioPCMBuffer::make(platform::audio::AudioFormat::float32(16000, 1), 8000);
    ASSERT_TRUE(mono);
    mono->setFrameLength(8000);
    for (std::uint32_t i = 0; i < 8000; ++i)
        mono->floatChannelData(0)[i] = i == 1234 ? 0.75F : 0.0F;
    manager.transcribe(*mono, state);
    EXPECT_EQ(set.preprocessor->calls().back().at("audio_signal")[1234], 0.75F);
    // 8000 samples round up to 7 × 1280 = 8960.
    EXPECT_EQ(set.audioLengths().back(), 8960);

    auto stereo = platform::audio::AudioPCMBuffer::make(platform::audio::AudioFormat::float32(32000, 2), 16000);
    ASSERT_TRUE(stereo);
    stereo->setFrameLength(16000);
    manager.transcribe(*stereo, state);
    EXPECT_EQ(set.audioLengths().back(), 8960) << "converted to 8,000 samples at 16 kHz";
}

// Files in a private temporary directory, so that leftovers of the disk-backed path can be counted.
class FileTranscription : public ::testing::Test {
protected:
    // The members are constructed before SetUp, so scratch_ already exists when its path is
    // exported. Input files go to files_ instead; in scratch_ they would count as leftovers.
    void SetUp() override {
        if (const char *old = std::getenv("TMPDIR"))
            previousTmp_ = old;
        ::setenv("TMPDIR", scratch_.path().c_str(), 1);
    }
    void TearDown() override {
        if (previousTmp_)
            ::setenv("TMPDIR", previousTmp_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    // The name holds the sample count but not the rate, so two files of equal count in one test
    // share a path and the later one replaces the earlier.
    std::filesystem::path wav(std::size_t samples, int rate = 16000) {
        const auto file = files_.path() / ("audio-" + std::to_string(samples) + ".wav");
        testing::writeFloatWav(file, rate, 1, std::vector<float>(samples, 0.01F));
        return file;
    }
    std::size_t leftovers() const {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(scratch_.path()), std::filesystem::directory_iterator()));
    }

    testing::TemporaryDirectory scratch_, files_;
    std::optional<std::string> previousTmp_;
};

TEST_F(FileTranscription, LongFilesTakeTheDiskBackedPathAndLeaveNoTemporaryFile) {
    auto set = scriptedParakeetSet(AsrModelVersion::v2, nullptr);
    struct Case {
        std::filesystem::path file;
        ASRConfig config;
        bool diskBacked;
    };
    // The choice compares the length at 16 kHz with the threshold, by default 480,000 samples, and
    // only a longer file is disk-backed. Such a file goes to the processor even below one window,
    // as the 5,000 samples with a threshold of 1000 show; from memory, that length would run as a
    // single window.
    const Case cases[] = {{wav(480000), ASRConfig(), false},
                          {wav(480001), ASRConfig(), true},
                          {wav(480001), ASRConfig({.streamingEnabled = false}), false},
                          {wav(240001, 8000), ASRConfig(), true}, // 480,002 at 16 kHz
                          {wav(5000), ASRConfig({.streamingThreshold = 1000}), true}};
    for (const Case &c : cases) {
        AsrManager manager(c.config, *set.models);
        ScriptedProcessor processor;
        TdtDecoderState state(2);
        manager.transcribe(c.file, state);
        ASSERT_EQ(processor.requests.size(), 1U) << c.file;
        EXPECT_EQ(processor.requests[0].diskBacked, c.diskBacked) << c.file;
        EXPECT_EQ(leftovers(), 0U) << c.file;
    }
    // The 5,000-sample disk-backed file was below one window: no progress session was run.
    AsrManager manager(ASRConfig({.streamingThreshold = 1000}), *set.models);
    ScriptedProcessor processor;
    TdtDecoderState state(2);
    const auto stream = manager.transcriptionProgressStream();
    manager.transcribe(wav(5000), state);
    EXPECT_TRUE(manager.progressEmitter().isActive());
    EXPECT_EQ(stream->tryPop(), 0.0);
    EXPECT_EQ(stream->tryPop(), 0.5) << "reported into the open session, which is not finished";
}

TEST_F(FileTranscription, FailedAndTooShortDiskBackedFilesLeaveNoTemporaryFile) {
    auto set = scriptedParakeetSet(AsrModelVersion::v2, nullptr);
    AsrManager manager(ASRConfig({.streamingThreshold = 100}), *set.models);
    TdtDecoderState state(2);
    {
        ScriptedProcessor failing(true);
        EXPECT_THROW(manager.transcribe(wav(300000), state), std::runtime_error);
        EXPECT_EQ(leftovers(), 0U);
    }
    try {
        // With a threshold of 100 this file is disk-backed too, but it is below the minimum of
        // 4800 samples. The temporary file must be gone on this error path as well.
        manager.transcribe(wav(4000), state);
        FAIL() << "no error";
    } catch (const ASRError &error) {
        EXPECT_EQ(error.kind(), ASRErrorCode::invalidAudioData);
    }
    EXPECT_EQ(leftovers(), 0U);
}

} // namespace
} // namespace sonvale
