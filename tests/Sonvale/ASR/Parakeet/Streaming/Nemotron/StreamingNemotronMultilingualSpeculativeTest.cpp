/*
 * Drives speculative decoding over scripted models, where a batched joint scores a window of K
 * projected frames at once under one decoder step. A window of blanks is skipped whole; otherwise
 * its first row that isn't blank gives a token, the drain goes on with that frame step by step
 * until a blank or the limit, and the next window starts one frame later. Speculative builds the
 * doubles, lets a test adjust them before loading and separates the calls made while loading from
 * later ones. The tests compare window starts, counters, tokens and decoder state, then cover
 * score layouts, vocabulary boosts and failures.
 */
#include "MultilingualDoubles.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/SharedNemotronMultilingualModels.hpp"
#include "support/ErrorText.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sonvale {
namespace {
namespace streaming_nemotron_multilingual_speculative_test {

using namespace testing::multilingual::chunk_test_names;
using Scores = std::map<std::int64_t, float>;

constexpr std::int64_t kClasses = kBlank + 1;
constexpr std::int64_t kWidth = Manager::kProjectedWidth;

// The window's rows as the batched joint hands them back: [1, K, 1, V] Float32, dense.
using Layout = std::function<MLMultiArray(const std::vector<std::vector<float>> &rows)>;
// At least one row is needed, since the class count V is read from the first; the rows must be
// equally long to fill the [1, K, 1, V] shape.
MLMultiArray denseRows(const std::vector<std::vector<float>> &rows) {
    std::vector<float> values;
    for (const auto &row : rows)
        values.insert(values.end(), row.begin(), row.end());
    const auto count = static_cast<std::int64_t>(rows.front().size());
    return testing::arrayOf({1, static_cast<std::int64_t>(rows.size()), 1, count}, values);
}

// A stream with the bare decoder and joint and a batched joint of K frames. The batched joint scores
// each row of projected frames as the per-frame joint scores that frame (or by `rowScores`, keyed by
// the frame number the row carries), given the token the window's decoder was fed.
struct Speculative {
    std::shared_ptr<ChunkEncoder> encoder = std::make_shared<ChunkEncoder>();
    Folder folder;
    std::unique_ptr<Manager> manager;
    // Loading may already run models to warm them up, so the counts taken then mark where a test's
    // own calls begin in callsOf.
    std::map<std::string, std::size_t> callsAtLoad;
    // A nullopt leaves the row to the per-frame joint's scoring.
    std::function<std::optional<Scores>(int frame)> rowScores = [](int) { return std::nullopt; };
    Layout layout = denseRows;
    // Applied last, to the finished outputs, so a test can drop or reshape the logits; null leaves
    // them alone.
    ScriptedModel::Arrays (*trim)(ScriptedModel::Arrays) = nullptr;

    // The window length k reaches the manager solely through the shape declared for encoder_proj.
    // The batched double captures this, so a Speculative must stay where it was built. The adjust
    // function runs after the doubles are installed and before loading, which lets it wrap or
    // replace one that the manager will then load.
    explicit Speculative(std::int64_t k = 8, std::vector<std::string> extra = {},
                         const std::function<void(Speculative &)> &adjust = {})
        : folder(files(std::move(extra))) {
        encoder->projection = true;
        folder.models["encoder"] = testing::multilingual::chunkEncoder(encoder);
        folder.models["joint"] = testing::nemotron::jointDouble();
        // The fused doubles are registered in each stream, but it is the file list given to the
        // folder that decides which forms the manager finds.
        folder.models["decoder_joint"] = testing::multilingual::fusedDecoder("encoder");
        folder.models["decoder_joint_argmax"] = testing::multilingual::fusedDecoder("encoder", true);
        folder.models["decoder_joint_noencproj"] = testing::multilingual::fusedDecoder("encoder_proj");
        folder.models["joint_noencproj_batched"] = std::make_shared<ScriptedModel>(
            ScriptedModel::describe({{"encoder_proj", {1, k, kWidth}}, {"decoder", {1, kWidth, 1}}}, {}),
            [this](const ScriptedModel::Arrays &in, std::size_t) { return batchedScores(in); });
        if (adjust)
            adjust(*this);
        manager = folder.loaded();
        for (const auto &[stem, model] : folder.models)
            callsAtLoad[stem] = model->calls().size();
    }

    static std::vector<std::string> files(std::vector<std::string> extra) {
        for (const auto *file :
             {"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "joint_noencproj_batched.mlmodelc"})
            extra.emplace_back(file);
        return extra;
    }

    ScriptedModel::Arrays batchedScores(const ScriptedModel::Arrays &in) const {
        const auto projection = in.at("encoder_proj").toFloats();
        // The decoder double carries the token it was fed in its first output value, which lets
        // the row scores depend on the last token.
        const float lastFed = static_cast<float>(in.at("decoder").value(0));
        const std::int64_t rows = in.at("encoder_proj").shape()[1];
        std::vector<std::vector<float>> scores;
        for (std::int64_t row = 0; row < rows; ++row) {
            // Just the first five of the kWidth values carry a frame; the fifth is the frame
            // number that rowScores is keyed by.
            const std::vector<float> frame(projection.begin() + row * kWidth, projection.begin() + row * kWidth + 5);
            if (auto scripted = rowScores(static_cast<int>(frame[4]))) {
                // Classes a script leaves out score 0, so they beat a scripted negative score.
                std::vector<float> values(static_cast<std::size_t>(kClasses), 0.0F);
                for (const auto &[id, value] : *scripted)
                    values[static_cast<std::size_t>(id)] = value;
                scores.push_back(values);
            } else {
                scores.push_back(testing::nemotron::logitsFor(frame, lastFed).at("logits").toFloats());
            }
        }
        ScriptedModel::Arrays out{{"logits", layout(scores)}};
        return trim ? trim(std::move(out)) : out;
    }

    std::vector<ScriptedModel::Call> callsOf(const std::string &stem) const {
        auto calls = folder.models.at(stem)->calls();
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(callsAtLoad.at(stem)));
        return calls;
    }
    // The first frame of every window the batched joint scored (channel 4 of row 0 carries it).
    std::vector<int> windowStarts() const {
        std::vector<int> starts;
        for (const auto &call : callsOf("joint_noencproj_batched"))
            starts.push_back(static_cast<int>(call.at("encoder_proj")[4]));
        return starts;
    }
    std::vector<std::int64_t> counters() const {
        return {manager->specWindowsTotal(), manager->specWindowsAllBlank(), manager->specWindowsHitNonBlank()};
    }
    // Start times are divided back into frame numbers and rounded, so small floating-point errors
    // don't break the exact comparison.
    std::vector<double> timingFrames() const {
        std::vector<double> frames;
        for (const auto &timing : manager->tokenTimings())
            frames.push_back(std::round(timing.startTime / Manager::kFrameSeconds));
        return frames;
    }
    void script(ChunkScript chunk) {
        encoder->script = [chunk](int) { return chunk; };
    }
};

// MARK: - Windows

TEST(MultilingualSpeculative, WindowsSkipBlankRunsAndRestartAfterTheDrainedFrame) {
    struct Row {
        std::string name;
        ChunkScript chunk;
        std::vector<int> windowStarts;
        std::vector<std::int64_t> counters; // total, all blank, hit
        Ids tokens;
        std::vector<double> frames;
        std::size_t drainJointCalls;
    };
    // With K = 8, a token at frame 2 ends the window 0-7 there, so the next ones start at 3, 11
    // and 19: four windows, three of them blank. In the two-token row the window gives 5, one
    // drain step gives 6 and a second hears the blank. The last row's frame 0 hears no blank: one
    // token from the window and nine from the drain reach the limit of ten per frame, with no step
    // spent on an eleventh.
    const std::vector<Row> rows{
        {"no frames", {{}, 0}, {}, {0, 0, 0}, {}, {}, 0},
        {"twenty blank frames", {{}, 20}, {0, 8, 16}, {3, 3, 0}, {}, {}, 0},
        {"a token at row 2", {{{2, Frame{5}}}, 20}, {0, 3, 11, 19}, {4, 3, 1}, {5}, {2}, 1},
        {"a token at the last frame", {{{19, Frame{6}}}, 20}, {0, 8, 16}, {3, 2, 1}, {6}, {19}, 1},
        {"two tokens at one frame", {{{1, Frame{5, 6}}}, 4}, {0, 2}, {2, 1, 1}, {5, 6}, {1, 1}, 2},
        {"ten tokens at one frame",
         {{{0, Frame{7, kBlank, true}}}, 3},
         {0, 1},
         {2, 1, 1},
         Ids(10, 7),
         std::vector<double>(10, 0.0),
         9},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Speculative stream;
        stream.script(row.chunk);
        const auto hBefore = stream.manager->decoderHiddenState()->toFloats();
        stream.manager->processChunk(kChunk);
        EXPECT_EQ(stream.windowStarts(), row.windowStarts);
        EXPECT_EQ(stream.counters(), row.counters);
        EXPECT_EQ(stream.manager->accumulatedTokenIds(), row.tokens);
        EXPECT_EQ(stream.timingFrames(), row.frames);
        // One decoder run per window and one per drain step; the drain scores through the bare joint.
        EXPECT_EQ(stream.callsOf("decoder").size(), row.windowStarts.size() + row.drainJointCalls);
        EXPECT_EQ(stream.callsOf("joint").size(), row.drainJointCalls);
        // This double has no file in the folder, so the drain has to use the bare decoder and
        // joint.
        EXPECT_EQ(stream.callsOf("decoder_joint").size(), 0u);
        // A blank window discards the state its decoder run produced. If that state were kept, the
        // next window would start from one that had already consumed the blank token.
        if (row.tokens.empty()) {
            EXPECT_EQ(stream.manager->decoderHiddenState()->toFloats(), hBefore);
        } else {
            EXPECT_EQ(stream.manager->lastToken(), row.tokens.back());
        }
    }
}

TEST(MultilingualSpeculative, TheWindowBatchHoldsTheFramesAndZerosBehindThem) {
    Speculative stream;
    stream.script({{}, 20});
    stream.manager->processChunk(kChunk);
    const auto calls = stream.callsOf("joint_noencproj_batched");
    ASSERT_EQ(calls.size(), 3u);
    // Windows start at 0, 8 and 16, so the last holds frames 16-19 and has four rows to spare.
    const auto &last = calls[2].at("encoder_proj");
    for (std::int64_t row = 0; row < 8; ++row) {
        SCOPED_TRACE(row);
        // Frames 16-19 carry their number in channel 4; rows 4-7 are zeros, which the doubles would
        // score as token 0 if they were read.
        EXPECT_EQ(last[static_cast<std::size_t>(row * kWidth + 4)], row < 4 ? 16.0F + static_cast<float>(row) : 0.0F);
        EXPECT_EQ(last[static_cast<std::size_t>(row * kWidth + 5)], 0.0F);
    }
    // The decoder is fed the unchanged blank before every window, and the batched joint gets its first step.
    for (const auto &call : stream.callsOf("decoder"))
        EXPECT_EQ(call.at("token"), std::vector<float>{kBlank});
    EXPECT_EQ(calls[0].inputs.at("decoder").shape(), (std::vector<std::int64_t>{1, kWidth, 1}));
}

TEST(MultilingualSpeculative, TheDrainTakesTheBestPerStepFormOnTheSameFrame) {
    struct Row {
        std::string name;
        std::vector<std::string> extra;
        std::string drainModel;
        std::string frameInput;
    };
    const std::vector<Row> rows{
        {"the projected fused form", {"decoder_joint_noencproj.mlmodelc"}, "decoder_joint_noencproj", "encoder_proj"},
        {"the fused argmax form", {"decoder_joint_argmax.mlmodelc"}, "decoder_joint_argmax", "encoder"},
        {"the fused form", {"decoder_joint.mlmodelc"}, "decoder_joint", "encoder"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Speculative stream(4, row.extra);
        stream.script({{{2, Frame{5, 6}}}, 6});
        stream.manager->processChunk(kChunk);
        EXPECT_EQ(stream.manager->accumulatedTokenIds(), (Ids{5, 6}));
        const auto drained = stream.callsOf(row.drainModel);
        // The window has already emitted 5, so the drain feeds 5 and gets 6, then feeds 6 and gets
        // the blank: two steps, both on frame 2. The next window starts at frame 3.
        ASSERT_EQ(drained.size(), 2u);
        for (const auto &call : drained)
            EXPECT_EQ(call.at(row.frameInput)[4], 2.0F); // frame 2's step
        EXPECT_EQ(drained[0].at("token"), std::vector<float>{5});
        // The bare joint's file is present here too, so its empty call list shows that the drain
        // prefers a fused form.
        EXPECT_EQ(stream.callsOf("joint").size(), 0u);
        EXPECT_EQ(stream.windowStarts(), (std::vector<int>{0, 3}));
    }
}

TEST(MultilingualSpeculative, TheSwitchProjectionAndModelsDecideTheRoute) {
    struct Row {
        std::string name;
        std::optional<std::string> setting;
        bool projection;
        bool speculative;
    };
    // Of the values tried, no, FALSE and 0 turn the windows off; off and the empty string count as
    // on, like an unset variable. Without the encoder's projection the per-frame route is taken
    // even though the switch is on.
    const std::vector<Row> rows{
        {"default", std::nullopt, true, true},
        {"no", "no", true, false},
        {"FALSE", "FALSE", true, false},
        {"0", "0", true, false},
        {"off", "off", true, true},
        {"empty", "", true, true},
        {"no projection", std::nullopt, false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Speculative stream;
        // The variable is set after the manager has loaded, so these rows need the switch to be
        // read while a chunk is processed. The projection is likewise turned off after loading.
        const ScopedEnvironment setting("SONVALE_ENABLE_SMART_SPECULATIVE", row.setting);
        stream.encoder->projection = row.projection;
        stream.script({{{1, Frame{5}}}, 3});
        stream.manager->processChunk(kChunk);
        EXPECT_EQ(stream.manager->accumulatedTokenIds(), Ids{5});
        EXPECT_EQ(stream.callsOf("joint_noencproj_batched").empty(), !row.speculative);
        // The speculative route takes two windows: frames 0-2 with the hit at 1, then frame 2
        // alone.
        EXPECT_EQ(stream.manager->specWindowsTotal(), row.speculative ? 2 : 0);
    }
}

// MARK: - Scanning the window's scores

MLMultiArray paddedRows(const std::vector<std::vector<float>> &rows, MLMultiArrayDataType type) {
    // Rows 2V + 3 apart and tokens 2 apart: padding between every element.
    const auto count = static_cast<std::int64_t>(rows.front().size());
    std::vector<float> values;
    for (const auto &row : rows)
        values.insert(values.end(), row.begin(), row.end());
    // Token c of row r lands at r * (2V + 3) + 2c. With V = 3, token 2 of row 1 is at 9 + 4 = 13,
    // where a dense layout has it at 5. A scan that ignored the strides would read padding.
    return ScriptedModel::strided(
        {1, static_cast<std::int64_t>(rows.size()), 1, count},
        {static_cast<std::int64_t>(rows.size()) * (2 * count + 3), 2 * count + 3, 2 * count + 3, 2}, values, type);
}

TEST(MultilingualSpeculative, RowsAreScannedThroughTheirStridesAndType) {
    struct Row {
        std::string name;
        Layout layout;
        std::map<int, Scores> frames;
        Ids tokens;
    };
    const auto dense16 = [](const auto &rows) {
        return testing::multilingual::retyped(denseRows(rows), MLMultiArrayDataType::float16);
    };
    const auto padded32 = [](const auto &rows) { return paddedRows(rows, MLMultiArrayDataType::float32); };
    const auto padded16 = [](const auto &rows) { return paddedRows(rows, MLMultiArrayDataType::float16); };
    // Frame 0 stays blank by a little; frame 1 has two equal maxima, the first of which wins.
    const std::map<int, Scores> tie{{0, {{kBlank, 2.0F}, {1023, 1.5F}}},
                                    {1, {{7, 20.0F}, {9, 20.0F}, {kBlank, 19.0F}}}};
    // In tie, frame 0 is blank with 2.0 against 1.5, and frame 1 gives 7 because 9 merely equals
    // it. The same result is expected from both element types, dense or padded.
    const std::vector<Row> rows{
        {"Float32 dense", denseRows, tie, {7}},
        {"Float32 padded", padded32, tie, {7}},
        {"Float16 dense", dense16, tie, {7}},
        {"Float16 padded", padded16, tie, {7}},
        {"a late maximum", denseRows, {{1, {{1021, 3.0F}, {kBlank, 2.0F}}}}, {1021}},
        // Nothing beats the scalar scan's start: the blank stands.
        {"Float32 padded at the lowest value", padded32, {{0, {}}, {1, {}}}, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Speculative stream(4, {}, [&](Speculative &s) {
            s.layout = row.layout;
            s.rowScores = [&row](int frame) -> std::optional<Scores> {
                const auto found = row.frames.find(frame);
                if (found == row.frames.end())
                    return Scores{{kBlank, 1.0F}};
                // An empty map marks a row with each class at the lowest finite Float32. The
                // classes are written out one by one because one left out would score 0 and win.
                if (found->second.empty()) {
                    Scores lowest;
                    for (std::int64_t id = 0; id < kClasses; ++id)
                        lowest[id] = -3.4028235e38F;
                    return lowest;
                }
                return found->second;
            };
            // The drain hears only blanks.
            s.folder.models["joint"] = std::make_shared<ScriptedModel>(
                platform::ml::MLModelDescription{}, [](const ScriptedModel::Arrays &, std::size_t) {
                    // With the blank at 100 the drain ends after one step, so the tokens come from
                    // the window scan alone.
                    std::vector<float> scores(static_cast<std::size_t>(kClasses), 0.0F);
                    scores.back() = 100.0F;
                    return ScriptedModel::Arrays{{"logits", testing::arrayOf({1, 1, 1, kClasses}, scores)}};
                });
        });
        // The chunk script names no tokens: its frame count of 2 is what matters, as the scores
        // come from rowScores.
        stream.script({{}, 2});
        stream.manager->processChunk(kChunk);
        EXPECT_EQ(stream.manager->accumulatedTokenIds(), row.tokens);
        EXPECT_EQ(stream.timingFrames(), std::vector<double>(row.tokens.size(), 1.0));
    }
}

TEST(MultilingualSpeculative, TheBiasLiftsABlankRowOnlyWhenStrictlyAbove) {
    // The boost is added before the comparison: -2 + 6 = 4 beats a blank of 3 but merely ties with
    // one of 4, and the tie stays blank. In the third row token 6 reaches 2 + 6 = 8, short of the
    // 9 of token 5.
    struct Row {
        std::string name;
        Scores frame0;
        Ids tokens;
    };
    // "six" (6) is boosted by 6.
    const std::vector<Row> rows{
        {"boosted above the blank", {{kBlank, 3.0F}, {6, -2.0F}}, {6}},
        {"boosted to a tie", {{kBlank, 4.0F}, {6, -2.0F}}, {}},
        {"a plain token is kept when the boost falls short", {{kBlank, 1.0F}, {5, 9.0F}, {6, 2.0F}}, {5}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Speculative stream(4, {}, [&](Speculative &s) {
            // Later frames hold the blank at 50, out of reach of a boost of 6.
            s.rowScores = [&row](int frame) { return frame == 0 ? row.frame0 : Scores{{kBlank, 50.0F}}; };
            s.folder.models["joint"] = std::make_shared<ScriptedModel>(
                platform::ml::MLModelDescription{}, [](const ScriptedModel::Arrays &, std::size_t) {
                    std::vector<float> scores(static_cast<std::size_t>(kClasses), 0.0F);
                    scores.back() = 100.0F;
                    return ScriptedModel::Arrays{{"logits", testing::arrayOf({1, 1, 1, kClasses}, scores)}};
                });
        });
        stream.manager->setCustomVocabulary({CustomVocabularyTerm("six", 6.0F)});
        stream.script({{}, 2});
        stream.manager->processChunk(kChunk);
        EXPECT_EQ(stream.manager->accumulatedTokenIds(), row.tokens);
    }
}

// MARK: - Failures

TEST(MultilingualSpeculative, MissingOutputsAndMisshapenScoresFail) {
    // The kept field lists the tokens the stream holds after the failure. A failure in the window
    // comes before its token is emitted, one in the drain after it.
    struct Row {
        std::string name;
        std::function<void(Speculative &)> adjust;
        std::string message;
        Ids kept;
    };
    // The captured inner pointer keeps the replaced double alive. The wrapper forwards the call,
    // reports the same description and copies over the outputs other than the dropped one.
    const auto dropping = [](const char *stem, const char *output) {
        return [stem, output](Speculative &s) {
            const auto inner = s.folder.models.at(stem);
            s.folder.models[stem] = std::make_shared<ScriptedModel>(
                inner->modelDescription(), [inner, output](const ScriptedModel::Arrays &in, std::size_t) {
                    auto out = inner->predict(platform::ml::MLDictionaryFeatureProvider(in), nullptr, {});
                    ScriptedModel::Arrays kept;
                    for (const auto &name : out->featureNames())
                        if (name != output)
                            kept.emplace(name, *out->multiArray(name));
                    return kept;
                });
        };
    };
    const std::vector<Row> rows{
        {"the window's decoder without c_out", dropping("decoder", "c_out"), "Speculative decoder failed", {}},
        {"the batched joint without logits",
         [](Speculative &s) { s.trim = [](ScriptedModel::Arrays) { return ScriptedModel::Arrays{}; }; },
         "Speculative joint_noencproj_batched failed",
         {}},
        {"logits of fewer rows than the window",
         [](Speculative &s) {
             // Two rows would not even cover the chunk's three frames, but the check goes by the
             // full window: the message asks for K = 8 rows.
             s.layout = [](const std::vector<std::vector<float>> &rows) {
                 return denseRows({rows.begin(), rows.begin() + 2});
             };
         },
         "logits must be Float32 or Float16 [1, 8, 1, V]",
         {}},
        {"logits of another rank",
         [](Speculative &s) {
             // These are the same 8 * V values as [8, V]: the rank is refused even though the
             // amount of data is right.
             s.trim = [](ScriptedModel::Arrays out) {
                 const auto values = out.at("logits").toFloats();
                 return ScriptedModel::Arrays{{"logits", testing::arrayOf({8, kClasses}, values)}};
             };
         },
         "logits must be Float32 or Float16 [1, 8, 1, V]",
         {}},
        {"the drain's joint without logits", dropping("joint", "logits"), "Drain joint failed", {5}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Speculative stream(8, {}, row.adjust);
        stream.script({{{1, Frame{5}}}, 3});
        const auto hBefore = stream.manager->decoderHiddenState()->toFloats();
        EXPECT_THAT(errorOf([&] { stream.manager->processChunk(kChunk); }), ::testing::HasSubstr(row.message));
        EXPECT_EQ(stream.manager->accumulatedTokenIds(), row.kept);
        // A failure must not leave the decoder's state moved on, not even the drain's, where token
        // 5 is already out.
        EXPECT_EQ(stream.manager->decoderHiddenState()->toFloats(), hBefore);
    }
}

TEST(MultilingualSpeculative, AProjectionOfAnotherWidthIsRefused) {
    Speculative stream(4, {}, [](Speculative &s) {
        const auto inner = s.folder.models.at("encoder");
        s.folder.models["encoder"] = std::make_shared<ScriptedModel>(
            inner->modelDescription(), [inner](const ScriptedModel::Arrays &in, std::size_t) {
                auto out = inner->predict(platform::ml::MLDictionaryFeatureProvider(in), nullptr, {});
                ScriptedModel::Arrays arrays;
                for (const auto &name : out->featureNames())
                    arrays.emplace(name, *out->multiArray(name));
                // A width of 320 instead of kProjectedWidth is refused before a window reaches the
                // batched joint, as the empty call list below confirms.
                arrays.at("encoder_proj") = MLMultiArray({1, 3, 320}, MLMultiArrayDataType::float32);
                return arrays;
            });
    });
    EXPECT_THAT(errorOf([&] { stream.manager->processChunk(kChunk); }), ::testing::HasSubstr("640"));
    EXPECT_TRUE(stream.callsOf("joint_noencproj_batched").empty());
}

// Without the bare joint (a set assembled by hand), blank windows decode, and the first token that
// needs a drain fails after it has been emitted.
TEST(MultilingualSpeculative, WithoutADrainPathTheFirstHitFailsAfterItsToken) {
    Speculative stream;
    auto set = Manager::preloadShared(stream.folder.path(), std::nullopt, stream.folder.access());
    set.joint = nullptr;
    Manager manager(std::nullopt, stream.folder.access());
    manager.loadFromShared(set);
    // Ten blank frames at K = 8 make two windows, 0-7 and 8-9. Neither needs a drain, so the lack
    // of a joint has no effect yet.
    stream.script({{}, 10});
    manager.processChunk(kChunk);
    EXPECT_EQ(manager.specWindowsAllBlank(), 2);
    stream.script({{{3, Frame{6}}}, 10});
    EXPECT_EQ(errorOf([&] { manager.processChunk(kChunk); }),
              "ASR processing failed: No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
    // The window emits 6 before the drain looks for a per-step model, so the token stays although
    // the call throws.
    EXPECT_EQ(manager.accumulatedTokenIds(), Ids{6});
    EXPECT_EQ(manager.specWindowsHitNonBlank(), 1);
}

} // namespace streaming_nemotron_multilingual_speculative_test
} // namespace
} // namespace sonvale
