/*
 * Feeds rendered tone words in small buffers to the sliding-window manager, to session streams and
 * to an end-of-utterance engine, then compares what finish returns with the script. In each test a
 * StandInHub must be in place before the code that downloads from it. Audio passes from a
 * WordScript through renderToneWords and buffersOf into the object under test. Where updates are
 * checked, their channel is taken before the first buffer and read after finish, so it covers the
 * whole run.
 */
#include "ParakeetStandInScripts.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcModels.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "asr-standins/CtcStandInModels.hpp"
#include "asr-standins/EouStandInModels.hpp"
#include "e2e/support/StandInHub.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/core/Channel.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
namespace asr = standins::asr;
using testing::expectedText;
using testing::toneWordScript;
using testing::writeV3Repository;

// Cuts the audio into mono 16 kHz buffers of size samples, the last one holding the rest: 4000
// samples at 1600 give 1600, 1600 and 800. Empty audio gives no buffers. size must be above zero,
// or the position would not advance.
std::vector<platform::audio::AudioPCMBuffer> buffersOf(const std::vector<float> &audio, std::size_t size) {
    std::vector<platform::audio::AudioPCMBuffer> buffers;
    for (std::size_t at = 0; at < audio.size(); at += size) {
        const auto count = static_cast<std::uint32_t>(std::min(size, audio.size() - at));
        auto buffer = platform::audio::AudioPCMBuffer::make(platform::audio::AudioFormat::float32(16000, 1), count);
        buffer->setFrameLength(count);
        std::copy_n(audio.data() + at, count, buffer->floatChannelData(0));
        buffers.push_back(std::move(*buffer));
    }
    return buffers;
}

// Empties the stream while counting, so a second call sees only what arrived in between. It stops
// at the first empty pop, so it has to run after finish for the final update to be counted.
std::size_t drainedCount(platform::Channel<SlidingWindowTranscriptionUpdate> &stream) {
    std::size_t count = 0;
    while (stream.tryPop())
        ++count;
    return count;
}

// The slot serves directly as an index into the tone words, so word must be one of them.
int toneToken(const std::string &word) {
    return asr::toneWords()[static_cast<std::size_t>(asr::slotOf(word))].token;
}

TEST(SlidingWindowEndToEnd, OneSessionTranscribesTwoSourcesAtOnceOnOneModelSet) {
    testing::StandInHub hub(repository(AsrModelVersion::v3), writeV3Repository);
    SlidingWindowAsrSession session;
    const auto microphone = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
    // The first createStream has already loaded the models, so this count is the baseline for the
    // second stream.
    const std::size_t fetched = hub.fetchedFiles().size();
    EXPECT_GT(fetched, 0U);
    const auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::streaming());
    EXPECT_EQ(hub.fetchedFiles().size(), fetched); // the second stream shares the loaded set

    // 30 s each, the system's words shifted by one tone word; fed in 100 ms buffers from two threads.
    const asr::WordScript microphoneScript = toneWordScript(375);
    asr::WordScript systemScript = toneWordScript(380);
    // Five more silent frames put the system's words 0.4 s behind the microphone's, so the two
    // streams carry different sounds at the same moment. The system script also has 69 words to
    // the microphone's 68, so swapped results would fail. expectedText skips silent items, so the
    // insertion leaves the expected text alone.
    systemScript.insert(systemScript.begin(), {"", 5});
    const auto microphoneUpdates = microphone->transcriptionUpdates();
    const auto systemUpdates = system->transcriptionUpdates();
    // Each feeder renders its own audio and touches only its own stream, but both streams run on
    // the shared models at the same time.
    std::thread microphoneFeeder([&] {
        for (const auto &buffer : buffersOf(asr::renderToneWords(microphoneScript), 1600))
            microphone->streamAudio(buffer);
    });
    std::thread systemFeeder([&] {
        for (const auto &buffer : buffersOf(asr::renderToneWords(systemScript), 1600))
            system->streamAudio(buffer);
    });
    // Both threads capture locals by reference and must be joined before these go away. Joining
    // first also means that finish is called with all the audio handed over.
    microphoneFeeder.join();
    systemFeeder.join();

    EXPECT_EQ(microphone->finish(), expectedText(microphoneScript));
    EXPECT_EQ(system->finish(), expectedText(systemScript));
    // 30 s give two streaming windows and the final one.
    EXPECT_EQ(drainedCount(*microphoneUpdates), 3U);
    EXPECT_EQ(drainedCount(*systemUpdates), 3U);
    session.cleanup();
}

// A v3 set whose piece for the tone word "sol" is the near miss "kubernetis".
void writeNearMissV3Repository(const fs::path &folder) {
    // The complete set is written first, then a single vocabulary entry is changed in place. The
    // audio and the token stay those of "sol"; only the text the token decodes to differs.
    writeV3Repository(folder);
    const auto names = AsrModels::getModelFileNames(AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    nlohmann::json pieces;
    // The temporary reader is closed at the end of this statement, before the same file is opened
    // again and truncated for writing.
    std::ifstream(folder / names.vocabulary) >> pieces;
    // The vocabulary is a JSON array indexed by token id. U+2581 is the SentencePiece mark for the
    // start of a word, so the piece comes out as a separate word.
    pieces[static_cast<std::size_t>(toneToken("sol"))] = "\u2581kubernetis";
    std::ofstream(folder / names.vocabulary) << pieces.dump();
}

// The CTC stand-in hears "Kubernetes" as the tone word "sol".
void writeSpotterRepository(const fs::path &folder) {
    asr::writeCtcSpotterMelSpectrogramModel(folder / CtcModels::melSpectrogramFile);
    asr::writeCtcSpotterEncoderModel(folder / CtcModels::encoderFile);
    std::ofstream(folder / CtcModels::vocabularyFile) << asr::ctcVocabularyJson();
    // The term maps to the same token with and without the word-start mark, so either form leads
    // to "sol".
    std::ofstream(folder / CtcModels::tokenizerFile)
        << asr::ctcTermTokenizerJson({{"\u2581kubernetes", toneToken("sol")}, {"kubernetes", toneToken("sol")}});
}

// The same sound is read in two ways: the v3 set writes "kubernetis" for it, while the CTC set
// ties it to the term. The rescored text must take the term's own spelling, with its capital K,
// although the tokenizer entries are lowercase.
TEST(SlidingWindowEndToEnd, BoostingReplacesANearMissWithTheVocabularyTerm) {
    std::shared_ptr<const VocabularyBoostingSession> boosting;
    {
        // The inner scope ends the CTC hub before the v3 hub is made. The boosting session is
        // declared outside it because the manager uses it later.
        testing::StandInHub ctcHub(Repo::parakeetCtc110m, writeSpotterRepository);
        const CustomVocabularyContext vocabulary{{CustomVocabularyTerm("Kubernetes")}, 0.5F, -12.0F, 0.52F, 0.54F, 3};
        boosting = std::make_shared<const VocabularyBoostingSession>(vocabulary, CtcModels::downloadAndLoad());
    }
    testing::StandInHub hub(repository(AsrModelVersion::v3), writeNearMissV3Repository);
    SlidingWindowAsrManager manager;
    manager.loadModels(AsrModels::downloadAndLoad());
    // Boosting is set after the models are loaded and before streaming starts, so it covers the
    // audio from the first buffer.
    manager.configureVocabularyBoosting(boosting);
    const auto updates = manager.transcriptionUpdates();
    manager.startStreaming(AudioSource::microphone);

    // 58 frames, or 4.64 s. A buffer of 1600 samples is 1.25 frames, so words regularly begin and
    // end inside a buffer, and the last buffer holds only 640 samples.
    const asr::WordScript script{{"", 10},   {"do", 4}, {"", 3},   {"re", 4}, {"", 3},
                                 {"sol", 7}, {"", 3},   {"mi", 4}, {"", 20}};
    for (const auto &buffer : buffersOf(asr::renderToneWords(script), 1600))
        manager.streamAudio(buffer);
    EXPECT_EQ(manager.finish(), "do re Kubernetes mi");
    const auto update = updates->tryPop();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->ctcAppliedTerms, std::vector<std::string>{"Kubernetes"});
}

TEST(SlidingWindowEndToEnd, TheSessionMakesALoadedEndOfUtteranceEngine) {
    const StreamingModelVariant variant = StreamingModelVariant::parakeetEou160ms;
    // The files go into the subdirectory named by the variant's chunk size. eouChunkSize is
    // dereferenced here, so the variant must be one that has such a size.
    testing::StandInHub hub(variant.repo(), [&](const fs::path &folder) {
        asr::writeEouRepository(folder / variant.eouChunkSize()->modelSubdirectory(), 160);
    });
    // A loader that throws proves that making an engine does not ask for the batch models. The
    // return type is spelled out because a body that only throws would be deduced as void.
    SlidingWindowAsrSession session([]() -> AsrModels { throw std::logic_error("engines need no batch models"); });
    const auto engine = session.createEngine(variant, AudioSource::system);
    EXPECT_FALSE(hub.fetchedFiles().empty());
    // Asking again for the same source returns the engine already made, even with another variant;
    // the hub was given no files for that one.
    EXPECT_EQ(session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::system), engine);

    const asr::WordScript script{{"do", 4}, {"mi", 4}, {"", 25}};
    for (const auto &buffer : buffersOf(asr::renderToneWords(script), 1600)) {
        // Processing after each append lets the engine decode as audio arrives, as a live caller
        // would, instead of leaving it all to finish.
        engine->appendAudio(buffer);
        engine->processBufferedAudio();
    }
    EXPECT_EQ(engine->finish(), "do mi");
    session.cleanup();
}

} // namespace
} // namespace sonvale
