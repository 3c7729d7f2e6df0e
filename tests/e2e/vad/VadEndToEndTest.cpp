#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/VAD/FsmnSpeechRule.hpp"
#include "Sonvale/VAD/FsmnVadManager.hpp"
#include "Sonvale/VAD/VadManager.hpp"
#include "diarizer-standins/StandInRepository.hpp"
#include "e2e/support/StandInHub.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "platform/ml/writer/PackageWriter.hpp"
#include "support/AudioFixtures.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/speech/SpeechFixtures.hpp"
#include "vad-standins/VadStandInModels.hpp"
#include "vad-standins/VadStandInRepository.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

namespace sonvale {
namespace {

// At this rate a 10 ms frame is 160 samples, the step used for finding the audible sentence and
// for the true speech frames.
constexpr double kRate = 16000;

struct Region {
    double start, end; // seconds
};

// Silence, a 440 Hz burst, silence, a spoken sentence, silence, a 1 kHz burst, silence.
struct Recording {
    std::vector<float> samples;
    std::vector<Region> speech;
};

void appendSilence(Recording &recording, double seconds) {
    recording.samples.insert(recording.samples.end(), static_cast<std::size_t>(seconds * kRate), 0.0F);
}

void appendTone(Recording &recording, double frequency, double seconds) {
    // Read before the tone is appended, so it is the burst's own start: after 1.0 s of silence it
    // is 16000 / 16000 = 1.0, and a burst of 1.0 s gives the region 1.0 to 2.0.
    const double start = recording.samples.size() / kRate;
    const auto tone = testing::sineWave(frequency, kRate, static_cast<std::size_t>(seconds * kRate), 0.3F);
    recording.samples.insert(recording.samples.end(), tone.begin(), tone.end());
    recording.speech.push_back({start, start + seconds});
}

// The synthesized span ends in its own quiet tail; the sentence is where its 10 ms frames are audible
// (RMS of 0.01 and more).
Region audibleExtent(const std::vector<float> &samples, const testing::SpokenClip::Span &span, double offset) {
    std::optional<double> first, last;
    // Span times become frame numbers in the clip: a span from 0.5 s begins at frame 50, whose
    // samples are 8000 to 8159.
    for (auto frame = static_cast<std::size_t>(span.start * 100); frame < static_cast<std::size_t>(span.end * 100);
         ++frame) {
        double power = 0;
        // The bound keeps a last, partial frame inside the samples; its power is still divided by
        // 160, so it counts as quieter.
        for (std::size_t s = frame * 160; s < std::min(samples.size(), (frame + 1) * 160); ++s)
            power += samples[s] * samples[s];
        if (std::sqrt(power / 160) >= 0.01) {
            // The first audible frame stays and the last is overwritten by each later one, so
            // pauses between words remain inside the region. With frames 50 and 120 as the
            // outermost audible ones, the result is 0.50 to 1.21 s before the offset.
            first = first.value_or(frame / 100.0);
            last = (frame + 1) / 100.0;
        }
    }
    // A span with no audible frame keeps its own start and end.
    return {offset + first.value_or(span.start), offset + last.value_or(span.end)};
}

// Regions are added in time order, which expectRegions() needs because it pairs them by index.
Recording makeRecording() {
    Recording recording;
    appendSilence(recording, 1.0);
    appendTone(recording, 440, 1.0);
    appendSilence(recording, 1.5);
    const auto spoken = testing::speakSentences({"the quick brown fox jumps over the lazy dog"}, 1.5);
    // The clip's times count from its own start, so they are moved by what precedes it: 1.0 + 1.0
    // + 1.5 = 3.5 s.
    const double offset = recording.samples.size() / kRate;
    recording.samples.insert(recording.samples.end(), spoken.samples.begin(), spoken.samples.end());
    recording.speech.push_back(audibleExtent(spoken.samples, spoken.sentences.at(0), offset));
    appendTone(recording, 1000, 0.8);
    // Streaming measures a silence from the end of its first block, segmentation from its start: long
    // enough for both to close the last region.
    appendSilence(recording, 2.0);
    return recording;
}

std::string describe(const std::vector<Region> &regions) {
    std::string text;
    for (const auto &r : regions)
        text += "[" + std::to_string(r.start) + ", " + std::to_string(r.end) + "] ";
    return text;
}

void expectRegions(const std::vector<Region> &found, const std::vector<Region> &want, double startSlack,
                   double endSlack, const char *what) {
    // The counts must agree before the loop indexes both lists; on a mismatch only this function
    // returns.
    ASSERT_EQ(found.size(), want.size()) << what << ": " << describe(found) << " vs " << describe(want);
    SCOPED_TRACE(std::string(what) + ": " + describe(found) + " vs " + describe(want));
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(found[i].start, want[i].start, startSlack) << what << " region " << i;
        EXPECT_NEAR(found[i].end, want[i].end, endSlack) << what << " region " << i;
    }
}

class VadEndToEnd : public ::testing::Test {
protected:
    // One recording serves the whole fixture, so tests must not change it; it is freed after the
    // last of them.
    static void SetUpTestSuite() { recording_ = new Recording(makeRecording()); }
    static void TearDownTestSuite() {
        delete recording_;
        recording_ = nullptr;
    }
    // The files are returned by content, so the temporary folder can go when this function ends.
    static std::map<std::string, std::string> repository(void (*write)(const std::filesystem::path &,
                                                                       standins::VadModelSize, std::uint32_t)) {
        testing::TemporaryDirectory folder;
        write(folder.path(), standins::VadModelSize::standIn, 1);
        return standins::repositoryFiles(folder.path());
    }
    static Recording *recording_;
};

Recording *VadEndToEnd::recording_ = nullptr;

TEST_F(VadEndToEnd, SileroStandInFindsTheBurstsAndTheSentenceAndStreamingAgrees) {
    testing::StandInHub hub(Repo::vad, repository(standins::writeSileroRepository));
    testing::TemporaryDirectory folder;
    const auto wav = folder.path() / "recording.wav";
    testing::writeFloatWav(wav, 16000, 1, recording_->samples);

    VadManager manager(VadConfig::defaultConfig());
    ASSERT_TRUE(manager.isAvailable());
    EXPECT_TRUE(std::filesystem::exists(hub.repositoryFolder() / "silero-vad-unified-256ms-v6.2.1.mlmodelc"));

    const auto results = manager.process(wav);
    // Rounded up, because a partial last block gets a result too: 4096 samples make one block and
    // 4097 make two.
    ASSERT_EQ(results.size(), (recording_->samples.size() + 4095) / 4096);
    EXPECT_EQ(results.back().outputState.cellState.at(0), static_cast<float>(results.size())); // one step per block

    std::vector<Region> segments;
    for (const auto &segment : manager.segmentSpeech(results, static_cast<std::int64_t>(recording_->samples.size())))
        segments.push_back({segment.startTime, segment.endTime});
    // Block-aligned decisions, widened by the padding.
    const double slack = (4096 + 1600) / kRate;
    // The slack is 5696 / 16000 = 0.356 s at each end.
    expectRegions(segments, recording_->speech, slack, slack, "segments");

    std::vector<Region> streamed;
    auto state = manager.makeStreamState();
    const std::span<const float> all(recording_->samples);
    // The chunks follow one another without overlap, and the last may be shorter than 4096
    // samples.
    for (std::size_t offset = 0; offset < all.size(); offset += 4096) {
        const auto result =
            manager.processStreamingChunk(all.subspan(offset, std::min<std::size_t>(4096, all.size() - offset)), state,
                                          VadSegmentationConfig::defaultConfig(), true, 3);
        // Each call continues from the state the previous one returned; without this every chunk
        // would be judged as the first of a stream.
        state = result.state;
        // A start opens a region with -1 as its end, and the next end event fills it in, so a
        // start has to come first. A region that never closes keeps -1 and fails the comparison
        // below.
        if (result.event && result.event->isStart())
            streamed.push_back({*result.event->time, -1});
        else if (result.event)
            streamed.back().end = *result.event->time;
    }
    // Streaming is held against the segmentation's result, not the recording, with one block of
    // 4096 / 16000 = 0.256 s allowed at each end.
    expectRegions(streamed, segments, 4096 / kRate, 4096 / kRate, "streamed");
}

TEST_F(VadEndToEnd, FsmnStandInsFindTheSameRegionsWithin100ms) {
    testing::StandInHub hub(Repo::fsmnVad, repository(standins::writeFsmnRepository));
    testing::TemporaryDirectory folder;
    const auto wav = folder.path() / "recording.wav";
    testing::writeFloatWav(wav, 16000, 1, recording_->samples);

    const auto manager = FsmnVadManager::load();
    EXPECT_TRUE(FsmnVadModels::modelsExist(hub.repositoryFolder()));
    EXPECT_EQ(manager->models().preprocessor->configuration().computeUnits, platform::ml::MLComputeUnits::cpuOnly);
    std::vector<Region> found;
    for (const auto &segment : manager->detect(wav))
        found.push_back({segment.startMs / 1000.0, segment.endMs / 1000.0});

    // The detector's rule backs a start off and holds an end on by fixed frame counts; apply it to the
    // recording's true speech frames to get where the regions should come out.
    std::vector<float> truth(recording_->samples.size() / 160, 1.0F);
    // Frames begin as 1.0, no speech, and are set to 0.0 inside each region: the first burst, 1.0
    // to 2.0 s, clears frames 100 to 199.
    for (const auto &region : recording_->speech)
        for (auto f = static_cast<std::size_t>(region.start * 100); f < static_cast<std::size_t>(region.end * 100); ++f)
            truth.at(f) = 0.0F;
    std::vector<Region> want;
    for (const auto &segment : decideFsmnSegments(truth))
        want.push_back({segment.startMs / 1000.0, segment.endMs / 1000.0});
    expectRegions(found, want, 0.1, 0.1, "fsmn");
}

// A folder holding the detector's two models as source packages only: each is compiled while it loads, and
// the detector finds what the compiled models find; nothing compiled is left in the folder.
TEST_F(VadEndToEnd, FsmnLoadsSourcePackagesWhereNoCompiledModelIsThere) {
    namespace fs = std::filesystem;
    // No hub takes part: both folders are filled here and loaded by path.
    testing::TemporaryDirectory compiled;
    testing::TemporaryDirectory packaged;
    standins::writeFsmnRepository(compiled.path());
    const auto preprocessor = packaged.path() / (std::string(ModelNames::FsmnVad::preprocessor) + ".mlpackage");
    const auto scorer = packaged.path() / (std::string(ModelNames::FsmnVad::scorer) + ".mlpackage");
    platform::ml::writer::writePackage(standins::fsmnPreprocessorStandIn(), preprocessor);
    platform::ml::writer::writePackage(standins::fsmnScorerStandIn(), scorer);

    const auto fromPackages = FsmnVadManager(FsmnVadModels::load(packaged.path())).detect(recording_->samples);
    const auto fromCompiled = FsmnVadManager(FsmnVadModels::load(compiled.path())).detect(recording_->samples);
    // Two empty results would also be equal, so the number of segments is checked against the
    // recording first.
    EXPECT_EQ(fromPackages.size(), recording_->speech.size());
    EXPECT_EQ(fromPackages, fromCompiled);
    // The two packages are the only entries allowed; a compiled model left beside them would raise
    // the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(packaged.path()), fs::directory_iterator()), 2);

    // The preprocessor's package stays, so the error has to come from the scorer and carry its
    // name.
    fs::remove_all(scorer);
    try {
        FsmnVadModels::load(packaged.path());
        ADD_FAILURE() << "loaded without a scorer";
    } catch (const ASRError &error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: FSMN-VAD model not found: FsmnVad");
    }
}

} // namespace
} // namespace sonvale

namespace sonvale {
namespace {

// Downloads three times: into an empty store, into a complete one, and into one with a file
// missing inside a model bundle.
TEST(FsmnModelStore, AnInterruptedTransferInABundleIsFetchedAgain) {
    testing::TemporaryDirectory generated;
    standins::writeFsmnRepository(generated.path());
    testing::StandInHub hub(Repo::fsmnVad, standins::repositoryFiles(generated.path()));
    const auto folder = FsmnVadModels::download();
    ASSERT_TRUE(FsmnVadModels::modelsExist(folder));
    // This count is the baseline for both later downloads: the second must leave it unchanged and
    // the third must raise it.
    const auto fetched = hub.fetchedFiles().size();
    EXPECT_EQ(FsmnVadModels::download(), folder);
    EXPECT_EQ(hub.fetchedFiles().size(), fetched); // complete: nothing fetched

    // What an interrupted transfer leaves: part of the file under its partial name, the file itself absent.
    const auto weights = folder / "FsmnVad.mlmodelc" / "weights" / "weight.bin";
    // The bundle's folder and its other files stay, so looking for the folder alone would take the
    // model as complete.
    std::filesystem::remove(weights);
    std::ofstream(weights.string() + ".partial") << "half";
    FsmnVadModels::download();
    // Any growth passes, so the store may fetch more than the one missing file.
    EXPECT_GT(hub.fetchedFiles().size(), fetched);
    EXPECT_TRUE(FsmnVadModels::modelsExist(folder));
    // Loading goes further than the existence check, as the models are actually opened with the
    // fetched weights in place.
    EXPECT_NO_THROW(FsmnVadModels::load(folder));
}

} // namespace
} // namespace sonvale
