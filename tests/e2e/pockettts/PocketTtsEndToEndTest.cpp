#include "e2e/support/StandInHub.hpp"

#include "Sonvale/Shared/AudioWAV.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTtsManager.hpp"
#include "Sonvale/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"
#include "e2e/support/AudioLevelChecks.hpp"
#include "support/FileContents.hpp"
#include "tts-standins/PocketTtsStandIns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <numbers>
#include <optional>
#include <tuple>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using S = PocketTtsSynthesizer;
using Design = ttsstandins::PocketTtsDesign;

const std::string kText = "A fox jumps over two dogs. Stand-ins speak in tones.";

PocketTtsManager makeManager(PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu) {
    return PocketTtsManager(std::string(PocketTtsConstants::defaultVoice), PocketTtsLanguage::english, std::nullopt,
                            PocketTtsPrecision::fp16, placement, PocketTtsComputeUnits::defaults());
}

fs::path languageRoot(const testing::StandInHub &hub) {
    return hub.homeFolder() / ".cache" / "sonvale" / "Models" / Repo(Repo::pocketTts).folderName() /
           ttsstandins::pocketTtsLanguageFolder();
}

// The frames each chunk of `text` takes by the stand-ins' design, for a voice filling `voicePositions`:
// speech ends when the cache reaches the end-of-speech position, then the chunk's trailing frames follow.
std::vector<std::int64_t> designedFrames(const testing::StandInHub &hub, const std::string &text,
                                         std::int64_t voicePositions) {
    const auto model = testing::readFile(languageRoot(hub) / "constants_bin" / "tokenizer.model");
    const SentencePieceTokenizer tokenizer(model.value_or(""));
    const auto limit = S::effectiveMaxTokensPerChunk(512, voicePositions);
    std::vector<std::int64_t> frames;
    for (const auto &chunk : S::chunkTextWithMetadata(text, tokenizer, limit, std::min<std::int64_t>(limit, 50),
                                                      voicePositions, PocketTtsLanguage::english)) {
        const auto normalized = S::normalizeText(chunk.text, chunk.isMidSentence, PocketTtsLanguage::english);
        const auto tokens = static_cast<std::int64_t>(tokenizer.encode(normalized.text).size());
        const std::int64_t eosStep = Design::endOfSpeechPosition - (voicePositions + tokens);
        frames.push_back(std::min(eosStep + normalized.framesAfterEos + 2, S::estimateMaxFrames(chunk.text)));
    }
    return frames;
}

std::vector<std::int64_t> framesPerChunk(const std::vector<S::AudioFrame> &frames) {
    std::vector<std::int64_t> counts;
    for (const auto &frame : frames) {
        if (static_cast<std::int64_t>(counts.size()) <= frame.chunkIndex)
            counts.resize(static_cast<std::size_t>(frame.chunkIndex + 1));
        ++counts[static_cast<std::size_t>(frame.chunkIndex)];
    }
    return counts;
}

std::vector<S::AudioFrame> drain(S::FrameStream stream) {
    std::vector<S::AudioFrame> frames;
    while (auto frame = stream.next())
        frames.push_back(std::move(*frame));
    return frames;
}

std::vector<S::AudioFrame> drain(PocketTtsSession &session) {
    std::vector<S::AudioFrame> frames;
    const auto stream = session.frames();
    while (auto frame = stream->next())
        frames.push_back(std::move(*frame));
    return frames;
}

// Where each frame stands: its utterance, its chunk of how many, its step.
using FramePlace = std::tuple<std::optional<std::int64_t>, std::int64_t, std::int64_t, std::int64_t>;

std::vector<FramePlace> placesOf(const std::vector<S::AudioFrame> &frames) {
    std::vector<FramePlace> places;
    for (const auto &frame : frames)
        places.emplace_back(frame.utteranceIndex, frame.chunkIndex, frame.chunkCount, frame.frameIndex);
    return places;
}

// Largest distance of frame k's samples from the designed tone of frame k (at temperature 0 the latent
// adds nothing).
double toneError(const std::vector<float> &samples, std::int64_t frame) {
    double worst = 0;
    const double hz = Design::toneHz(frame);
    for (std::int64_t n = 0; n < Design::frameSamples; ++n) {
        const double expected =
            Design::toneAmplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / Design::sampleRate);
        worst = std::max(worst, std::fabs(samples[static_cast<std::size_t>(n)] - expected));
    }
    return worst;
}

TEST(PocketTtsEndToEnd, TheManagerDownloadsLoadsAndSpeaksTheStandInPack) {
    const testing::StandInHub hub(Repo::pocketTts, ttsstandins::writePocketTtsRepository,
                                  testing::StandInHub::Home::temporary);
    auto manager = makeManager();
    manager.initialize();
    ASSERT_GT(hub.fetchedFiles().size(), 0u);
    ASSERT_TRUE(fs::exists(languageRoot(hub) / "flowlm_step.mlmodelc" / "model.mil"));

    // Streamed at temperature 0: two chunks, each as long as its tokens make it, one rising tone.
    const auto frames = drain(manager.synthesizeStreaming(kText, std::nullopt, 0.0f));
    const auto expected = designedFrames(hub, kText, Design::voicePositions);
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(framesPerChunk(frames), expected);
    std::vector<float> streamed;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        EXPECT_LT(toneError(frames[k].samples, static_cast<std::int64_t>(k)), 1e-3) << "frame " << k;
        streamed.insert(streamed.end(), frames[k].samples.begin(), frames[k].samples.end());
    }

    // Whole synthesis without de-essing gives the streamed samples.
    const auto whole = manager.synthesizeDetailed(kText, std::nullopt, 0.0f, false);
    EXPECT_EQ(whole.frameCount, static_cast<std::int64_t>(frames.size()));
    EXPECT_EQ(whole.samples, streamed);
    testing::expectSpeechLevel(testing::levelOf(whole.samples));

    // A voice cloned from a 1.2 s recording speaks too; its longer conditioning shortens the speech.
    const fs::path recording = hub.homeFolder() / "recording.wav";
    std::vector<float> hum(28800);
    for (std::size_t n = 0; n < hum.size(); ++n)
        hum[n] = 0.2f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 150.0 * static_cast<double>(n) / 24000.0));
    const auto wav = AudioWAV::data(hum, 24000.0, false);
    testing::writeFile(recording, std::string(wav.begin(), wav.end()));
    const fs::path voiceFile = hub.homeFolder() / "cloned.safetensors";
    const auto cloned = manager.cloneVoiceToFile(recording, voiceFile);
    const auto voice = manager.loadClonedVoice(voiceFile);
    ASSERT_GE(voice.promptLength, 1);
    EXPECT_EQ(voice.promptLength, cloned.promptLength);
    const std::string sentence = "Stand-ins speak in tones.";
    const auto clonedFrames = drain(manager.synthesizeStreaming(sentence, voice, 0.0f));
    EXPECT_EQ(framesPerChunk(clonedFrames), designedFrames(hub, sentence, S::voiceCachePosition(voice)));

    // A second manager finds the pack and the voice in place and downloads nothing.
    const auto before = hub.fetchedFiles().size();
    auto again = makeManager();
    again.initialize();
    EXPECT_FALSE(again.synthesize("Said the second one.").empty());
    EXPECT_EQ(hub.fetchedFiles().size(), before);

    // Kept for a person to listen to.
    const fs::path output = fs::path(SONVALE_TTS_E2E_FOLDER) / "pockettts.wav";
    fs::create_directories(output.parent_path());
    manager.synthesizeToFile(kText, output);
    ASSERT_TRUE(fs::exists(output));
    EXPECT_GT(fs::file_size(output), 44u);
    // Peak-normalized: the loudest sample reaches full scale, hardly any other does.
    const auto written = testing::readFile(output);
    ASSERT_TRUE(written.has_value());
    testing::expectSpeechLevel(testing::levelOfWav(std::vector<std::uint8_t>(written->begin(), written->end())));
    std::cout << "PocketTTS stand-in speech: " << output.string() << "\n";
}

// The warm-up that initialize() runs leaves nothing behind: a seeded stream speaks the same samples on a
// store that warmed up as on one that did not.
TEST(PocketTtsEndToEnd, AWarmUpChangesNoLaterOutput) {
    const testing::StandInHub hub(Repo::pocketTts, ttsstandins::writePocketTtsRepository,
                                  testing::StandInHub::Home::temporary);
    const std::string voice(PocketTtsConstants::defaultVoice);
    const auto spoken = [&](bool warmUp) {
        PocketTtsModelStore store(PocketTtsLanguage::english, std::nullopt, PocketTtsPrecision::fp16,
                                  PocketTtsModelPlacement::gpu, PocketTtsComputeUnits::defaults());
        store.loadIfNeeded();
        const S::Context context(store);
        if (warmUp)
            S::warmUp(voice, PocketTtsLanguage::english, {});
        std::vector<float> samples;
        for (const auto &frame : drain(S::synthesizeStreaming(kText, voice, 0.7f, 11, 512, PocketTtsLanguage::english)))
            samples.insert(samples.end(), frame.samples.begin(), frame.samples.end());
        return samples;
    };
    const auto cold = spoken(false);
    ASSERT_FALSE(cold.empty());
    EXPECT_EQ(spoken(true), cold);
}

// The stateful placement downloads and loads the two-function model and speaks through its engine: the same
// chunks, frame counts and utterance indices as the gpu placement, streamed and in a session, with the
// designed tones. Its stream is a session's single utterance, so its frames carry utterance 0.
TEST(PocketTtsEndToEnd, TheStatefulPlacementSpeaksAsTheGpuPlacementDoes) {
    const testing::StandInHub hub(Repo::pocketTts, ttsstandins::writePocketTtsRepository,
                                  testing::StandInHub::Home::temporary);
    auto gpu = makeManager();
    gpu.initialize();
    EXPECT_FALSE(fs::exists(languageRoot(hub) / "pocket_state.mlmodelc")) << "the gpu placement needs no state model";
    auto stateful = makeManager(PocketTtsModelPlacement::aneState);
    stateful.initialize();
    ASSERT_TRUE(fs::exists(languageRoot(hub) / "pocket_state.mlmodelc" / "model.mil"));

    const auto streamed = drain(stateful.synthesizeStreaming(kText, std::nullopt, 0.0f));
    const auto expected = drain(gpu.synthesizeStreaming(kText, std::nullopt, 0.0f));
    EXPECT_EQ(framesPerChunk(streamed), designedFrames(hub, kText, Design::voicePositions));
    // The stateful stream is one utterance of a session; the gpu stream's frames belong to no session.
    auto places = placesOf(expected);
    for (auto &place : places)
        std::get<0>(place) = 0;
    EXPECT_EQ(placesOf(streamed), places);
    for (std::size_t k = 0; k < streamed.size(); ++k)
        EXPECT_LT(toneError(streamed[k].samples, static_cast<std::int64_t>(k)), 1e-3) << "frame " << k;

    const auto spoken = [](PocketTtsManager &manager) {
        const auto session = manager.makeSession(std::nullopt, 0.0f, 7);
        session->enqueue("Stand-ins speak in tones.");
        session->enqueue(kText);
        session->finish();
        return drain(*session);
    };
    const auto inSession = spoken(stateful);
    places = placesOf(inSession);
    ASSERT_FALSE(places.empty());
    EXPECT_EQ(std::get<0>(places.back()), 1) << "two utterances";
    EXPECT_EQ(places, placesOf(spoken(gpu)));
    for (std::size_t k = 0; k < inSession.size(); ++k)
        EXPECT_LT(toneError(inSession[k].samples, static_cast<std::int64_t>(k)), 1e-3) << "session frame " << k;
}

} // namespace
} // namespace sonvale
