#include "DelayLineDouble.hpp"
#include "Sonvale/Enhancement/LocalVQE/LocalVqeError.hpp"
#include "Sonvale/Enhancement/LocalVQE/LocalVqeManager.hpp"
#include "Sonvale/Enhancement/LocalVQE/LocalVqeStream.hpp"
#include "Sonvale/ModelNames.hpp"
#include "e2e/support/StandInHub.hpp"
#include "localvqe-standins/LocalVqeStandIns.hpp"
#include "support/AudioFixtures.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

using testing::rampSamples;

TEST(LocalVqeTypes, RawValuesBlockSizesAndTheDefaultModelFile) {
    EXPECT_EQ(localVqeVariant("v1.3"), LocalVqeVariant::v13);
    EXPECT_EQ(localVqeVariant("v1.2"), LocalVqeVariant::v12);
    // Parsing must match exactly: another letter case or a missing prefix gives nullopt rather
    // than the nearest variant.
    for (const char *unknown : {"", "v1.4", "V1.3", "1.3"})
        EXPECT_EQ(localVqeVariant(unknown), std::nullopt) << unknown;
    struct Case {
        const char *raw;
        std::optional<LocalVqeChunk> chunk;
        int samples, frames;
    };
    // A call of 4096 samples holds 16 frames of 256. Rows without a chunk skip the inner checks,
    // so their zeros are not compared.
    for (const auto &c : {Case{"16ms", LocalVqeChunk::realtime16ms, 256, 1}, {"256ms", LocalVqeChunk::batch256ms, 4096, 16},
                          {"32ms", std::nullopt, 0, 0}, {"16", std::nullopt, 0, 0}}) {
        EXPECT_EQ(localVqeChunk(c.raw), c.chunk) << c.raw;
        if (c.chunk) {
            EXPECT_EQ(rawValue(*c.chunk), c.raw);
            EXPECT_EQ(samplesPerCall(*c.chunk), c.samples);
            EXPECT_EQ(framesPerCall(*c.chunk), c.frames);
        }
    }
    const auto config = LocalVqeConfig::defaultConfig();
    EXPECT_EQ(ModelNames::LocalVQE::modelFile(config.variant, config.chunk), "localvqe-v1.3-4.8M-256ms.mlmodelc");
    EXPECT_EQ(config.computeUnits, platform::ml::MLComputeUnits::cpuOnly);
    EXPECT_STREQ(LocalVqeError::notInitialized().what(), "LocalVQE not initialized");
}

// Builds a manager over an in-memory model, without a file or a download. The model's block size
// must match `chunk`, because a stream refuses a model that consumes another number of samples.
LocalVqeManager managerOn(std::shared_ptr<const platform::ml::Model> model,
                          LocalVqeChunk chunk = LocalVqeChunk::realtime16ms) {
    return LocalVqeManager(LocalVqeConfig{LocalVqeVariant::v12, chunk}, std::move(model));
}

TEST(LocalVqeManager, EnhancesWholeSignalsOfAnyLengthOnAStreamOfTheirOwn) {
    for (const auto chunk : kAllLocalVqeChunks) {
        const auto model = testing::delayLineDouble(samplesPerCall(chunk));
        const auto manager = managerOn(model, chunk);
        EXPECT_TRUE(manager.process(std::vector<float>{}).empty());
        EXPECT_TRUE(model->calls().empty()) << "empty input needs no model call";
        // 1000 is no multiple of 256 or 4096, so the last block has to be filled up and the
        // surplus cut off again.
        const auto mic = rampSamples(1000);
        EXPECT_EQ(manager.process(mic, rampSamples(1000, 9)), mic);
        // Leftover history would put the first signal's tail at the start of this result.
        EXPECT_EQ(manager.process(mic), mic) << "no state passes from one call to the next";
        try {
            manager.process(mic, rampSamples(999));
            FAIL() << "no error";
        } catch (const LocalVqeError &error) {
            EXPECT_STREQ(error.what(), "LocalVQE mic (1000) and reference (999) sample counts differ");
        }
    }
}

TEST(LocalVqeManager, CutsOrPadsTheReferenceFileToTheMicrophone) {
    testing::TemporaryDirectory folder;
    const auto mic = rampSamples(1000);
    testing::writeFloatWav(folder / "mic.wav", 16000, 1, mic);
    testing::writeFloatWav(folder / "long.wav", 16000, 1, rampSamples(1500, 3));
    testing::writeFloatWav(folder / "short.wav", 16000, 1, rampSamples(400, 3));
    struct Case {
        std::optional<std::filesystem::path> reference;
        std::vector<float> expected;
    };
    auto padded = rampSamples(400, 3);
    padded.resize(1000, 0.0f);
    for (const auto &c : {Case{std::nullopt, std::vector<float>(1000, 0.0f)}, Case{folder / "long.wav", rampSamples(1000, 3)},
                          Case{folder / "short.wav", padded}}) {
        // A new double for each case, so its recorded calls hold that case alone.
        const auto model = testing::delayLineDouble(256);
        EXPECT_EQ(managerOn(model).process(folder / "mic.wav", c.reference), mic);
        std::vector<float> reference;
        for (const auto &call : model->calls())
            reference.insert(reference.end(), call.at("ref").begin(), call.at("ref").end());
        // Returning 1000 samples through a 256-sample delay takes five calls, which is 1280
        // reference samples; only the first 1000 belong to the file, the rest is fill.
        reference.resize(1000);
        EXPECT_EQ(reference, c.expected) << (c.reference ? c.reference->string() : "no reference");
    }
}

TEST(LocalVqeManager, ReportsAMissingModelOrOneNeverLoaded) {
    testing::TemporaryDirectory folder;
    try {
        LocalVqeManager::fromDirectory(LocalVqeConfig::defaultConfig(), folder.path());
        FAIL() << "no error";
    } catch (const LocalVqeError &error) {
        EXPECT_EQ(error.errorCode(), LocalVqeErrorCode::modelLoadingFailed);
        // Only the start of the message is compared; the underlying reason after the last colon is
        // left open.
        const std::string expected =
            "Failed to load LocalVQE model: " + (folder / "localvqe-v1.3-4.8M-256ms.mlmodelc").string() + ": ";
        EXPECT_EQ(std::string(error.what()).substr(0, expected.size()), expected);
    }
    // A null model is accepted at construction, and the error comes when a stream is needed.
    const LocalVqeManager unloaded(LocalVqeConfig::defaultConfig(), nullptr);
    EXPECT_FALSE(unloaded.isAvailable());
    EXPECT_THROW(unloaded.makeStream(), LocalVqeError);
    EXPECT_THROW(unloaded.process(rampSamples(10)), LocalVqeError);
}

TEST(LocalVqeManager, DownloadsTheStandInIntoAnEmptyStoreAndGivesAFileBackExactly) {
    testing::StandInHub hub(Repo::localVqe, [](const std::filesystem::path &folder) {
        standins::writeLocalVqeStandInRepository(folder);
    });
    testing::TemporaryDirectory folder;
    // 16123 samples are 62 blocks of 256 plus 251, or 3 blocks of 4096 plus 3835, so both sizes
    // end on a partial block.
    const auto mic = rampSamples(16000 + 123);
    testing::writeFloatWav(folder / "mic.wav", 16000, 1, mic);
    for (const auto chunk : kAllLocalVqeChunks) {
        // Capturing has to start before load, which writes the line checked below. A capture for
        // each pass keeps the other chunk's line out.
        testing::LogCapture log;
        const auto manager = LocalVqeManager::load({LocalVqeVariant::v13, chunk});
        ASSERT_TRUE(manager->isAvailable());
        EXPECT_EQ(manager->process(folder / "mic.wav", std::nullopt), mic) << rawValue(chunk);
        EXPECT_TRUE(std::filesystem::exists(hub.repositoryFolder() / ModelNames::LocalVQE::modelFile(LocalVqeVariant::v13, chunk)));
        EXPECT_TRUE(log.containsFragment("LocalVQE v1.3/" + std::string(rawValue(chunk)) + " loaded in ")) << rawValue(chunk);
    }
}

} // namespace
} // namespace sonvale
