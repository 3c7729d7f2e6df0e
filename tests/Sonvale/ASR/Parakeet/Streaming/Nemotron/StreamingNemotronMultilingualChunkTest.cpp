/*
 * Drives whole audio chunks through the manager with scripted models and checks the tokens, text,
 * timings and counters that come out. A ChunkEncoder double decides by chunk number what each
 * frame emits, decoder doubles turn those frames into steps, and the manager carries token,
 * states, caches and frame position from one chunk to the next. The cases cover finishing an
 * utterance, skipping quiet chunks, encoding the next chunk while the current one decodes, the
 * choice among decoder forms, failures halfway and the custom vocabulary. Much of it is about what
 * is committed when something fails. Stream sets the doubles up before it loads and subtracts the
 * warm-up calls from what it reports.
 */
#include "MultilingualDoubles.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "support/ErrorText.hpp"
#include "support/LogCapture.hpp"
#include "support/Patience.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace sonvale {
namespace {
namespace streaming_nemotron_multilingual_chunk_test {

using namespace testing::multilingual::chunk_test_names;
namespace fs = std::filesystem;

const std::string kFailed = "ASR processing failed: ";
using testing::kPatience;

// Chunk n emits token 4 + n at its first frame unless a test scripts it otherwise.
ChunkScript numbered(int chunk) {
    // Chunk 1 gives 5 ("cinq"), chunk 2 gives 6 ("six") and chunk 3 gives 7 ("s"), so a token in a
    // result tells which chunk it came from.
    return {{{0, Frame{4 + chunk}}}};
}

// A loaded stream whose encoder is a ChunkEncoder and whose decoder forms are the scripted doubles.
struct Stream {
    // Shared with the double inside the folder, so a test can change the script, the output type
    // or the hooks after loading.
    std::shared_ptr<ChunkEncoder> encoder = std::make_shared<ChunkEncoder>();
    Folder folder;
    std::unique_ptr<Manager> manager;
    // How often each double had run when loading ended. Subtracting it leaves the calls made by
    // the chunks alone.
    std::map<std::string, std::size_t> callsAtLoad;

    // The adjust hook runs after the standard doubles are in place and before the load, the one
    // moment at which a replacement still reaches the manager.
    explicit Stream(Names files = {"decoder_joint.mlmodelc"}, const std::function<void(Stream &)> &adjust = {},
                    std::vector<ScriptedModel::Feature> states = {})
        : folder(withEncoder(files)) {
        encoder->script = numbered;
        folder.models["encoder"] = testing::multilingual::chunkEncoder(encoder, std::move(states));
        // Doubles are set for the decoder forms whether or not their files exist; the file list
        // decides which of them the manager loads.
        folder.models["decoder_joint"] = testing::multilingual::fusedDecoder("encoder");
        folder.models["decoder_joint_argmax"] = testing::multilingual::fusedDecoder("encoder", true);
        folder.models["decoder_joint_noencproj"] = testing::multilingual::fusedDecoder("encoder_proj");
        folder.models["joint"] = testing::nemotron::jointDouble();
        if (adjust)
            adjust(*this);
        manager = folder.loaded();
        for (const auto &[stem, model] : folder.models)
            callsAtLoad[stem] = model->calls().size();
    }

    // Static because it prepares the argument for the folder while the Stream is still being
    // constructed.
    static Names withEncoder(Names files) {
        files.push_back("encoder.mlmodelc");
        return files;
    }
    // The calls a model got since loading.
    std::vector<ScriptedModel::Call> callsOf(const std::string &stem) const {
        auto calls = folder.models.at(stem)->calls();
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(callsAtLoad.at(stem)));
        return calls;
    }
    // The chunk numbers the encoder was run for since loading.
    std::vector<int> encodedChunks() const {
        // cache_len starts at 1 and grows by one with each encoded chunk, which makes it usable as
        // the chunk number.
        std::vector<int> chunks;
        for (const auto &call : callsOf("encoder"))
            chunks.push_back(static_cast<int>(call.at("cache_len")[0]));
        return chunks;
    }
    void chunk(const std::vector<float> &samples = kChunk, std::optional<std::vector<float>> next = std::nullopt) {
        // Leaving out the next chunk is a different call from passing an empty one, as it gives
        // the manager nothing to encode ahead.
        if (next)
            manager->processChunk(samples, std::span<const float>(*next));
        else
            manager->processChunk(samples);
    }
};

// MARK: - Finishing an utterance

TEST(MultilingualChunks, FinishEndsTheUtteranceButTheStreamRunsOn) {
    Stream stream;
    // Chunk 1 emits the French tag before its word, so the utterance has a language as well as
    // text.
    stream.encoder->script = [](int chunk) {
        return chunk == 1 ? ChunkScript{{{0, Frame{900}}, {1, Frame{5}}}} : numbered(chunk);
    };
    auto &manager = *stream.manager;
    manager.setAppendTerminalPunctuation(true);
    // One whole chunk and 100 samples: process runs the chunk and keeps the rest for finish.
    std::vector<float> samples(kChunk.size() + 100, 0.1F);
    EXPECT_EQ(manager.process(samples), "");
    EXPECT_EQ(manager.getPartialTranscript(), "cinq"); // never tidied
    // Two tokens were emitted, but a language tag gets no timing.
    EXPECT_EQ(manager.getTokenTimings().size(), 1u);

    // The 100 samples left run padded as chunk 2, which emits "six".
    auto [text, timings] = manager.finishWithTokenTimings();
    // With terminal punctuation on, finish capitalises the text and adds the full stop. The next
    // test leaves the setting off and gets plain "cinq six".
    EXPECT_EQ(text, "Cinq six.");
    ASSERT_EQ(timings.size(), 2u);
    EXPECT_EQ(timings[1].tokenId, 6);
    auto stats = manager.lastDecodeStats();
    EXPECT_EQ(stats.tokenCount, 3); // the tag counts
    EXPECT_EQ(stats.detectedLanguage, "fr");
    // The padded rest counts as a processed chunk like a full one.
    EXPECT_EQ(stats.processedChunks, 2);
    // Tokens and timings belong to the utterance and are cleared once finish has handed them out.
    EXPECT_TRUE(manager.getTokenTimings().empty());
    EXPECT_EQ(manager.getPartialTranscript(), "");

    // A second finish in a row ends an empty utterance.
    std::tie(text, timings) = manager.finishWithTokenTimings();
    EXPECT_EQ(text, "");
    EXPECT_TRUE(timings.empty());
    stats = manager.lastDecodeStats();
    EXPECT_EQ(stats.tokenCount, 0);
    // The language belongs to the stream, so it outlives an utterance that has no tokens.
    EXPECT_EQ(stats.detectedLanguage, "fr");

    // The stream goes on with its caches and frames; the first language stays.
    manager.process(kChunk);
    // Chunk number 3 shows that finish did not restart the caches; after a restart the encoder
    // would have seen 1 again.
    EXPECT_EQ(stream.encodedChunks(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(manager.finish(), "S.");
    EXPECT_EQ(manager.lastDecodeStats().detectedLanguage, "fr");
    EXPECT_EQ(manager.lastDecodeStats().processedChunks, 3);
    // A reset forgets it: a new stream without tags detects none.
    stream.encoder->script = numbered;
    manager.reset();
    manager.process(kChunk);
    // The reset put the chunk number back to 1, so the numbered script yields "cinq" again, this
    // time without a tag.
    EXPECT_EQ(manager.finish(), "Cinq.");
    EXPECT_EQ(manager.lastDecodeStats().detectedLanguage, std::nullopt);
}

TEST(MultilingualChunks, AFailingFinishKeepsTheUtterance) {
    Stream stream;
    auto &manager = *stream.manager;
    manager.process(kChunk);
    // Ten samples are too few for a chunk. They wait until finish pads them, which is the run made
    // to fail below.
    manager.process(std::vector<float>(10, 0.1F));
    stream.encoder->onRun = [](int) { throw std::runtime_error("encoder failed"); };
    EXPECT_THAT(errorOf([&] { manager.finish(); }), ::testing::HasSubstr("encoder failed"));
    EXPECT_EQ(manager.accumulatedTokenIds(), Ids{5});
    EXPECT_EQ(manager.getPartialTranscript(), "cinq");
    stream.encoder->onRun = nullptr;
    // The second try succeeds with chunk 2: the failed finish kept the waiting samples as well as
    // the tokens and did not move the caches on.
    EXPECT_EQ(manager.finish(), "cinq six");
}

// MARK: - Energy gate

TEST(MultilingualChunks, TheGateSkipsQuietChunksFromTheHangoverOn) {
    Stream stream;
    auto &manager = *stream.manager;
    EXPECT_EQ(manager.vadConsecutiveLowChunks(), 0);
    // Samples below 0.01 are quiet, and a quiet chunk is skipped once the run of quiet chunks has
    // reached two.
    manager.setEnergyGate(0.01F, 2);
    const std::vector<float> loud(17920, 0.1F), quiet(17920, 0.001F);
    struct Step {
        const std::vector<float> *samples;
        bool decoded;
        std::int64_t frameBase;
        std::int64_t lowRun;
    };
    const std::vector<float> empty;
    // The first quiet chunk is still decoded (run 1) and the second is skipped (run 2). A decoded
    // chunk adds the 3 frames the double returns. A skipped one adds its length at 1280 samples a
    // frame, 17920 / 1280 = 14, so 6 becomes 20 and then 34. An empty chunk counts as quiet and
    // adds nothing when skipped. A loud chunk ends the run.
    const std::vector<Step> steps{
        {&loud, true, 3, 0},  {&quiet, true, 6, 1},  {&quiet, false, 20, 2}, {&quiet, false, 34, 3},
        {&loud, true, 37, 0}, {&empty, true, 40, 1}, {&empty, false, 40, 2},
    };
    std::int64_t decoded = 0, skipped = 0;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE(k);
        stream.chunk(*steps[k].samples);
        (steps[k].decoded ? decoded : skipped) += 1;
        EXPECT_EQ(manager.absoluteFrameBase(), steps[k].frameBase);
        EXPECT_EQ(manager.vadConsecutiveLowChunks(), steps[k].lowRun);
        EXPECT_EQ(manager.processedChunks(), decoded);
        EXPECT_EQ(manager.vadSkipCount(), skipped);
        // Chunks are counted whether they were decoded or skipped, so this is the sum of the two
        // counters above.
        EXPECT_EQ(manager.chunkCount(), static_cast<std::int64_t>(k + 1));
        EXPECT_EQ(static_cast<std::int64_t>(stream.encodedChunks().size()), decoded);
    }
}

// MARK: - The next chunk ahead

TEST(MultilingualChunks, TheNextChunkIsEncodedWhileTheCurrentOneDecodes) {
    std::promise<void> aheadStarted;
    // armed keeps the promise untouched outside the one call under test, since it can be set just
    // once. waiting does the same for the decoder side, where the future may be taken only once.
    std::atomic<bool> armed = false, waiting = false, overlapped = false;
    Stream stream({"decoder_joint.mlmodelc"}, [&](Stream &s) {
        s.encoder->onRun = [&](int chunk) {
            if (armed && chunk == 2)
                aheadStarted.set_value();
        };
        // The first decode step waits until the encoder has started on the next chunk.
        s.folder.models["decoder_joint"] = std::make_shared<ScriptedModel>(
            platform::ml::MLModelDescription{}, [&](const ScriptedModel::Arrays &in, std::size_t) {
                // If the next chunk were encoded after the decode instead of beside it, this wait
                // would run out and overlapped would stay false; the time limit turns a hang into
                // a failure.
                if (waiting.exchange(false))
                    overlapped = aheadStarted.get_future().wait_for(kPatience) == std::future_status::ready;
                auto out = testing::nemotron::logitsFor(in.at("encoder").toFloats(),
                                                        static_cast<float>(in.at("token").value(0)));
                testing::nemotron::advanceStates(in, out);
                return out;
            });
    });
    auto &manager = *stream.manager;
    manager.setPromptId(7);
    armed = true;
    waiting = true;
    stream.chunk(kChunk, kChunk);
    armed = false;
    EXPECT_TRUE(overlapped);
    EXPECT_EQ(stream.encodedChunks(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(manager.hasPrefetchedEncoderOutput());
    // The length goes from 1 to 2 with the current chunk and to 3 with the next, although the next
    // one has not been decoded yet.
    EXPECT_EQ(manager.cacheLength()->value(0), 3); // already past the next chunk
    const auto ahead = stream.callsOf("encoder").at(1);
    // The encoder run ahead uses the prompt in force during this call.
    EXPECT_EQ(ahead.at("prompt_id"), std::vector<float>{7});
    // Without backings the run ahead gets arrays of its own, so it does not write into outputs
    // that the decode beside it is still reading.
    EXPECT_TRUE(ahead.backings.empty());
    // The carried mel the next chunk was encoded behind is this chunk's.
    const auto first = stream.callsOf("encoder").at(0).inputs.at("mel");
    const auto carried = ahead.inputs.at("mel");
    // Chunk frames 2 and 3 sit at 11 and 12 of its own input and start the carried frames.
    for (std::int64_t m : {0, 77})
        for (std::int64_t t = 0; t < 2; ++t) {
            // The same two frames are compared, from their place in the first chunk's input to the
            // start of the second's.
            const std::array<std::int64_t, 3> from{0, m, 11 + t}, to{0, m, t};
            EXPECT_FLOAT_EQ(carried.value(to), first.value(from)) << m << " " << t;
        }

    // Chunk 2 takes the output kept for it and has chunk 3 encoded ahead, so its own encoder run
    // is not repeated.
    stream.chunk(kChunk, kChunk);
    stream.chunk(kChunk); // the last one: nothing further ahead
    EXPECT_FALSE(manager.hasPrefetchedEncoderOutput());
    stream.chunk(kChunk);
    // Four chunks, four encoder runs in order: an output made ahead is used once, and the last
    // chunk, which had none, was encoded in its own turn.
    EXPECT_EQ(stream.encodedChunks(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(manager.accumulatedTokenIds(), (Ids{5, 6, 7, 8}));
    // Four chunks of 3 frames. The frames count when a chunk is decoded, not when it is encoded
    // ahead.
    EXPECT_EQ(manager.absoluteFrameBase(), 12);
    EXPECT_EQ(manager.processedChunks(), 4);
    EXPECT_GT(manager.encNanos(), 0u);
    EXPECT_GT(manager.decNanos(), 0u);
}

TEST(MultilingualChunks, NothingIsKeptAheadWhenTheNextChunkCannotOrNeedNotBeEncoded) {
    struct Case {
        std::string name;
        std::optional<std::string> disabled; // SONVALE_DISABLE_TRIPLE_STAGE
        bool stateful = false;
        bool quietNext = false;
        bool noNext = false;
        bool dropCaches = false;
    };
    // The variable switches the feature off by being present, whatever its text, so "0" and the
    // empty value do the same. A stateful encoder keeps its cache inside one state, which a run
    // ahead would already move on.
    const std::vector<Case> cases{
        {"switched off by 0", "0"},
        {"switched off by an empty value", ""},
        {"stateful encoder", {}, true},
        {"quiet next chunk", {}, false, true},
        {"no next chunk", {}, false, false, true},
        {"caches missing ahead", {}, false, false, false, true},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.name);
        std::vector<ScriptedModel::Feature> states;
        if (item.stateful)
            states.push_back({"cache_channel", {1, 2, 3, 4}});
        Stream stream({"decoder_joint.mlmodelc"}, {}, states);
        // Set after the Stream has loaded, so the switch has to be read no earlier than the chunk
        // itself.
        ScopedEnvironment disabled("SONVALE_DISABLE_TRIPLE_STAGE", item.disabled);
        if (item.dropCaches)
            stream.encoder->dropCachesFrom = 2;
        // The hangover of 5 means that the quiet next chunk is not encoded ahead but is still
        // decoded when its turn comes, so every row ends with the same tokens.
        stream.manager->setEnergyGate(0.01F, 5);
        const std::vector<float> next = item.quietNext ? std::vector<float>(1600, 0.0F) : kChunk;
        stream.chunk(kChunk, item.noNext ? std::nullopt : std::optional(next));
        EXPECT_FALSE(stream.manager->hasPrefetchedEncoderOutput());
        // When the caches are missing, the encoder did run ahead, but its output was dropped as
        // nothing could follow it.
        EXPECT_EQ(stream.encodedChunks().size(), item.dropCaches ? 2u : 1u);
        stream.chunk(next);
        // Chunk 2 is encoded at its own number, so a dropped run ahead did not advance the cache
        // length.
        EXPECT_EQ(stream.encodedChunks().back(), 2);
        EXPECT_EQ(stream.manager->accumulatedTokenIds(), (Ids{5, 6}));
        if (item.stateful) {
            // The cache lives in the state, so it must not be passed as an input too.
            EXPECT_EQ(stream.callsOf("encoder").back().inputs.count("cache_channel"), 0u);
        }
    }
}

TEST(MultilingualChunks, AFailingDecodeWaitsForTheNextChunkBeforeItsErrorLeaves) {
    // The decode fails once the next chunk's encoder has started, and that encoder run ends only after
    // the failure: the error may leave only after it.
    std::promise<void> aheadStarted, decodeFailed;
    std::atomic<bool> armed = false, aheadFinished = false;
    Stream stream({"decoder_joint.mlmodelc"}, [&](Stream &s) {
        s.encoder->onRun = [&](int chunk) {
            if (armed && chunk == 2) {
                aheadStarted.set_value();
                decodeFailed.get_future().wait_for(kPatience);
                aheadFinished = true;
            }
        };
        s.folder.models["decoder_joint"] =
            std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{},
                                            [&](const ScriptedModel::Arrays &, std::size_t) -> ScriptedModel::Arrays {
                                                // The double throws in the warm-up as well, which
                                                // loading tolerates. The promises are used only when
                                                // armed, because each can be set once.
                                                if (armed) {
                                                    aheadStarted.get_future().wait_for(kPatience);
                                                    decodeFailed.set_value();
                                                }
                                                throw std::runtime_error("decoder broke");
                                            });
    });
    armed = true;
    EXPECT_EQ(errorOf([&] { stream.chunk(kChunk, kChunk); }), "decoder broke");
    // The run ahead sets this flag as its last act, so seeing it here proves that processChunk
    // waited. An error leaving earlier would have left work running on the manager's data.
    EXPECT_TRUE(aheadFinished);
    auto &manager = *stream.manager;
    EXPECT_FALSE(manager.hasPrefetchedEncoderOutput());
    // The chunk's own encoder run moved the length from 1 to 2. What the run ahead produced is
    // discarded, so the length is not 3.
    EXPECT_EQ(manager.cacheLength()->value(0), 2); // this chunk's own encoder run only
    EXPECT_EQ(manager.absoluteFrameBase(), 0);
    EXPECT_EQ(manager.processedChunks(), 0);
}

TEST(MultilingualChunks, AFailingNextChunkKeepsTheDecodeButNotTheFrameBase) {
    // The exchange makes the run fail once, so chunk 2 can be encoded when its own turn comes.
    std::atomic<bool> failAhead = true;
    Stream stream({"decoder_joint.mlmodelc"}, [&](Stream &s) {
        s.encoder->onRun = [&](int chunk) {
            if (chunk == 2 && failAhead.exchange(false))
                throw std::runtime_error("ahead failed");
        };
    });
    std::vector<std::string> partials;
    auto &manager = *stream.manager;
    manager.setPartialCallback([&](const std::string &text) { partials.push_back(text); });
    // The decode of chunk 1 is complete when the error from the run ahead surfaces, so its tokens,
    // last token and partial text stand.
    EXPECT_EQ(errorOf([&] { stream.chunk(kChunk, kChunk); }), "ahead failed");
    EXPECT_EQ(manager.accumulatedTokenIds(), Ids{5});
    EXPECT_EQ(manager.lastToken(), 5);
    EXPECT_EQ(partials, std::vector<std::string>{"cinq"});
    // The frame position and the chunk counter are updated after the run ahead has been collected,
    // so the error leaves them where they were.
    EXPECT_EQ(manager.absoluteFrameBase(), 0);
    EXPECT_EQ(manager.processedChunks(), 0);
    EXPECT_FALSE(manager.hasPrefetchedEncoderOutput());
    stream.chunk(kChunk); // encoded in turn
    EXPECT_EQ(manager.accumulatedTokenIds(), (Ids{5, 6}));
}

// MARK: - Decode paths

TEST(MultilingualChunks, EachStepTakesTheBestDecoderFormLoaded) {
    struct Case {
        Names files;
        bool projection;
        bool bias;
        // The names are sorted, matching the sorted list built from the doubles' calls.
        Names ran; // models called by the chunk; empty: no path
    };
    const Names noEncProj{"decoder_joint_noencproj.mlmodelc"}, argmax{"decoder_joint_argmax.mlmodelc"},
        bare{"decoder.mlmodelc", "joint.mlmodelc"};
    const auto with = [](Names files, const Names &more) {
        files.insert(files.end(), more.begin(), more.end());
        return files;
    };
    // noencproj comes first but needs the encoder's projection; without it the bare pair takes
    // over, or nothing does. Argmax follows, yet it gives no logits, so a bias passes it over for
    // a form that does. Left alone it still decodes, without the bias. The plain decoder_joint
    // goes before the bare pair.
    const std::vector<Case> cases{
        {with(noEncProj, bare), true, false, {"decoder_joint_noencproj"}},
        {with(noEncProj, bare), true, true, {"decoder_joint_noencproj"}},
        {with(noEncProj, bare), false, false, {"decoder", "joint"}},
        {noEncProj, false, false, {}},
        {argmax, false, false, {"decoder_joint_argmax"}},
        {argmax, false, true, {"decoder_joint_argmax"}},
        {with(argmax, bare), true, false, {"decoder_joint_argmax"}},
        {with(argmax, bare), false, true, {"decoder", "joint"}},
        {with(argmax, {"decoder_joint.mlmodelc"}), false, false, {"decoder_joint_argmax"}},
        {with(argmax, {"decoder_joint.mlmodelc"}), false, true, {"decoder_joint"}},
        {{"decoder_joint.mlmodelc"}, true, true, {"decoder_joint"}},
        {with({"decoder_joint.mlmodelc"}, bare), false, false, {"decoder_joint"}},
        {bare, false, false, {"decoder", "joint"}},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(::testing::PrintToString(item.files) + (item.projection ? " projection" : "") +
                     (item.bias ? " bias" : ""));
        Stream stream(item.files);
        // Set after loading, as the double reads the flag on each run. The warm-up has gone by
        // without it.
        stream.encoder->projection = item.projection;
        if (item.bias) // a term no piece spells: the bias exists but boosts nothing
            stream.manager->setCustomVocabulary({CustomVocabularyTerm("zulu")});
        if (item.ran.empty()) {
            EXPECT_EQ(errorOf([&] { stream.chunk(); }),
                      kFailed + "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
            continue;
        }
        stream.chunk();
        // The decoder form may change what runs but not the outcome: each path has to find the
        // same token.
        EXPECT_EQ(stream.manager->accumulatedTokenIds(), Ids{5});
        Names ran;
        for (const auto &[stem, model] : stream.folder.models)
            if (stem != "encoder" && !stream.callsOf(stem).empty())
                ran.push_back(stem);
        std::sort(ran.begin(), ran.end());
        EXPECT_EQ(ran, item.ran);
    }
}

TEST(MultilingualChunks, AMissingOutputNamesTheDecoderForm) {
    struct Case {
        Names files;
        // This model loads normally but returns no arrays, so the failure appears at the first
        // step of the chunk.
        std::string silent; // the model that answers with nothing
        bool projection;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"decoder_joint_noencproj.mlmodelc"},
         "decoder_joint_noencproj",
         true,
         "B3+B1 fused decoder_joint_noencproj failed"},
        {{"decoder_joint_argmax.mlmodelc"}, "decoder_joint_argmax", false, "Triple-fused decoder_joint_argmax failed"},
        {{"decoder_joint.mlmodelc"}, "decoder_joint", false, "Fused decoder_joint failed"},
        {{"decoder.mlmodelc", "joint.mlmodelc"}, "decoder", false, "Decoder failed"},
        {{"decoder.mlmodelc", "joint.mlmodelc"}, "joint", false, "Joint failed"},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.message);
        Stream stream(item.files, [&](Stream &s) { s.folder.models[item.silent] = Folder::silentDouble({}); });
        stream.encoder->projection = item.projection;
        EXPECT_EQ(errorOf([&] { stream.chunk(); }), kFailed + item.message);
        // The failed step leaves the start token in place, so the next chunk does not begin from a
        // half-made step.
        EXPECT_EQ(stream.manager->lastToken(), kBlank);
        EXPECT_EQ(stream.manager->processedChunks(), 0);
    }
}

TEST(MultilingualChunks, AFrameEmitsAtMostTenTokens) {
    Stream stream;
    // Frame 0 goes on giving 5 and never reaches a blank by itself, so only the limit can move the
    // decoder on to frame 1.
    stream.encoder->script = [](int) { return ChunkScript{{{0, Frame{5, kBlank, true}}, {1, Frame{6}}}, 2}; };
    stream.chunk();
    Ids expected(10, 5);
    expected.push_back(6);
    EXPECT_EQ(stream.manager->accumulatedTokenIds(), expected);
    const auto calls = stream.callsOf("decoder_joint");
    // A frame normally ends with a blank step, but the limit ends frame 0 without one: 10 steps
    // there, then 6 and its blank, 12 in total.
    ASSERT_EQ(calls.size(), 12u); // ten at frame 0, then 6 and a blank
    // The first step of frame 1 still gets the last token of frame 0, so hitting the limit does
    // not reset the decoder.
    EXPECT_EQ(calls[10].at("token"), std::vector<float>{5});
    EXPECT_EQ(stream.manager->lastToken(), 6);
    // Ten tokens from frame 0 and one from frame 1 make 11. The blank step also returned states,
    // but they are not taken over.
    EXPECT_EQ(stream.manager->decoderHiddenState()->value(0), 11.0); // one state advance per emission
}

TEST(MultilingualChunks, TheFirstLanguageTagNamesTheLanguageAndGetsNoTiming) {
    Stream stream;
    // Two different tags in a row, German and then French: the first decides and the second
    // changes nothing.
    stream.encoder->script = [](int) { return ChunkScript{{{0, Frame{901}}, {1, Frame{900}}, {2, Frame{5}}}}; };
    std::vector<std::int64_t> observed;
    stream.manager->setTokenObserver([&](std::int64_t id) { observed.push_back(id); });
    stream.chunk();
    EXPECT_EQ(stream.manager->detectedLanguage(), "de");
    EXPECT_EQ(stream.manager->accumulatedTokenIds(), (Ids{901, 900, 5}));
    // The observer hears of tags too, in the order of emission.
    EXPECT_EQ(observed, (Ids{901, 900, 5}));
    const auto timings = stream.manager->tokenTimings();
    ASSERT_EQ(timings.size(), 1u);
    EXPECT_EQ(timings[0].tokenId, 5);
    // The tags were fed back like any token.
    EXPECT_EQ(stream.callsOf("decoder_joint").at(2).at("token"), std::vector<float>{901});
}

TEST(MultilingualChunks, AFailureMidChunkKeepsTheTokensButNotTheDecoderState) {
    Stream stream;
    stream.encoder->script = [](int) {
        return ChunkScript{{{0, Frame{5}}, {1, Frame{6}}, {2, Frame{5}}, {3, Frame{6}}, {4, Frame{7, 5}}}, 6};
    };
    // Two steps per frame up to frame 3; the second step of frame 4 fails.
    stream.folder.models["decoder_joint"]->failCall(stream.callsAtLoad["decoder_joint"] + 9,
                                                    std::make_exception_ptr(std::runtime_error("step failed")));
    int partials = 0;
    stream.manager->setPartialCallback([&](const std::string &) { ++partials; });
    EXPECT_EQ(errorOf([&] { stream.chunk(); }), "step failed");
    auto &manager = *stream.manager;
    // Tokens and timings are recorded as they are emitted, so the five from before the failure
    // remain.
    EXPECT_EQ(manager.accumulatedTokenIds(), (Ids{5, 6, 5, 6, 7}));
    EXPECT_EQ(manager.tokenTimings().size(), 5u);
    // The last token and the states are committed at the end of the chunk, so both are as they
    // were at its start, despite the five tokens kept above.
    EXPECT_EQ(manager.lastToken(), kBlank);
    EXPECT_EQ(manager.decoderHiddenState()->toFloats(), std::vector<float>(2 * 640, 0.0F));
    // The partial callback belongs to a chunk that completes.
    EXPECT_EQ(partials, 0);
    EXPECT_EQ(manager.absoluteFrameBase(), 0);
    EXPECT_EQ(manager.processedChunks(), 0);
}

TEST(MultilingualChunks, TokenArraysAreReusedUnlessTheSwitchIsPresent) {
    for (const std::optional<std::string> &setting : {std::optional<std::string>(), std::optional<std::string>("0")}) {
        SCOPED_TRACE(setting.value_or("<unset>"));
        Stream stream;
        // Again set after loading, so the chunk reads it. Its presence counts and not its text,
        // which is why "0" switches the reuse off.
        ScopedEnvironment variable("SONVALE_DISABLE_TOKEN_PREALLOC", setting);
        stream.chunk();
        const auto calls = stream.callsOf("decoder_joint");
        // Three frames: 5 and a blank on the first, one blank on each of the others.
        ASSERT_EQ(calls.size(), 4u);
        EXPECT_EQ(calls[0].inputs.at("token").sharesStorageWith(calls[1].inputs.at("token")), !setting);
        EXPECT_EQ(calls[0].inputs.at("token_length").sharesStorageWith(calls[3].inputs.at("token_length")), !setting);
        // Reused or not, the array has to carry the token just emitted when the second step runs.
        EXPECT_EQ(calls[1].at("token"), std::vector<float>{5});
        EXPECT_EQ(calls[1].at("token_length"), std::vector<float>{1});
    }
}

// MARK: - Encoder outputs

TEST(MultilingualChunks, HalfPrecisionEncoderOutputDecodesLikeFloats) {
    Stream stream;
    // The frames have to be converted before they reach the decoder; read as 32-bit floats, the
    // same bytes would give other numbers.
    stream.encoder->encodedType = MLMultiArrayDataType::float16;
    stream.chunk();
    stream.chunk();
    EXPECT_EQ(stream.manager->accumulatedTokenIds(), (Ids{5, 6}));
}

TEST(MultilingualChunks, EncoderOutputsOfTheWrongShapeFailTheChunk) {
    struct Case {
        ScriptedModel::Arrays outputs;
        std::string message;
    };
    const auto zeros = [](std::vector<std::int64_t> shape) {
        return MLMultiArray(std::move(shape), MLMultiArrayDataType::float32);
    };
    // The rows break one thing at a time: no output, 4 channels instead of 5, no batch dimension,
    // a projection 639 wide, and a projection with 2 frames where the encoder output has 3. The
    // last two show that the projection is checked against the frame count of the encoder output.
    const std::vector<Case> cases{
        {{}, "Encoder failed to produce output"},
        {{{"encoded", zeros({1, 4, 3})}}, "Encoder output must be [1, 5, frames]"},
        {{{"encoded", zeros({5, 3})}}, "Encoder output must be [1, 5, frames]"},
        {{{"encoded", zeros({1, 5, 3})}, {"encoder_proj", zeros({1, 3, 639})}},
         "Encoder projection must be [1, 3, 640]"},
        {{{"encoded", zeros({1, 5, 3})}, {"encoder_proj", zeros({1, 2, 640})}},
         "Encoder projection must be [1, 3, 640]"},
    };
    for (const auto &item : cases) {
        SCOPED_TRACE(item.message);
        Stream stream({"decoder_joint.mlmodelc"}, [&](Stream &s) {
            s.folder.models["encoder"] = std::make_shared<ScriptedModel>(
                platform::ml::MLModelDescription{},
                [&](const ScriptedModel::Arrays &, std::size_t) { return item.outputs; });
        });
        const auto error = errorOf([&] { stream.chunk(); });
        // rfind with position 0 matches at the start only, so the message may continue after the
        // expected text.
        EXPECT_EQ(error.rfind(kFailed + item.message, 0), 0u) << error;
        // The chunk is counted when it arrives and counted as processed when it is done, so a
        // failed one shows up in the first number only.
        EXPECT_EQ(stream.manager->chunkCount(), 1);
        EXPECT_EQ(stream.manager->processedChunks(), 0);
    }
}

TEST(MultilingualChunks, ChunksNeedLoadedModelsAndAnEmptyChunkOnlyCounts) {
    Manager unloaded;
    EXPECT_EQ(errorOf([&] { unloaded.processChunk(kChunk); }), "AsrManager not initialized. Call initialize() first.");
    // The check for loaded models comes before the counting, so a refused call leaves no trace.
    EXPECT_EQ(unloaded.chunkCount(), 0);

    Stream stream;
    // The encoder runs but yields no frames, so there is nothing to decode and the frame position
    // stays put.
    stream.encoder->script = [](int) { return ChunkScript{{}, 0}; };
    stream.chunk(kChunk, kChunk);
    // Having nothing to decode does not stop the next chunk from being encoded ahead.
    EXPECT_TRUE(stream.manager->hasPrefetchedEncoderOutput());
    EXPECT_EQ(stream.manager->absoluteFrameBase(), 0);
    EXPECT_EQ(stream.manager->processedChunks(), 1);
    EXPECT_TRUE(stream.callsOf("decoder_joint").empty());
    // After cleanup the manager answers as it did before it was ever loaded.
    stream.manager->cleanup();
    EXPECT_EQ(errorOf([&] { stream.chunk(); }), "AsrManager not initialized. Call initialize() first.");
}

// MARK: - Timings, pieces and the partial callback

TEST(MultilingualChunks, TimingsCountFramesFromTheStreamsStart) {
    Stream stream;
    stream.encoder->script = [](int chunk) {
        // Chunk 1 is 250 silent frames, so the times in chunk 2 come out wrong unless the frames
        // of earlier chunks are added.
        return chunk == 1 ? ChunkScript{{}, 250} : ChunkScript{{{3, Frame{5}}, {4, Frame{8}}, {5, Frame{900}}}, 6};
    };
    stream.chunk();
    stream.chunk();
    const auto timings = stream.manager->tokenTimings();
    ASSERT_EQ(timings.size(), 2u);
    EXPECT_EQ(timings[0].token, "\u2581cinq");
    EXPECT_EQ(timings[0].tokenId, 5);
    // Frame 3 of chunk 2 is frame 253 of the stream. At 0.08 s a frame it starts at 20.24 s and
    // ends where frame 254 starts, at 20.32 s.
    EXPECT_NEAR(timings[0].startTime, 20.24, 1e-9);
    EXPECT_NEAR(timings[0].endTime, 20.32, 1e-9);
    EXPECT_EQ(timings[0].confidence, 1.0F);
    EXPECT_EQ(timings[1].token, ""); // no piece for 8
    EXPECT_NEAR(timings[1].startTime, 20.32, 1e-9);
    // 250 + 6 frames. The tag at frame 5 got no timing, but its frame counts.
    EXPECT_EQ(stream.manager->absoluteFrameBase(), 256);
}

TEST(MultilingualChunks, PiecesOfIdsTagsAndUnknownIds) {
    // Covers the odd pieces: a tag spelled with its brackets (900), a tag without them (902) and a
    // word marker with nothing behind it (3).
    const NemotronMultilingualTokenizer tokenizer(
        Tokenizer(Tokenizer::Vocabulary{{5, "\u2581cinq"}, {900, "<fr>"}, {902, "es"}, {3, "\u2581"}}), {900, 902});
    EXPECT_EQ(Manager::tokenizerPiece(5, tokenizer), "cinq");
    EXPECT_EQ(Manager::tokenizerPiece(900, tokenizer), "<fr>");
    // A bare tag gets its brackets added, so both spellings look alike to the reader of the piece.
    EXPECT_EQ(Manager::tokenizerPiece(902, tokenizer), "<es>");
    EXPECT_EQ(Manager::tokenizerPiece(8, tokenizer), std::nullopt);
    // Stripping the marker leaves no text, which is reported as no piece, just like the unknown id
    // above.
    EXPECT_EQ(Manager::tokenizerPiece(3, tokenizer), std::nullopt);
}

TEST(MultilingualChunks, ThePartialCallbackGetsEverythingSoFarAndMayOnlyRead) {
    Stream stream;
    // Chunk 2 emits nothing, so it must not trigger the callback and its token 6 is absent from
    // the results.
    stream.encoder->script = [](int chunk) { return chunk == 2 ? ChunkScript{} : numbered(chunk); };
    auto &manager = *stream.manager;
    std::vector<std::string> texts, refusals;
    manager.setPartialCallback([&](const std::string &text) {
        texts.push_back(text);
        // One token comes with each report here, so equal sizes show that the tokens are stored
        // before the callback runs.
        EXPECT_EQ(manager.accumulatedTokenIds().size(), texts.size());
        EXPECT_EQ(manager.lastToken(), manager.accumulatedTokenIds().back());
        // Calls that would change the manager in the middle of its own chunk are refused with an
        // error, while the reads above are allowed.
        refusals.push_back(errorOf([&] { manager.processChunk(kChunk); }));
        refusals.push_back(errorOf([&] { manager.reset(); }));
        refusals.push_back(errorOf([&] { manager.setPartialCallback({}); }));
    });
    stream.chunk();
    stream.chunk();
    stream.chunk();
    // The text is the whole transcript so far and not the new part. Piece 7 has no word marker, so
    // it joins on as "cinqs".
    EXPECT_EQ(texts, (std::vector<std::string>{"cinq", "cinqs"}));
    // Three refusals in each of two reports.
    ASSERT_EQ(refusals.size(), 6u);
    EXPECT_EQ(refusals[0], kFailed + "processChunk cannot run from the partial callback of the chunk it reports");
    EXPECT_EQ(refusals[1], kFailed + "reset cannot run from the partial callback of the chunk it reports");
    EXPECT_EQ(manager.accumulatedTokenIds(), (Ids{5, 7}));
    // Three chunks were run from outside; the refused calls inside the callback did not count.
    EXPECT_EQ(manager.chunkCount(), 3);
}

// MARK: - Custom vocabulary

CustomVocabularyTerm termOf(std::string text, std::optional<float> weight = std::nullopt) {
    return CustomVocabularyTerm(std::move(text), weight);
}

// Logits over the doubles' 1025 classes (or `count`), zero but for the given ones.
MLMultiArray logitsOf(const std::map<std::int64_t, float> &values, std::int64_t count = kBlank + 1) {
    // Unlisted classes score 0, not minus infinity, so a boost of 3 lifts such a class to 3. The
    // worked numbers below depend on this.
    std::vector<float> scores(static_cast<std::size_t>(count), 0.0F);
    for (const auto &[id, value] : values)
        scores[static_cast<std::size_t>(id)] = value;
    return testing::arrayOf({1, 1, 1, count}, scores);
}

TEST(MultilingualVocabulary, TheChoiceIsTheBestOfThePlainMaximumAndTheBoostedCandidates) {
    Stream stream;
    auto &manager = *stream.manager;
    // Candidates: "▁cinq" (5) by 3 and "▁six" (6) by 6; "s" (7) begins no term.
    manager.setCustomVocabulary({termOf("cinq", 3.0F), termOf("six", 6.0F)});
    // count sets how many classes the logits have. With 6 classes the ids end at 5, which puts
    // candidate 6 outside.
    struct Row {
        std::string name;
        std::map<std::int64_t, float> logits;
        std::int64_t chosen;
        std::int64_t count = kBlank + 1;
    };
    // First row: blank has 2, "cinq" 0 + 3 = 3 and "six" -7 + 6 = -1, so 5 wins. At blank 3 the
    // tie keeps blank. In the next two, "cinq" has 3.5 against 3.1 and then 4 for "six". In the
    // fifth, 9 + 3 = 12 beats 11.5; unboosted, 9 would have lost. In the last two, -1.5 + 3 = 1.5
    // passes 1, while -2.5 + 3 = 0.5 does not.
    const std::vector<Row> rows{
        {"a boost past the maximum", {{kBlank, 2.0F}, {6, -7.0F}}, 5},
        {"an equal score keeps the maximum", {{kBlank, 3.0F}, {6, -7.0F}}, kBlank},
        {"the higher boosted score", {{kBlank, 3.0F}, {5, 0.5F}, {6, -2.9F}}, 5},
        {"the higher boosted score, other way", {{kBlank, 3.0F}, {5, 0.5F}, {6, -2.0F}}, 6},
        {"a maximum that is a candidate competes boosted", {{5, 9.0F}, {6, 5.5F}}, 5},
        {"the first of equal maxima", {{7, 20.0F}, {9, 20.0F}}, 7},
        {"candidates beyond the logits are ignored", {{0, 1.0F}, {5, -1.5F}}, 5, 6},
        {"candidates beyond the logits are ignored, no flip", {{0, 1.0F}, {5, -2.5F}}, 0, 6},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(manager.selectToken(logitsOf(row.logits, row.count)), row.chosen);
    }
    manager.setCustomVocabulary({});
    EXPECT_FALSE(manager.hasVocabularyBias());
    // Blank at 2 lost to the boosted "cinq" in the first row; without terms the plain maximum
    // wins.
    EXPECT_EQ(manager.selectToken(logitsOf({{kBlank, 2.0F}})), kBlank);
}

TEST(MultilingualVocabulary, EmittedTokensMoveTheBiasAlongUntilAReset) {
    Stream stream;
    auto &manager = *stream.manager;
    // Boosts too small to change the doubles' decisions.
    manager.setCustomVocabulary({termOf("cinq six", 0.5F)});
    // Blank has 0.25, "cinq" -1 and "six" 0. A boost of 0.5 is enough for "six" but leaves "cinq"
    // at -0.5, so the answer tells whether "six" is a candidate at the moment.
    const auto six = [&] { return manager.selectToken(logitsOf({{kBlank, 0.25F}, {5, -1.0F}})); };
    EXPECT_EQ(six(), kBlank); // "▁six" is no term start
    // The chunk emits 5, the first piece of the term, which makes 6 the boosted continuation: 0 +
    // 0.5 passes 0.25.
    stream.chunk();
    EXPECT_EQ(manager.accumulatedTokenIds(), Ids{5});
    EXPECT_EQ(six(), 6); // after "▁cinq" it continues the term
    manager.reset();
    EXPECT_EQ(six(), kBlank);
}

TEST(MultilingualVocabulary, FinishingAnUtteranceStartsTheBiasAfresh) {
    Stream stream;
    auto &manager = *stream.manager;
    manager.setCustomVocabulary({termOf("cinq six", 0.5F)});
    const auto six = [&] { return manager.selectToken(logitsOf({{kBlank, 0.25F}, {5, -1.0F}})); };
    manager.process(kChunk);
    EXPECT_EQ(six(), 6);
    // The decoder carries its caches on after finish, but the bias does not: a term begun in one
    // utterance must not be completed in the next.
    manager.finish();
    EXPECT_EQ(six(), kBlank);
}

TEST(MultilingualVocabulary, TermsSurviveLoadingAndTheBiasNeedsTermsAndATokenizer) {
    Folder folder({"encoder.mlmodelc", "decoder_joint.mlmodelc"});
    Manager manager(std::nullopt, folder.access());
    testing::LogCapture log;
    // The terms are stored at once, but turning them into token ids takes the tokenizer that comes
    // with a load, so there is no bias yet and no message.
    manager.setCustomVocabulary({termOf("cinq")});
    EXPECT_FALSE(manager.hasVocabularyBias());
    EXPECT_EQ(manager.customVocabulary().size(), 1u);
    EXPECT_FALSE(log.containsFragment("Custom vocabulary"));
    manager.loadModels(folder.path());
    EXPECT_TRUE(manager.hasVocabularyBias());
    manager.reset();
    EXPECT_TRUE(manager.hasVocabularyBias());
    // cleanup drops the bias together with the tokenizer and keeps the terms, which is why the
    // next load has a bias without setting them again.
    manager.cleanup();
    EXPECT_FALSE(manager.hasVocabularyBias());
    manager.loadModels(folder.path());
    EXPECT_TRUE(manager.hasVocabularyBias());
    manager.setCustomVocabulary({});
    EXPECT_FALSE(manager.hasVocabularyBias());
    // A rebuild without terms must not bring the old bias back.
    manager.rebuildVocabularyBias();
    EXPECT_FALSE(manager.hasVocabularyBias());
}

TEST(MultilingualVocabulary, OnlyTheFusedArgmaxDecoderLoadsTheLogitsDecoderForTheBias) {
    const std::string needsLogits =
        "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax (decoder_joint_argmax) "
        "asset is loaded. Vocabulary biasing is DISABLED. Ship the decoder_joint_noencproj or decoder_joint asset to "
        "enable it.";
    const std::string loaded = "Loaded decoder_joint for custom vocabulary — the fused-argmax (B2) path exposes no "
                               "logits, so biased decoding uses B1";
    const std::string active = "Custom vocabulary active: preferring the logits-producing step decoder over the "
                               "fused-argmax (decoder_joint_argmax) asset so emissions can be biased";
    struct Row {
        std::string name;
        Names files;
        bool compileFails;
        bool bias;
        bool loadsDecoderJoint;
        std::vector<std::string> logged; // in order, among the manager's messages
    };
    const Names argmax{"decoder_joint_argmax.mlmodelc"};
    const auto with = [](Names files, const Names &more) {
        files.insert(files.end(), more.begin(), more.end());
        return files;
    };
    // Argmax gives no logits to add a boost to, so a bias needs a second decoder. The package is
    // compiled and loaded at the moment terms are set. If that fails, the bias is off but decoding
    // is not. The bare pair already gives logits, so nothing more is loaded. With noencproj there
    // is no argmax to replace, so the package is left alone and nothing is logged.
    const std::vector<Row> rows{
        {"argmax alone", argmax, false, false, false, {needsLogits}},
        {"argmax and the package",
         with(argmax, {"decoder_joint.mlpackage"}),
         false,
         true,
         true,
         {"Compiling decoder_joint.mlpackage to .mlmodelc (first run only)...", loaded, active}},
        {"argmax and a package that does not compile",
         with(argmax, {"decoder_joint.mlpackage"}),
         true,
         false,
         false,
         {"Compiling decoder_joint.mlpackage to .mlmodelc (first run only)...",
          "Custom vocabulary: failed to load decoder_joint from <folder>: compiler broke", needsLogits}},
        {"argmax and the bare pair",
         with(argmax, {"decoder.mlmodelc", "joint.mlmodelc"}),
         false,
         true,
         false,
         {active}},
        {"no projection form and the package",
         {"decoder_joint_noencproj.mlmodelc", "decoder_joint.mlpackage"},
         false,
         true,
         false,
         {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Stream stream(row.files, [&](Stream &s) {
            s.folder.compile = [&row](const fs::path &package) -> fs::path {
                if (row.compileFails)
                    throw std::runtime_error("compiler broke");
                // The compiler leaves its result under another name beside the package; the check
                // at the end of the row looks for it under the name decoder_joint.mlmodelc.
                const fs::path made = package.parent_path() / "compiled.tmp";
                fs::create_directories(made);
                return made;
            };
        });
        auto &manager = *stream.manager;
        testing::LogCapture log;
        // The boost of 0.5 is too small to change what the doubles emit, so the decoded token
        // below shows which model ran and not what the bias did.
        manager.setCustomVocabulary({termOf("cinq", 0.5F)});
        EXPECT_EQ(manager.hasVocabularyBias(), row.bias);
        EXPECT_EQ(manager.model("decoder_joint") != nullptr, row.loadsDecoderJoint);
        std::vector<std::string> expected;
        for (auto message : row.logged) {
            // The folder's path is known only once the stream exists, so the table holds a
            // placeholder of 8 characters that is replaced here.
            if (const auto at = message.find("<folder>"); at != std::string::npos)
                message.replace(at, 8, stream.folder.path().string());
            expected.push_back(message);
        }
        EXPECT_EQ(log.messages(), expected);
        log.clear();
        manager.rebuildVocabularyBias(); // every rebuild tries again and says so again
        if (!row.bias) {
            EXPECT_EQ(log.messages().back(), needsLogits);
        }
        if (row.loadsDecoderJoint) {
            EXPECT_TRUE(fs::exists(stream.folder.path() / "decoder_joint.mlmodelc"));
            // The model loaded late has to be the one that decodes: decoder_joint runs, and the
            // argmax form, though still loaded, does not.
            stream.chunk();
            EXPECT_EQ(manager.accumulatedTokenIds(), Ids{5});
            EXPECT_FALSE(stream.callsOf("decoder_joint").empty());
            EXPECT_TRUE(stream.callsOf("decoder_joint_argmax").empty());
        }
    }
}

TEST(MultilingualVocabulary, HeavyWeightsTakeTheDefaultWithAWarningAndUnusableTermsMakeNoBias) {
    Stream stream;
    auto &manager = *stream.manager;
    testing::LogCapture log;
    // Two weights lie above 6.0 and are replaced by 4.5; the third is within the limit and is not
    // counted in the message.
    manager.setCustomVocabulary({termOf("cinq", 8.0F), termOf("six", 8.0F), termOf("sept", 2.0F)});
    EXPECT_TRUE(manager.hasVocabularyBias());
    EXPECT_EQ(
        log.messages(),
        std::vector<std::string>{"Custom vocabulary: 2 term(s) with weight > 6.0 use the 4.5 default instead (a weight "
                                 "that large is a CTC rescoring value, not a per-token logit bonus)"});
    // 4.5 for the heavy term: 0 + 4.5 passes 4.25 but not 4.5.
    EXPECT_EQ(manager.selectToken(logitsOf({{kBlank, 4.25F}})), 5);
    EXPECT_EQ(manager.selectToken(logitsOf({{kBlank, 4.5F}})), kBlank);
    log.clear();
    // One term fails the length guard and the other the weight guard. With no term left there is
    // no bias at all, rather than an empty one.
    manager.setCustomVocabulary({termOf("ok"), termOf("cinq", -1.0F)});
    EXPECT_FALSE(manager.hasVocabularyBias());
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Custom vocabulary: no usable terms after length/weight guards"});
}

TEST(MultilingualVocabulary, TheFlipTraceSwitchReadsItsText) {
    // Off means unset, empty, "0", or "false" in any mix of cases. Other text switches the trace
    // on, even "00" or a "0" with a blank before it, as the text is neither read as a number nor
    // trimmed.
    for (const auto &[value, on] : std::vector<std::pair<std::optional<std::string>, bool>>{{std::nullopt, false},
                                                                                            {"", false},
                                                                                            {"0", false},
                                                                                            {"false", false},
                                                                                            {"FALSE", false},
                                                                                            {"fAlSe", false},
                                                                                            {"1", true},
                                                                                            {"true", true},
                                                                                            {"yes", true},
                                                                                            {"00", true},
                                                                                            {" 0", true}}) {
        EXPECT_EQ(Manager::parseBiasLogSetting(value), on) << value.value_or("<unset>");
    }
}

// The switch is read once per process, so each setting runs in a process of its own.
TEST(MultilingualVocabulary, FlipsAreTracedOnStandardErrorOnlyWhenTheSwitchIsOn) {
    // In this style the child process starts the test program afresh, so a switch that is read
    // once per process is read again for each setting.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in the child process and does not return: it ends that process itself with code 0,
    // which the checks expect.
    const auto decideThreeTimes = [](const std::optional<std::string> &setting) {
        // The variable has to be set or removed before the first decision, as later changes would
        // go unread. An unset value is removed explicitly because the child may inherit one.
        if (setting)
            ::setenv("SONVALE_BIAS_LOG", setting->c_str(), 1);
        else
            ::unsetenv("SONVALE_BIAS_LOG");
        {
            // Gone before the process ends without unwinding, so its model folder goes too.
            Stream stream;
            stream.manager->setCustomVocabulary({termOf("cinq", 3.0F), termOf("six", 6.0F)});
            stream.manager->selectToken(logitsOf({{kBlank, 2.0F}, {6, -7.0F}})); // flips to 5
            stream.manager->selectToken(logitsOf({{kBlank, 9.0F}}));             // keeps the blank
            // "six" gets -1.5 + 6 = 4.5, ahead of "cinq" at 3 and of the plain maximum "s" at 0.1.
            stream.manager->selectToken(logitsOf({{7, 0.1F}, {6, -1.5F}}));      // flips to 6
        }
        // _Exit skips the usual flushing of streams, so buffered trace text would be lost without
        // this call.
        std::fflush(stderr);
        std::_Exit(0);
    };
    // The numbers in brackets are the logits before the boost, which is why the winner shows the
    // smaller one. The decision in the middle leaves no line, as blank kept its place.
    const std::string traced = "bias-flip: '<blank>'(2) -> '\u2581cinq'(0)\n"
                               "bias-flip: 's'(0.1) -> '\u2581six'(-1.5)\n";
    // Other messages may share standard error, so the lines of the trace are cut out, each up to
    // and including its line break.
    const auto flipLines = [](const std::string &standardError) {
        std::string lines;
        for (std::size_t at = standardError.find("bias-flip"); at != std::string::npos;
             at = standardError.find("bias-flip", at + 1))
            lines += standardError.substr(at, standardError.find('\n', at) + 1 - at);
        return lines;
    };
    EXPECT_EXIT(decideThreeTimes("1"), ::testing::ExitedWithCode(0),
                ::testing::ResultOf(flipLines, ::testing::Eq(traced)));
    // Each of these settings has to leave the trace empty although the same two decisions flip.
    for (const std::optional<std::string> &setting :
         {std::optional<std::string>(), std::optional<std::string>("0"), std::optional<std::string>("FALSE"),
          std::optional<std::string>("")}) {
        EXPECT_EXIT(decideThreeTimes(setting), ::testing::ExitedWithCode(0),
                    ::testing::ResultOf(flipLines, ::testing::Eq(std::string())))
            << setting.value_or("<unset>");
    }
}

} // namespace streaming_nemotron_multilingual_chunk_test
} // namespace
} // namespace sonvale
