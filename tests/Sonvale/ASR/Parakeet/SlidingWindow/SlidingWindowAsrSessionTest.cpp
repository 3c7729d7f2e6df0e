/*
 * Covers the catalogue of streaming model variants and the session that hands out one
 * sliding-window stream per audio source. The catalogue tests check names, lookups, settings and
 * the engine built for a variant. The session tests replace the model load with a callback that
 * returns an empty model set, so they can count loads, make them fail or hold them. No audio is
 * fed, so the null models are never run. Log lines serve as evidence of steps that leave no other
 * trace.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingEouAsrManager.hpp"
#include "Sonvale/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "support/LogCapture.hpp"
#include "support/Patience.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

namespace sonvale {
namespace {

using Variant = StreamingModelVariant;
using Family = StreamingModelVariant::EngineFamily;

// ---- Catalogue

TEST(StreamingModelVariant, CatalogueEntries) {
    // Expected catalogue entry. The rows are in the order of allCases(), and the loop compares
    // them by position, so a new variant has to be added at the same place.
    struct Row {
        Variant variant;
        const char *rawValue;
        const char *displayName;
        Repo repo;
        Family family;
    };
    const std::vector<Row> rows{
        {Variant::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", Repo::parakeetEou160,
         Family::parakeetEou},
        {Variant::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", Repo::parakeetEou320,
         Family::parakeetEou},
        {Variant::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", Repo::parakeetEou1280,
         Family::parakeetEou},
        {Variant::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", Repo::nemotronStreaming2240,
         Family::nemotron},
        {Variant::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", Repo::nemotronStreaming1120,
         Family::nemotron},
        {Variant::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", Repo::nemotronStreaming560,
         Family::nemotron},
        {Variant::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)",
         Repo::parakeetUnified, Family::parakeetUnified},
        {Variant::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)",
         Repo::parakeetUnified, Family::parakeetUnified},
        {Variant::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)",
         Repo::parakeetUnified, Family::parakeetUnified},
        {Variant::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)",
         Repo::parakeetUnified, Family::parakeetUnified},
        {Variant::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s",
         "Parakeet Unified 0.6B (offline 15s batch)", Repo::parakeetUnified, Family::parakeetUnified},
    };
    const auto all = Variant::allCases();
    ASSERT_EQ(all.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Variant variant = rows[i].variant;
        EXPECT_EQ(all[i], rows[i].variant);
        EXPECT_EQ(variant.rawValue(), rows[i].rawValue);
        // Reading the raw value back must give the same variant, so a stored identifier keeps its
        // meaning.
        EXPECT_EQ(Variant::fromRawValue(rows[i].rawValue), variant);
        EXPECT_EQ(variant.displayName(), rows[i].displayName);
        EXPECT_EQ(variant.repo(), rows[i].repo) << rows[i].rawValue;
        EXPECT_EQ(variant.engineFamily(), rows[i].family) << rows[i].rawValue;
        // A chunk size is present exactly for its own family. For parakeetUnified both are unset,
        // as those settings come from unifiedConfig().
        EXPECT_EQ(variant.eouChunkSize().has_value(), rows[i].family == Family::parakeetEou);
        EXPECT_EQ(variant.nemotronChunkSize().has_value(), rows[i].family == Family::nemotron);
    }
    // Lookup is an exact match: wrong case, a missing suffix, a trailing space and an empty text
    // all give nothing.
    for (const char *text : {"Nemotron-560ms", "nemotron-560", "nemotron-560ms ", ""})
        EXPECT_FALSE(Variant::fromRawValue(text)) << text;
    for (const Family family : {Family::parakeetEou, Family::nemotron, Family::parakeetUnified})
        EXPECT_EQ(Variant::engineFamilyFromRawValue(Variant::rawValue(family)), family);
    EXPECT_EQ(Variant::rawValue(Family::parakeetUnified), "parakeet-unified");
    EXPECT_FALSE(Variant::engineFamilyFromRawValue("Nemotron"));
}

TEST(StreamingModelVariant, EngineSettings) {
    struct Row {
        Variant variant;
        std::int64_t chunkFrames, rightFrames;
    };
    // The number in the name is chunk plus right context at 80 ms a frame: (13 + 13) × 80 = 2080,
    // (7 + 7) × 80 = 1120, (2 + 2) × 80 = 320 and (7 + 1) × 80 = 640.
    for (const Row row : {Row{Variant::parakeetUnified2080ms, 13, 13}, Row{Variant::parakeetUnified1120ms, 7, 7},
                          Row{Variant::parakeetUnified320ms, 2, 2}, Row{Variant::parakeetUnified640ms, 7, 1}}) {
        const auto config = Variant(row.variant).unifiedConfig();
        ASSERT_TRUE(config);
        EXPECT_EQ(config->leftFrames, 70);
        EXPECT_EQ(config->chunkFrames, row.chunkFrames);
        EXPECT_EQ(config->rightFrames, row.rightFrames);
        EXPECT_EQ(config->blankIdx, 1024);
        EXPECT_EQ(config->maxSymbolsPerFrame, 10);
    }
    // The offline variant works on whole batches and so has no streaming configuration.
    EXPECT_FALSE(Variant(Variant::parakeetUnifiedOffline15s).unifiedConfig());
    EXPECT_EQ(Variant(Variant::parakeetEou320ms).eouChunkSize(), StreamingChunkSize::ms320);
    EXPECT_EQ(Variant(Variant::nemotron560ms).nemotronChunkSize(), NemotronChunkSize::ms560);
}

TEST(StreamingModelVariant, FactoryBuildsTheVariantsEngineWithTheGivenConfiguration) {
    struct Row {
        Variant variant;
        const char *engineName;
    };
    const std::vector<Row> rows{{Variant::parakeetEou320ms, "Parakeet EOU 120M (630ms)"},
                                {Variant::parakeetEou1280ms, "Parakeet EOU 120M (1280ms)"},
                                {Variant::nemotron1120ms, nullptr}, // named after its loaded configuration
                                {Variant::parakeetUnified640ms, "Parakeet Unified 0.6B (640ms)"},
                                {Variant::parakeetUnifiedOffline15s, "Parakeet Unified 0.6B (offline 15s batch)"}};
    platform::ml::MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
    // Held by shared pointer so the test can check identity: the engine must keep this very
    // object, not an equal copy.
    const auto given = std::make_shared<const platform::ml::MLModelConfiguration>(cpuOnly);
    // The factory returns the common interface, so the concrete engine has to be found by casting.
    // An engine of an unexpected type gives null, which then fails the comparison with the given
    // object.
    const auto configurationOf = [](const std::shared_ptr<StreamingAsrManager> &engine)
        -> std::shared_ptr<const platform::ml::MLModelConfiguration> {
        if (auto eou = std::dynamic_pointer_cast<StreamingEouAsrManager>(engine))
            return eou->configurationObject();
        if (auto nemotron = std::dynamic_pointer_cast<StreamingNemotronAsrManager>(engine))
            return nemotron->mlConfigurationObject();
        if (auto unified = std::dynamic_pointer_cast<StreamingUnifiedAsrManager>(engine))
            return unified->mlConfigurationObject();
        if (auto offline = std::dynamic_pointer_cast<UnifiedAsrManager>(engine))
            return offline->mlConfigurationObject();
        return nullptr;
    };
    for (const Row &row : rows) {
        const auto engine = Variant(row.variant).createManager(given);
        // A null name means the name isn't checked for this row.
        if (row.engineName) {
            EXPECT_EQ(engine->displayName(), row.engineName);
        }
        EXPECT_EQ(configurationOf(engine), given) << Variant(row.variant).rawValue();

        // Without a configuration each engine gets its own default object. Sharing one would let a
        // change for one engine reach another.
        const auto first = Variant(row.variant).createManager();
        const auto second = Variant(row.variant).createManager();
        EXPECT_NE(first, second);
        // An assertion that stops the test, because the pointer is dereferenced below.
        ASSERT_TRUE(configurationOf(first));
        EXPECT_NE(configurationOf(first), configurationOf(second));
        EXPECT_EQ(configurationOf(first)->computeUnits, platform::ml::MLModelConfiguration{}.computeUnits);
    }
}

// ---- Session

AsrModels emptyModelSet() {
    // Null models are enough to create and start a stream; they would be needed only once a window
    // is decoded.
    return AsrModels(nullptr, nullptr, nullptr, nullptr, nullptr, {}, {}, AsrModelVersion::v3);
}

TEST(SlidingWindowAsrSession, StreamsShareOneModelLoadAndAreKeptPerSource) {
    // Atomic because the loader may run on whichever thread first needs the models.
    std::atomic<int> loads = 0;
    testing::LogCapture logs;
    SlidingWindowAsrSession session([&] {
        ++loads;
        return emptyModelSet();
    });
    const auto microphone = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
    // A second request for the same source returns the first stream and ignores the new
    // configuration: the threshold stays at 0.85 instead of the 0.8 of streaming().
    const auto again = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming());
    EXPECT_EQ(microphone, again);
    EXPECT_EQ(microphone->config().confirmationThreshold, 0.85);
    EXPECT_TRUE(logs.contains("Stream already exists for source: microphone. Returning existing stream."));
    const auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::defaultConfig());
    EXPECT_NE(system, microphone);
    EXPECT_EQ(system->source(), AudioSource::system);
    // Both streams were created from a single load.
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(session.activeStreams().size(), 2U);
    // Each stream's recognizer thread announces itself when it gets to run; once both have, nothing else
    // logs without being asked.
    ASSERT_TRUE(logs.waitFor("Recognition task started, waiting for audio...", 2, testing::kPatience));

    // Cleared so that the next check can compare the complete list of messages, which also rules
    // out unexpected ones.
    logs.clear();
    session.loadModels();
    EXPECT_EQ(logs.messages(), std::vector<std::string>{"Models already loaded, skipping initialization"});

    logs.clear();
    // Three removals of one source log a single line, so removing what is already gone is silent.
    // The microphone stream must survive.
    session.removeEngine(AudioSource::system);
    session.removeStream(AudioSource::system);
    session.removeStream(AudioSource::system);
    EXPECT_EQ(logs.messages(), std::vector<std::string>{"Removed stream for source: system"});
    EXPECT_EQ(session.getStream(AudioSource::microphone), microphone);
    EXPECT_FALSE(session.getStream(AudioSource::system));

    session.cleanup();
    EXPECT_TRUE(session.activeStreams().empty());
    EXPECT_FALSE(session.getEngine(AudioSource::microphone));
    // Cleanup drops the models along with the streams, so the next creation has to load them again
    // and the count goes to 2.
    EXPECT_FALSE(session.hasLoadedModels());
    EXPECT_TRUE(logs.contains("Cancelled stream for source: microphone"));
    session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
    EXPECT_EQ(loads, 2);
}

TEST(SlidingWindowAsrSession, CleanupOfANewSessionLogsItsFirstAndLastLines) {
    SlidingWindowAsrSession session([] { return emptyModelSet(); });
    // Capture begins after construction. With no streams there is nothing to cancel, so the first
    // and last lines stand alone.
    testing::LogCapture logs;
    session.cleanup();
    EXPECT_EQ(logs.messages(), (std::vector<std::string>{"Cleaning up SlidingWindowAsrSession...",
                                                         "SlidingWindowAsrSession cleanup complete"}));
}

TEST(SlidingWindowAsrSession, FailuresLeaveTheSessionEmpty) {
    // Lets the same session fail its first load and succeed later, which shows that a failed load
    // isn't remembered.
    bool fail = true;
    SlidingWindowAsrSession session([&] {
        if (fail)
            throw std::runtime_error("offline");
        return emptyModelSet();
    });
    // The loader's exception reaches the caller with its own type, and nothing is marked as
    // loaded.
    EXPECT_THROW(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig()),
                 std::runtime_error);
    EXPECT_FALSE(session.hasLoadedModels());
    fail = false;
    auto invalid = SlidingWindowAsrConfig::defaultConfig();
    // 2 + 12 + 2 = 16 s is over the 15 s limit, so the stream fails to start after the models have
    // loaded. The failed stream must not be registered, while the models stay for the next
    // attempt.
    invalid.chunkSeconds = 12;
    EXPECT_THROW(session.createStream(AudioSource::microphone, invalid), SlidingWindowAsrError);
    EXPECT_TRUE(session.activeStreams().empty());
    EXPECT_TRUE(session.hasLoadedModels());
}

TEST(SlidingWindowAsrSession, OverlappingCreationsForOneSourceLeaveOneEntry) {
    // Both creations wait inside the model load until the other has arrived, so they overlap.
    std::mutex mutex;
    std::condition_variable arrived;
    // Guarded by the mutex above. It is only ever raised, so once both creations have arrived, a
    // late check of the condition still passes.
    int waiting = 0;
    SlidingWindowAsrSession session([&] {
        std::unique_lock lock(mutex);
        ++waiting;
        arrived.notify_all();
        // Neither thread goes on until both are in the loader. This works only if the session
        // doesn't hold a lock during the load; otherwise the second creation could never get in
        // and the test would hang.
        arrived.wait(lock, [&] { return waiting >= 2; });
        return emptyModelSet();
    });
    std::shared_ptr<SlidingWindowAsrManager> first, second;
    std::thread a([&] { first = session.createStream(AudioSource::system, SlidingWindowAsrConfig::defaultConfig()); });
    std::thread b([&] { second = session.createStream(AudioSource::system, SlidingWindowAsrConfig::defaultConfig()); });
    a.join();
    b.join();
    ASSERT_TRUE(first);
    // Both creations passed the check for an existing stream before either had registered one. The
    // later one must therefore look again and return the registered stream, so that both callers
    // share it.
    EXPECT_EQ(first, second);
    EXPECT_EQ(session.activeStreams().size(), 1U);
    // The registered entry is the one the callers hold, not a stream that lost the race.
    EXPECT_EQ(session.getStream(AudioSource::system), first);
}

} // namespace
} // namespace sonvale
