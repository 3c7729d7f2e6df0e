#include "Sonvale/Diarizer/DiarizerTimeline.hpp"
#include "Sonvale/Diarizer/LSEEND/LSEENDDiarizer.hpp"
#include "Sonvale/Diarizer/LSEEND/LSEENDFeatureProvider.hpp"
#include "Sonvale/Diarizer/LSEEND/LSEENDInput.hpp"
#include "Sonvale/Diarizer/LSEEND/LSEENDModel.hpp"
#include "Sonvale/ModelNames.hpp"
#include "diarizer-standins/ToneVoices.hpp"
#include "e2e/support/StandInHub.hpp"
#include "e2e/support/VoiceTurnChecks.hpp"
#include "neural-diarizer-standins/LSEENDStandIn.hpp"
#include "support/AudioFixtures.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using standins::ToneVoice;
using standins::VoiceTurn;
using testing::StandInHub;
using Variant = ModelNames::LSEEND::Variant;
using StepSize = ModelNames::LSEEND::StepSize;

constexpr double kFrameSeconds = 0.1;
constexpr auto kVariant = Variant::dihard3;
constexpr auto kStep = StepSize::step100ms;

// Silence first, and no voice holds its band for more than about half the time so far: the running
// normalization keeps speech well above the mean.
const std::vector<VoiceTurn> kScript{
    {ToneVoice::low, 2.0, 3.5},
    {ToneVoice::high, 4.0, 5.5},
    {ToneVoice::low, 6.0, 7.5},
    {ToneVoice::high, 8.0, 9.5},
};
// The last turn ends at 9.5 s, so 1.5 s of silence follow and its end lies inside the audio.
constexpr double kSeconds = 11.0;

// The repository is written for kVariant and kStep, so the tests have to load that same pair.
StandInHub lseendHub() {
    return StandInHub(ModelNames::LSEEND::repo(kVariant),
                      [](const fs::path &folder) { standins::writeLSEENDRepository(folder, kVariant, kStep); });
}

// Dereferences the sub path unchecked, so the variant's repository must have one.
fs::path bundleIn(const StandInHub &hub) {
    const Repo repo = ModelNames::LSEEND::repo(kVariant);
    return hub.repositoryFolder() / *repo.subPath() / ModelNames::LSEEND::fileName(kVariant, kStep);
}

void expectTurns(const DiarizerTimeline &timeline, std::int64_t slot, ToneVoice voice) {
    testing::expectVoiceTurns(timeline, slot, voice, kScript, kFrameSeconds);
}

TEST(LSEENDEndToEnd, TheHubBundleIsDownloadedOnceAndAnInterruptedOneAgain) {
    StandInHub hub = lseendHub();
    LSEENDModel::loadFromHuggingFace(kVariant, kStep);
    // Taken after the first load, as the bundle is a folder and more than one file has to arrive.
    const std::size_t fetched = hub.fetchedFiles().size();
    EXPECT_GE(fetched, 2u);
    const fs::path bundle = bundleIn(hub);
    EXPECT_TRUE(LSEENDModel::isCompleteBundle(bundle));

    // Counts requests and not just fetched files, so a cached load that merely asked the hub
    // something would fail too.
    const std::size_t requests = hub.requestCount();
    const auto cached = LSEENDModel::loadFromHuggingFace(kVariant, kStep);
    EXPECT_EQ(hub.requestCount(), requests);
    EXPECT_EQ(cached->metadata().convDelay, 2);

    // A transfer cut short: the file is missing and its first bytes wait in a partial file.
    const fs::path descriptor = bundle / "coremldata.bin";
    std::ifstream in(descriptor, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    fs::remove(descriptor);
    // The temporary stream closes at the end of this statement, so the half file is on disk before
    // the bundle is checked. A file of 100 bytes leaves 50 in the partial one.
    std::ofstream(descriptor.string() + ".partial", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    EXPECT_FALSE(LSEENDModel::isCompleteBundle(bundle));
    LSEENDModel::loadFromHuggingFace(kVariant, kStep);
    EXPECT_GT(hub.requestCount(), requests);
    EXPECT_TRUE(LSEENDModel::isCompleteBundle(bundle));
    // Appending the whole file to the kept half would give one and a half times this size, and
    // keeping only the half would give too little.
    EXPECT_EQ(fs::file_size(descriptor), bytes.size());
}

TEST(LSEENDEndToEnd, TheStandInDiarizesTwoVoicesWithItsStateWrittenInPlace) {
    StandInHub hub = lseendHub();
    LSEENDDiarizer diarizer(kVariant, kStep);
    ASSERT_TRUE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.numSpeakers(), 2);

    testing::TemporaryDirectory folder;
    const auto audio = standins::renderVoiceTurns(kScript, kSeconds);
    const auto wav = folder.path() / "conversation.wav";
    testing::writeFloatWav(wav, 16000, 1, audio);
    const auto timeline = diarizer.processComplete(wav, std::nullopt, true, {});
    expectTurns(*timeline, 0, ToneVoice::low);
    expectTurns(*timeline, 1, ToneVoice::high);

    // The same audio streamed in 0.1-s pieces.
    diarizer.reset();
    // Eleven seconds at 16 kHz are 176000 samples, or 110 pieces of 1600; the minimum keeps a
    // shorter last piece within the audio.
    for (std::size_t at = 0; at < audio.size(); at += 1600)
        diarizer.process(std::span(audio).subspan(at, std::min<std::size_t>(1600, audio.size() - at)), std::nullopt);
    diarizer.finalizeSession();
    expectTurns(*diarizer.timeline(), 0, ToneVoice::low);
    expectTurns(*diarizer.timeline(), 1, ToneVoice::high);

    // The runtime writes the state outputs into the arrays the next chunk reads.
    LSEENDFeatureProvider frontEnd(diarizer.model()->metadata());
    frontEnd.enqueueAudio(audio);
    // Remembered before the first prediction, to be compared with the address after the last one.
    const void *scale = frontEnd.input().state().encRetScale().dataPointer();
    for (int chunk = 1; chunk <= 3; ++chunk) {
        // The chunk is dereferenced unchecked, which relies on the queued 11 s being enough for
        // three chunks.
        diarizer.model()->predict(*frontEnd.emitNextChunk());
        // The value read goes 1, 2, 3 although nothing here copies an output back into the input.
        EXPECT_EQ(frontEnd.input().state().encRetScale().value(0), chunk);
    }
    // Right values alone could also come from swapping in new arrays; the unchanged address rules
    // that out.
    EXPECT_EQ(frontEnd.input().state().encRetScale().dataPointer(), scale);
}

TEST(LSEENDEndToEnd, AVoiceEnrolledByNameLabelsItsLaterTurns) {
    StandInHub hub = lseendHub();
    LSEENDDiarizer diarizer(kVariant, kStep);
    const auto sample = standins::renderVoiceTurns({{ToneVoice::high, 1.0, 2.5}}, 4.0);
    const auto speaker = diarizer.enrollSpeaker(sample, std::nullopt, "Bea", false);
    ASSERT_TRUE(speaker);
    // The high voice is the only one in the sample and still gets slot 1, so the slot follows the
    // voice and not the order of appearance.
    EXPECT_EQ(speaker->index(), 1);

    const auto timeline =
        diarizer.processComplete(standins::renderVoiceTurns(kScript, kSeconds), std::nullopt, std::nullopt, true, {});
    expectTurns(*timeline, 1, ToneVoice::high);
    EXPECT_EQ(timeline->speakers().at(1)->name(), "Bea");
    // The low voice was not enrolled, so a name here would mean the label went to the wrong slot.
    EXPECT_FALSE(timeline->speakers().at(0)->name());
}

} // namespace
} // namespace sonvale
