/*
 * Runs the speech manager from plain text to audio on a text long enough to be split into spans.
 * The test first repeats the manager's planning by hand, from phonemes to tokens to spans to frame
 * counts, and later holds the manager's reported totals against that plan. It then synthesizes the
 * same text twice with one seed, without and with re-draws allowed, to show that a planted pause
 * is found and removed. The phonemizer's data folder has to be set up before the manager is
 * created.
 */
#include "e2e/support/AudioLevelChecks.hpp"
#include "e2e/support/StandInHub.hpp"

#include "Sonvale/Shared/AudioWAV.hpp"
#include "Sonvale/Shared/PackageResources.hpp"
#include "Sonvale/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsContinuation.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsManager.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsMelExtractor.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsSolver.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "support/AudioFixtures.hpp"
#include "support/DeflatedFile.hpp"
#include "support/FileContents.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"
#include "tts-standins/LuxTtsStandIns.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace sonvale {
namespace {
namespace lux_tts_manager_e2e {

namespace fs = std::filesystem;

// Words spelled with the stand-in token table's symbols only.
const char *const lexicon = "hello\th\u0259l\u02C8o\u028A\n"
                            "she\t\u0283\u02C8i\n"
                            "sits\ts\u02C8\u026Ats\n"
                            "kids\tk\u02C8\u026Ads\n"
                            "made\tm\u02C8e\u026Ad\n"
                            "bikes\tb\u02C8a\u026Aks\n";

// The phonemizer's data in the package resource folder, for as long as it lives.
struct G2pResources {
    // Destroyed after the destructor's body has run, so the variable is unset before the folder it
    // names goes away.
    testing::TemporaryDirectory folder;
    // Overwrites a value the process may have inherited. The auxiliary tables are present but
    // empty, so the words the test speaks have to be in the lexicon above.
    G2pResources() {
        testing::writeDeflatedFile(folder / "luxtts_en_us_lexicon.tsv.zz", lexicon);
        testing::writeFile(folder / "luxtts_en_us_g2p_aux.json",
                           R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {}})");
        ::setenv(PackageResources::folderVariable, folder.path().c_str(), 1);
    }
    ~G2pResources() { ::unsetenv(PackageResources::folderVariable); }
};

TEST(LuxTtsManagerEndToEnd, SpeaksALongTextInSpansAndRedrawsTheSpanWithAPlantedPause) {
    const testing::StandInHub hub(Repo::luxtts, ttsstandins::writeLuxTtsRepository,
                                  testing::StandInHub::Home::temporary);
    const G2pResources resources;
    testing::TemporaryDirectory work;
    const fs::path prompt = work / "prompt.wav";
    // One second at 24 kHz; the frame count of the plan below is taken from the same 24000
    // samples.
    testing::writeFloatWav(prompt, 24000, 1, testing::sineWave(150.0, 24000.0, 24000, 0.28F));

    auto manager = LuxTtsManager::downloadAndCreate(std::nullopt, "gpu", std::nullopt);
    ASSERT_TRUE(manager->isAvailable());
    std::string text;
    // Gives 40 words before the closing one, enough for the three or more spans required below.
    for (int i = 0; i < 8; ++i)
        text += "kids made bikes she sits ";
    text += "hello.";
    const std::string promptText = "hello, she sits.";

    // The plan as the manager makes it: spans of the text's tokens, each as long as the frames per token
    // of the audio before it say.
    auto store = std::make_shared<LuxTtsModelStore>(std::nullopt, "gpu");
    store->loadIfNeeded();
    const auto tokenizer = store->tokenizer();
    // The manager's own phonemizer, so that the plan starts from the same tokens as the synthesis.
    const auto g2p = manager->englishG2p();
    const auto textIds = tokenizer->tokenIds(g2p->phonemize(text));
    const auto promptIds = tokenizer->tokenIds(g2p->phonemize(promptText));
    LuxTtsContinuation::TokenSet boundaries;
    // Spans are cut with these tokens as boundaries; a mark missing from the token table throws
    // here.
    for (const char *mark : {" ", ",", "."})
        boundaries.insert(tokenizer->tokenToId().at(mark));
    const std::int64_t promptFrames = LuxTtsMelExtractor::frameCount(24000);
    const int maxSpan =
        LuxTtsContinuation::maxSpanTokens(promptFrames, static_cast<std::int64_t>(promptIds.size()), 1.0);
    const auto spans = LuxTtsContinuation::chunks(textIds, maxSpan, boundaries);
    ASSERT_GE(spans.size(), 3u);
    std::int64_t frames = promptFrames;
    auto tokens = static_cast<std::int64_t>(promptIds.size());
    std::int64_t generated = 0;
    for (const auto &span : spans) {
        const auto length = static_cast<std::int64_t>(span.size());
        // The length covers the context and the new span together, so the context is taken off. If
        // the context has 100 frames and the length is 260, the span has 160.
        const std::int64_t spanFrames = LuxTtsSolver::featuresLength(frames, tokens, length, 1.0) - frames;
        generated += spanFrames;
        // The span just planned replaces the context instead of adding to it, so the next one is
        // measured by this span's frames and tokens alone.
        frames = spanFrames;
        tokens = length;
    }

    testing::LogCapture log;
    // With this seed one span's first draw holds one planted pause and its first re-draw none.
    const std::uint64_t seed = 3;
    // Only the last argument differs between the two runs: 0 permits no re-draw and leaves the
    // pause in, while 3 permits more than the one needed.
    const auto plain = manager->synthesize(text, prompt, promptText, 1.0F, seed, 0);
    const auto result = manager->synthesize(text, prompt, promptText, 1.0F, seed, 3);
    testing::expectSpeechLevel(testing::levelOf(result.samples));
    EXPECT_EQ(plain.residualPauses, 1) << "the stand-in vocoder planted one pause";
    EXPECT_EQ(result.redraws, 1);
    EXPECT_EQ(result.residualPauses, 0);
    EXPECT_TRUE(log.containsFragment("spurious pause(s) beyond the 0 the text allows; re-drawing (attempt 1)"));
    EXPECT_EQ(result.sampleRate, 48000);
    EXPECT_EQ(result.promptFrames, promptFrames);
    // A re-drawn span counts once, so the total equals the plan's.
    EXPECT_EQ(result.generatedFrames, generated);
    // The prompt is added once, although later spans are measured by the span before them.
    EXPECT_EQ(result.featuresLength, generated + promptFrames);
    // Each span's audio is one frame shorter than generated; joins and trims only shorten it further.
    EXPECT_LE(result.samples.size(), static_cast<std::size_t>(generated * 512));
    // A frame stands for 512 samples, so 1000 frames allow at most 512000 and need more than
    // 256000. The lower bound catches lost spans without fixing how much the joins trim.
    EXPECT_GT(result.samples.size(), static_cast<std::size_t>(generated * 512) / 2);

    const fs::path output = fs::path(SONVALE_TTS_E2E_FOLDER) / "luxtts.wav";
    fs::create_directories(output.parent_path());
    const auto wav = AudioWAV::data(result.samples, 48000.0, false);
    // Failed expectations above do not end the test, so the audio is still written and can be
    // listened to; a failed assertion does prevent it.
    testing::writeFile(output, std::string(wav.begin(), wav.end()));
    std::cout << "LuxTTS stand-in speech in " << spans.size() << " spans: " << output.string() << "\n";
}

} // namespace lux_tts_manager_e2e
} // namespace
} // namespace sonvale
