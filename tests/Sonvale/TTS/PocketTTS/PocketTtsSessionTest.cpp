/*
 * Drives PocketTTS sessions with scripted models and checks the audio frames, the errors and the
 * number of model calls. Queued text is consumed on a generation thread: conditioning is
 * prefilled, the flow LM steps, the flow decoder turns noise into a latent and the Mimi decoder
 * turns the latent into samples, which the test reads from a stream. Explicit-cache sessions come
 * from makeSession with the sources of a Rig, stateful ones from makeStarted with a prefill and
 * generate pair. A test that reads to the end needs finish(), a cancellation or a failure to close
 * the stream.
 */
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/SeededRNG.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "support/BlankTexts.hpp"
#include "support/InvalidUtf8Texts.hpp"
#include "support/Patience.hpp"
#include "support/PocketTtsFixtures.hpp"
#include "support/ScriptedModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>

namespace sonvale {
namespace {
namespace pocket_tts_session_test {

using platform::ml::MLMultiArray;
using testing::arrayOf;
using testing::ScriptedModel;
using S = PocketTtsSynthesizer;
using Frame = PocketTtsSession::AudioFrame;

// Output keys, voice snapshots and state buffers below are all built from this count and have to
// agree on it.
constexpr int kLayers = 6;

// Gives a session a tokenizer and constants small enough to reason about. The first argument of
// the bundle, 32 values of 0.25, is the start embedding that the stateful test expects as its
// first sequence.
PocketTtsConstantsBundle constantsBundle(bool withBosBeforeVoice = true) {
    testing::SentencePieceModelFile file;
    file.piece("\u2581", -1.0f);
    // The 94 printable ASCII characters plus the word-boundary mark make 95 pieces, which fit in
    // the 100 rows of the embedding table.
    for (char c = '!'; c <= '~'; ++c)
        file.piece(std::string(1, c), -1.0f);
    std::vector<float> table(100 * 1024);
    // Integer division gives every value of a row the same number: all 1024 values of row 5 are
    // 0.05.
    for (std::size_t k = 0; k < table.size(); ++k)
        table[k] = static_cast<float>(k / 1024) * 0.01f;
    // One extra conditioning row of 1024 values. It is the reason a three-row voice prompt is
    // prefilled as four rows.
    std::optional<std::vector<float>> bos;
    if (withBosBeforeVoice)
        bos = std::vector<float>(1024, 0.5f);
    return PocketTtsConstantsBundle{std::vector<float>(32, 0.25f), table, SentencePieceTokenizer(file.bytes()), bos};
}

PocketTtsLayerKeys joinedKeys(bool flow) {
    PocketTtsLayerKeys keys;
    for (int i = 0; i < kLayers; ++i) {
        // Index i is the layer, so layers 0 to 5 get new_cache_1, new_cache_3 and so on up to
        // new_cache_11. The scripted model relies on this order when it pairs input cache2 with
        // the third key.
        keys.cacheKeys.push_back("new_cache_" + std::to_string(2 * i + 1));
        keys.positionKeys.push_back("var_" + std::to_string(i));
    }
    // Only the flow LM has a hidden output and an end-of-speech logit; the conditioner's keys
    // leave both unset.
    if (flow) {
        keys.transformerOut = "hidden";
        keys.eosLogit = "logit";
    }
    return keys;
}

// The models of an explicit-cache session. The conditioner hands the caches back and moves the
// counters on; the flow LM raises its end-of-speech logit at step `eosAt` of every chunk (a chunk starts
// with a NaN sequence); the flow decoder returns its noise; the Mimi decoder plays the latent's first value.
struct Models {
    // These keys come before the models because the member initialisers below pass them to
    // cacheModel. The scripted functions capture this, so a Models object has to outlive the
    // sessions that use it.
    PocketTtsLayerKeys condKeys = joinedKeys(false), flowKeys = joinedKeys(true);
    // Atomic because the test thread sets it while the functions that read it run on the
    // generation thread.
    std::atomic<int> eosAt{10};
    // Compared with a zero-based call number, so -1 matches no call and nothing fails by default.
    std::atomic<int> failMimiAt{-1};
    std::atomic<int> stepInChunk{0};
    // Runs on the generation thread inside a flow LM call, before that step's outputs are
    // returned. It is a plain function object, so set it before any text is queued.
    std::function<void(int)> onStep;
    std::shared_ptr<ScriptedModel> cond = cacheModel(condKeys, false);
    std::shared_ptr<ScriptedModel> prefill = cacheModel(condKeys, false);
    std::shared_ptr<ScriptedModel> flowlm = cacheModel(flowKeys, true);
    std::shared_ptr<ScriptedModel> flow = std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [](const ScriptedModel::Arrays &in, std::size_t) {
            // Returning the noise unchanged makes the latent predictable and lets a test read the
            // drawn noise from the recorded input.
            return ScriptedModel::Arrays{{"latent_final", in.at("latent_init")}};
        });
    std::shared_ptr<ScriptedModel> mimi = std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [this](const ScriptedModel::Arrays &in, std::size_t call) {
            if (static_cast<int>(call) == failMimiAt.load())
                throw PocketTTSError::processingFailed("mimi failed");
            // Every sample of a frame equals the latent's first value, so one sample is enough to
            // compare two frames.
            return ScriptedModel::Arrays{
                {"audio",
                 arrayOf({1, 1, 1920}, std::vector<float>(1920, static_cast<float>(in.at("latent").value(0))))}};
        });

    Models() {
        // The cache models are only counted or read through their inputs, so copies of their
        // values are not needed. The flow model keeps recording, because the seed test reads its
        // noise back.
        for (auto *model : {cond.get(), prefill.get(), flowlm.get()})
            model->setRecordsValues(false);
    }

    // Builds either a conditioner or a flow LM. The keys are captured by value, while the step
    // counter and the hooks are reached through this.
    std::shared_ptr<ScriptedModel> cacheModel(const PocketTtsLayerKeys &keys, bool isFlow) {
        auto model = std::make_shared<ScriptedModel>(
            platform::ml::MLModelDescription{}, [this, keys, isFlow](const ScriptedModel::Arrays &in, std::size_t) {
                ScriptedModel::Arrays out;
                // A prefill call advances by its valid_len, a single-step call by one. Position 4
                // with valid_len 3 moves to 7; without valid_len it moves to 5.
                const float step = in.count("valid_len") ? static_cast<float>(in.at("valid_len").value(0)) : 1.0f;
                for (std::size_t i = 0; i < keys.cacheKeys.size(); ++i) {
                    const std::string index = std::to_string(i);
                    out[keys.positionKeys[i]] =
                        arrayOf({1}, {static_cast<float>(in.at("position" + index).value(0)) + step});
                    out[keys.cacheKeys[i]] = in.at("cache" + index);
                }
                if (isFlow) {
                    // The NaN sequence marks a chunk's first step, so eosAt counts within each
                    // chunk and not over the whole session.
                    if (std::isnan(in.at("sequence").value(0)))
                        stepInChunk = 0;
                    const int current = stepInChunk++;
                    if (onStep)
                        onStep(current);
                    out["hidden"] = arrayOf({1, 1, 1024}, std::vector<float>(1024, 0.0f));
                    // The two logits straddle the stop rule: exactly -4.0 lets speech go on, while
                    // -3.99 ends it.
                    out["logit"] = arrayOf({1, 1, 1}, {current == eosAt.load() ? -3.99f : -4.0f});
                }
                return out;
            });
        return model;
    }
};

// Owns everything an explicit-cache session is built from. sources() hands out raw pointers into
// these members, so declare the rig before the session.
struct Rig {
    testing::TemporaryDirectory root;
    Models models;
    PocketTtsConstantsBundle constants = constantsBundle();
    // Names only the audio output, matching the scripted Mimi model, which returns nothing else.
    PocketTtsMimiKeys mimiKeys{"audio", {}, {}};
    // Optional so that a test can take the prefill keys away while the prefill model stays;
    // sources() then passes null.
    std::optional<PocketTtsLayerKeys> prefillKeys = models.condKeys;

    S::SessionSources sources() {
        S::SessionSources s;
        s.constants = &constants;
        s.condStep = models.cond;
        s.condPrefill = models.prefill;
        s.flowlmStep = models.flowlm;
        s.flowDecoder = models.flow;
        s.mimiDecoder = models.mimi;
        s.condLayerKeys = &models.condKeys;
        s.condPrefillLayerKeys = prefillKeys ? &*prefillKeys : nullptr;
        s.flowlmLayerKeys = &models.flowKeys;
        s.mimiKeys = &mimiKeys;
        s.languageRoot = root.path();
        return s;
    }

    std::shared_ptr<PocketTtsSession> session(const PocketTtsVoiceData &voice = {}, std::uint64_t seed = 7) {
        return S::makeSession(sources(), voice, 0.7f, seed, PocketTtsLanguage::english);
    }
};

// Reads the stream to its end; the error of a failed stream, if any, goes to `failure`.
std::vector<Frame> drain(PocketTtsSession &session, std::string *failure = nullptr) {
    // next() returns empty once the stream has ended. Frames read before an error are kept and
    // returned, which lets tests check both the frames and the failure.
    std::vector<Frame> frames;
    const auto stream = session.frames();
    try {
        while (auto frame = stream->next())
            frames.push_back(std::move(*frame));
    } catch (const PocketTTSError &error) {
        // Without a place to put the error, a failed stream counts as a test failure.
        if (failure)
            *failure = error.text();
        else
            ADD_FAILURE() << error.what();
    }
    return frames;
}

PocketTtsVoiceCacheSnapshot snapshotAt(std::int64_t length) {
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = length;
    // Each layer holds 2048 floats per position, as much as one key row and one value row of 1024.
    // A length of 4 gives 8192 floats per layer.
    snapshot.layers.assign(kLayers, {std::vector<float>(static_cast<std::size_t>(length * 2048), 0.1f), length});
    return snapshot;
}

TEST(PocketTtsSession, UtterancesChunksAndFramesComeOutInOrder) {
    Rig rig;
    const auto session = rig.session();
    session->enqueue("One two three four five six seven.");
    session->enqueue("  \n ");
    session->enqueue("Bye now.");
    session->finish();
    // Text queued after finish() is dropped without an exception, and the frame total below shows
    // that it was not spoken.
    session->enqueue("dropped after finish");
    const auto frames = drain(*session);
    // Long text: end of speech at step 10 and 1 + 2 trailing frames: frames 0 to 12. Short text: 3 + 2.
    ASSERT_EQ(frames.size(), 13u + 15u);
    for (std::size_t k = 0; k < 13; ++k) {
        EXPECT_EQ(frames[k].frameIndex, static_cast<std::int64_t>(k));
        EXPECT_EQ(frames[k].utteranceIndex, 0);
        EXPECT_EQ(frames[k].chunkIndex, 0);
        EXPECT_EQ(frames[k].chunkCount, 1);
    }
    // Frame numbers restart with each utterance. The second one has 15 frames: ten before the
    // end-of-speech step and five trailing, hence a last index of 14.
    EXPECT_EQ(frames[13].frameIndex, 0);
    EXPECT_EQ(frames[13].utteranceIndex, 1); // the blank text took no index
    EXPECT_EQ(frames.back().frameIndex, 14);
    // 14 flow steps for the first chunk (step 13 run, not decoded), 16 for the second.
    EXPECT_EQ(rig.models.flowlm->calls().size(), 14u + 16u);
    // 13 + 15 frames: the flow decoder does not run for the final flow LM step of a chunk, so its
    // count is two below the 30 flow LM calls.
    EXPECT_EQ(rig.models.flow->calls().size(), 28u);
}

// Blank texts are skipped and texts that are not UTF-8 refused at once; neither is an utterance, and the
// session speaks on.
TEST(PocketTtsSession, BlankTextsAreSkippedAndInvalidTextsRefusedWithoutAnUtterance) {
    // A separate rig speaks the same text alone, which gives the frame and call counts that the
    // mixed run has to match.
    Rig alone;
    const auto reference = alone.session();
    reference->enqueue("Bye now.");
    reference->finish();
    const auto spoken = drain(*reference);
    Rig rig;
    const auto session = rig.session();
    for (const auto &blank : testing::blankTexts)
        session->enqueue(std::string(blank.text));
    for (const auto &invalid : testing::invalidUtf8Texts) {
        // The refusal comes out of enqueue itself, on the calling thread, and not through the
        // stream. The session must stay usable afterwards.
        try {
            session->enqueue(std::string(invalid.text));
            ADD_FAILURE() << invalid << " was queued";
        } catch (const PocketTTSError &error) {
            EXPECT_EQ(error.text(), "PocketTTS text is not valid UTF-8: " + std::string(invalid.location)) << invalid;
        }
    }
    session->enqueue("Bye now.");
    session->finish();
    const auto frames = drain(*session);
    ASSERT_EQ(frames.size(), spoken.size());
    for (const auto &frame : frames)
        EXPECT_EQ(frame.utteranceIndex, 0);
    // Equal call counts show that the skipped and refused texts cost no model work, which the
    // frame count alone would not reveal.
    EXPECT_EQ(rig.models.flowlm->calls().size(), alone.models.flowlm->calls().size());
    EXPECT_EQ(rig.models.flow->calls().size(), alone.models.flow->calls().size());
}

TEST(PocketTtsSession, ExhaustedCacheEndsTheStreamAfterTheFramesThatFit) {
    Rig rig;
    // Far above the capacity of 512, so only the full cache can end this chunk.
    rig.models.eosAt = 1000;
    PocketTtsVoiceData voice;
    voice.cacheSnapshot = snapshotAt(470);
    const auto session = rig.session(voice);
    session->enqueue("Hi.");
    session->finish();
    std::string failure;
    const auto frames = drain(*session, &failure);
    // 470 voice positions, the padded short text's tokens, then one position per frame up to 512.
    const std::int64_t prefilled = 512 - static_cast<std::int64_t>(frames.size());
    // Rules out a cache that was already full after conditioning, where the expected message would
    // still match with position 512. If the text took 10 positions, conditioning would end at 480
    // and 32 frames would follow.
    EXPECT_GT(frames.size(), 0u);
    EXPECT_EQ(failure, "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at "
                       "position " +
                           std::to_string(prefilled) + ", capacity 512");
}

TEST(PocketTtsSession, CancelStopsAfterTheCurrentStep) {
    Rig rig;
    rig.models.eosAt = 1000;
    // Declared empty because the step callback refers to it before the session has been built.
    std::shared_ptr<PocketTtsSession> session;
    // The callback reads the session pointer on another thread, so it waits for this signal, which
    // is sent only after the assignment.
    std::promise<void> built;
    auto ready = built.get_future().share();
    rig.models.onStep = [&](int step) {
        if (step == 5) {
            ready.wait();
            session->cancel(); // from the generation thread: stops the loop, joins nothing
        }
    };
    session = rig.session();
    built.set_value();
    session->enqueue("One two three four five six seven eight nine ten.");
    session->enqueue("Never spoken.");
    // No finish() is needed here: the cancellation at step 5 closes the stream.
    const auto frames = drain(*session);
    ASSERT_EQ(frames.size(), 6u); // steps 0 to 5, the step in progress completed
    session->cancel();
    session->cancel(); // returns at once
    // Six calls in total also show that the second text was not started.
    EXPECT_EQ(rig.models.flowlm->calls().size(), 6u);
}

TEST(PocketTtsSession, AFailingChunkEndsTheStreamAfterItsFrames) {
    Rig rig;
    // Calls 0 to 2 give three frames and call 3 throws. The stream has to deliver those frames
    // first, then the error, and leave the second text alone.
    rig.models.failMimiAt = 3;
    const auto session = rig.session();
    session->enqueue("One two three four five six seven.");
    session->enqueue("Not spoken.");
    session->finish();
    std::string failure;
    const auto frames = drain(*session, &failure);
    EXPECT_EQ(frames.size(), 3u);
    EXPECT_EQ(failure, "mimi failed");
}

TEST(PocketTtsSession, DroppedSessionEndsItsThread) {
    Rig rig;
    auto session = rig.session();
    session->enqueue("One two three four five six seven.");
    auto stream = session->frames();
    // Reading one frame proves that the thread is at work, with most of the text still unread,
    // before the handles are dropped.
    ASSERT_TRUE(stream->next());
    // Neither finish() nor cancel(): releasing both handles must end the thread.
    auto released = std::async(std::launch::async, [&] {
        session.reset();
        stream.reset();
    });
    // The release runs on another thread so that the wait has a limit; a thread that does not end
    // shows up here as a timeout.
    ASSERT_EQ(released.wait_for(testing::kPatience), std::future_status::ready);
}

TEST(PocketTtsSession, BuilderConditionsTheVoiceOnce) {
    // A cloned voice arrives as prompt rows, here three rows of 1024 values, that must still be
    // conditioned. A stock voice brings a finished cache snapshot instead.
    PocketTtsVoiceData cloned;
    cloned.promptLength = 3;
    cloned.audioPrompt.assign(3 * 1024, 0.2f);
    {
        Rig rig;
        const auto session = rig.session(cloned);
        // Checked before any text is queued: the voice is already conditioned when makeSession
        // returns. Its four rows are the three of the prompt plus the bundle's row before the
        // voice.
        EXPECT_EQ(rig.models.prefill->calls().size(), 1u);
        EXPECT_EQ(rig.models.prefill->calls()[0].inputs.at("valid_len").value(0), 4);
        session->enqueue("One two three four five six seven.");
        session->enqueue("Eight nine ten eleven twelve thirteen.");
        session->finish();
        drain(*session);
        EXPECT_EQ(rig.models.prefill->calls().size(), 3u); // one text prefill per chunk, no voice again
        EXPECT_TRUE(rig.models.cond->calls().empty());
    }
    // Only the prefill model, or only its keys: everything goes through cond_step.
    for (const bool keepModel : {true, false}) {
        Rig rig;
        // The first pass removes the keys and the second the model. Either one alone must be
        // enough to give up batched prefill.
        if (keepModel)
            rig.prefillKeys.reset();
        auto sources = rig.sources();
        if (!keepModel)
            sources.condPrefill = nullptr;
        const auto session = S::makeSession(sources, cloned, 0.7f, 1, PocketTtsLanguage::english);
        // The step model takes one row per call, so the same four rows that needed one prefill
        // call need four here.
        EXPECT_EQ(rig.models.cond->calls().size(), 4u);
        EXPECT_TRUE(rig.models.prefill->calls().empty());
        // Nothing was queued, so the session is stopped without reading its stream.
        session->cancel();
    }
    // A snapshot voice costs no model call.
    Rig rig;
    PocketTtsVoiceData stock;
    stock.cacheSnapshot = snapshotAt(4);
    const auto session = rig.session(stock);
    EXPECT_TRUE(rig.models.prefill->calls().empty() && rig.models.cond->calls().empty());
    session->cancel();
}

TEST(PocketTtsSession, EqualSeedsGiveEqualNoise) {
    std::vector<std::vector<float>> noise;
    for (int run = 0; run < 2; ++run) {
        Rig rig;
        const auto session = rig.session({}, 42);
        session->enqueue("Hello there.");
        session->finish();
        drain(*session);
        // Takes the noise of the fourth flow decoder call, so the runs have to agree beyond their
        // first draw.
        noise.push_back(rig.models.flow->calls().at(3).at("latent_init"));
    }
    EXPECT_EQ(noise[0], noise[1]);
    // Guards against two runs that match only because their noise is all zeros.
    EXPECT_NE(noise[0], std::vector<float>(32, 0.0f));
}

TEST(PocketTtsSession, BuilderReadsTheBoundStoreInOrder) {
    try {
        // This overload takes no sources and reads the store bound by a Context instead. None is
        // bound yet, so it has to fail before it looks for anything else.
        S::makeSession({}, 0.7f, 1, PocketTtsLanguage::english);
        ADD_FAILURE();
    } catch (const PocketTTSError &error) {
        EXPECT_EQ(error.text(), "PocketTtsSynthesizer requires a model store context.");
    }
    testing::TemporaryDirectory home;
    // The store is constructed but not loaded, so its constants are missing.
    PocketTtsModelStore store(PocketTtsLanguage::english, home.path(), PocketTtsPrecision::fp16,
                              PocketTtsModelPlacement::gpu, {});
    PocketTtsSynthesizer::Context context(store);
    try {
        S::makeSession({}, 0.7f, 1, PocketTtsLanguage::english);
        ADD_FAILURE();
    } catch (const PocketTTSError &error) {
        EXPECT_EQ(error.kind(), PocketTTSErrorCode::modelNotFound);
        EXPECT_EQ(error.text(), "PocketTTS constants not loaded");
    }
    PocketTtsModelStore stateful(PocketTtsLanguage::english, home.path(), PocketTtsPrecision::fp16,
                                 PocketTtsModelPlacement::aneState, {});
    // Binds a second store while the first context is still alive. The stateful placement also
    // reports the missing constants first.
    PocketTtsSynthesizer::Context inner(stateful);
    try {
        S::makeSession({}, 0.7f, 1, PocketTtsLanguage::english);
        ADD_FAILURE();
    } catch (const PocketTTSError &error) {
        EXPECT_EQ(error.text(), "PocketTTS constants not loaded");
    }
}

TEST(PocketTtsSession, StatefulStopRuleDrawsNoiseForTheDiscardedStep) {
    // Makes the state buffers of one stateful model: a key and a value array per layer, twelve in
    // all, each with 512 positions of 1024 half floats.
    const auto buffers = [] {
        ScriptedModel::Arrays arrays;
        for (int i = 0; i < kLayers; ++i) {
            arrays.emplace("k_cache" + std::to_string(i),
                           MLMultiArray({512, 1024}, platform::ml::MLMultiArrayDataType::float16));
            arrays.emplace("v_cache" + std::to_string(i),
                           MLMultiArray({512, 1024}, platform::ml::MLMultiArrayDataType::float16));
        }
        return arrays;
    };
    auto prefill = std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{},
        [](const ScriptedModel::Arrays &, std::size_t, platform::ml::MLState *) { return ScriptedModel::Arrays{}; },
        buffers);
    // There is a single chunk, so the call number equals the step and end of speech is raised at
    // step 10.
    auto generate = std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{},
        [](const ScriptedModel::Arrays &in, std::size_t call, platform::ml::MLState *) {
            return ScriptedModel::Arrays{{"latent_final", in.at("latent_init")},
                                         {"is_eos", arrayOf({1}, {call == 10 ? -3.99f : -4.0f})}};
        },
        buffers);
    // Only the Mimi model is borrowed from here, but its function points back into this object,
    // which therefore has to stay alive as long as the session.
    Models scripted;
    PocketTtsSession::Common common;
    common.constants = std::make_shared<const PocketTtsConstantsBundle>(constantsBundle());
    common.mimiModel = scripted.mimi;
    common.mimiKeys = PocketTtsMimiKeys{"audio", {}, {}};
    // Must equal the temperature given to flowNoise below, or the recorded noise could not match
    // the reference.
    common.temperature = 1;
    common.seed = 11;
    const auto session =
        PocketTtsSession::makeStarted(PocketTtsSession::Stateful{{prefill, generate}, PocketTtsVoiceData{}}, common);
    session->enqueue("One two three four five six seven.");
    session->finish();
    const auto frames = drain(*session);
    ASSERT_EQ(frames.size(), 13u);
    const auto calls = generate->calls();
    // Thirteen decoded steps plus the one that is run and then discarded.
    ASSERT_EQ(calls.size(), 14u);
    // Replays the generator from the session's seed and keeps only the last of 14 draws. It
    // matches step 13 only if each step drew its noise exactly once, the discarded one included.
    SeededRNG reference(11);
    std::vector<float> noise;
    for (int step = 0; step < 14; ++step)
        noise = S::flowNoise(1, reference);
    EXPECT_EQ(calls[13].at("latent_init"), noise); // step 13's noise was drawn, then the step discarded
    EXPECT_EQ(calls[1].at("sequence"), calls[0].at("latent_init"));    // each step continues from the last latent
    EXPECT_EQ(calls[0].at("sequence"), std::vector<float>(32, 0.25f)); // the raw start embedding first
}

// The stateful path on a generated two-function model: six layers of fp16 cache; "prefill" adds the
// first conditioning row to layer 0's keys; "generate" returns the first 32 cached keys plus the noise
// and its position as the end-of-speech logit (so end of speech is seen at the first step).
std::filesystem::path writeStateModel(const std::filesystem::path &folder) {
    using namespace platform::ml::writer;
    ModelWriter model("ios18", "prefill");
    // Both functions declare the same twelve states, so the declarations are shared and run once
    // per function.
    const auto states = [&model] {
        for (int i = 0; i < kLayers; ++i) {
            model.state("k_cache" + std::to_string(i), DType::fp16, {512, 1024});
            model.state("v_cache" + std::to_string(i), DType::fp16, {512, 1024});
        }
    };
    states();
    // The one text row is broadcast over all 512 cached positions and added to what is there, so a
    // second prefill on the same state would accumulate. valid_len only moves the counter:
    // position 3 with valid_len 8 gives 11.
    model.input("conditioning", DType::fp32, {1, 256, 1024})
        .input("valid_len", DType::fp32, {1})
        .input("position", DType::fp32, {1})
        .op("read_state", {{"input", ref("k_cache0")}}, {{"old", DType::fp16, {512, 1024}}})
        .op("slice_by_size", {{"x", ref("conditioning")}, {"begin", ints({0, 0, 0})}, {"size", ints({1, 1, 1024})}},
            {{"row", DType::fp32, {1, 1, 1024}}})
        .op("reshape", {{"x", ref("row")}, {"shape", ints({1, 1024})}}, {{"flatRow", DType::fp32, {1, 1024}}})
        .op("cast", {{"x", ref("flatRow")}, {"dtype", str("fp16")}}, {{"row16", DType::fp16, {1, 1024}}})
        .op("add", {{"x", ref("old")}, {"y", ref("row16")}}, {{"sum", DType::fp16, {512, 1024}}})
        .op("write_state", {{"data", ref("sum")}, {"input", ref("k_cache0")}})
        .op("add", {{"x", ref("position")}, {"y", ref("valid_len")}}, {{"new_position", DType::fp32, {1}}})
        .output("new_position");
    // Starts the second function; the states, inputs and operations that follow belong to
    // generate.
    model.function("generate");
    states();
    // The position is handed back as the logit. It is not negative, so it already lies above the
    // stop level of -4 at the first step.
    model.input("sequence", DType::fp32, {1, 1, 32})
        .input("latent_init", DType::fp32, {1, 32})
        .input("position", DType::fp32, {1})
        .op("read_state", {{"input", ref("k_cache0")}}, {{"cached", DType::fp16, {512, 1024}}})
        .op("slice_by_size", {{"x", ref("cached")}, {"begin", ints({0, 0})}, {"size", ints({1, 32})}},
            {{"head", DType::fp16, {1, 32}}})
        .op("cast", {{"x", ref("head")}, {"dtype", str("fp32")}}, {{"head32", DType::fp32, {1, 32}}})
        .op("add", {{"x", ref("head32")}, {"y", ref("latent_init")}}, {{"latent_final", DType::fp32, {1, 32}}})
        .op("identity", {{"x", ref("position")}}, {{"is_eos", DType::fp32, {1}}})
        .output("latent_final")
        .output("is_eos");
    const auto path = folder / "pocket_state.mlmodelc";
    model.write(path);
    return path;
}

TEST(PocketTtsSession, StatefulChunksRunOnTheRealRuntime) {
    testing::TemporaryDirectory folder;
    const auto path = writeStateModel(folder.path());
    // Loads the same model folder once per function name, which gives the prefill and generate
    // halves of the pair.
    const auto load = [&](const std::string &function) {
        platform::ml::MLModelConfiguration configuration;
        configuration.functionName = function;
        return std::shared_ptr<const platform::ml::Model>(platform::ml::MLModel::load(path, configuration));
    };
    const PocketTtsStateModels models{load("prefill"), load("generate")};
    PocketTtsVoiceData stock;
    stock.cacheSnapshot = snapshotAt(3);
    PocketTtsVoiceData cloned;
    cloned.promptLength = 2;
    cloned.audioPrompt.assign(2 * 1024, 0.125f);
    PocketTtsVoiceData shortPrompt = cloned;
    // promptLength still says two rows while only 1024 floats remain, which is one row.
    shortPrompt.audioPrompt.resize(1024);
    for (const auto &voice : {stock, cloned}) {
        Models scripted;
        PocketTtsSession::Common common;
        common.constants = std::make_shared<const PocketTtsConstantsBundle>(constantsBundle());
        common.mimiModel = scripted.mimi;
        common.mimiKeys = PocketTtsMimiKeys{"audio", {}, {}};
        // Zero temperature removes the noise, so the samples depend on the cache contents alone.
        common.temperature = 0;
        common.seed = 3;
        const auto session = PocketTtsSession::makeStarted(PocketTtsSession::Stateful{models, voice}, common);
        session->enqueue("Hi there.");
        session->enqueue("Bye.");
        session->finish();
        const auto frames = drain(*session);
        // End of speech at step 0 of each short chunk: 3 + 2 frames each.
        ASSERT_EQ(frames.size(), 10u);
        EXPECT_EQ(frames[5].utteranceIndex, 1);
        EXPECT_EQ(frames[5].frameIndex, 0);
        // Temperature 0: the latent is the cached keys (voice + the chunk's first text row), frame after frame.
        const float first = frames[0].samples[0];
        EXPECT_TRUE(std::isfinite(first));
        EXPECT_EQ(frames[5].samples[0], first); // every chunk restarts from the voice snapshot
    }
    // A cloned voice whose prompt is short fails its first chunk instead of reading past the prompt.
    Models scripted;
    PocketTtsSession::Common common;
    common.constants = std::make_shared<const PocketTtsConstantsBundle>(constantsBundle());
    common.mimiModel = scripted.mimi;
    common.mimiKeys = PocketTtsMimiKeys{"audio", {}, {}};
    const auto session = PocketTtsSession::makeStarted(PocketTtsSession::Stateful{models, shortPrompt}, common);
    // The mismatch does not stop the session from being built or the text from being queued. It
    // comes out of the stream, before any frame.
    session->enqueue("Hi.");
    session->finish();
    std::string failure;
    EXPECT_TRUE(drain(*session, &failure).empty());
    EXPECT_EQ(failure, "voice audio prompt has 1024 floats, expected 2 rows of 1024");
}

} // namespace pocket_tts_session_test
} // namespace
} // namespace sonvale
