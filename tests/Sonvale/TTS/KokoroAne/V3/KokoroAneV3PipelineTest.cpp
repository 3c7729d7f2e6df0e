/*
 * Runs the whole synthesis on scripted doubles and checks what each stage receives and what comes
 * out. Token ids go through a text encoder, duration prediction, alignment and prosody; then
 * either the fast path runs, with native source, decoder bucket and generator, or the base path
 * with noise, vocoder and tail. The doubles record their calls, so tests can inspect shapes,
 * element types, padding and order afterwards. By default each token lasts one frame and each
 * frame gives 600 samples, which makes the expected lengths easy to work out. Knobs on the set
 * break single contracts.
 */
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Pipeline.hpp"
#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"
#include "kokoro-standins/KokoroV3StandIns.hpp"
#include "platform/core/CancellationToken.hpp"
#include "platform/ml/Float16.hpp"
#include "support/ScriptedModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <numeric>
#include <set>
#include <thread>

namespace sonvale {
namespace {

using platform::ml::MLMultiArray;
using Type = platform::ml::MLMultiArrayDataType;
using testing::ScriptedModel;
using Arrays = ScriptedModel::Arrays;
using Shape = std::vector<std::int64_t>;
using Feature = ScriptedModel::Feature;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();
// One message covers every refused request, so the tests tell the cases apart by label only.
const char *kInvalidRequest = "Expected 2...512 valid tokens, finite 256-value style and positive speed";

MLMultiArray filled(const Shape &shape, float value, Type type = Type::float32) {
    MLMultiArray array(shape, type);
    for (std::int64_t k = 0; k < array.count(); ++k)
        array.setValue(k, value);
    return array;
}

// The folder lasts only as long as this call, so the returned source must already hold its
// parameters in memory.
KokoroAneV3NativeSource standInSource() {
    const testing::TemporaryDirectory folder;
    std::ofstream(folder / "native-source.json") << kokorostandins::nativeSourceJSON();
    return KokoroAneV3NativeSource(folder / "native-source.json");
}

// Doubles of the whole v3 set with the real feature names and declared element types. PostAlbert
// predicts `durations(n)`; `omit` names outputs every model leaves out.
class FakeSet {
public:
    // One frame per token unless a test replaces it, so the token count also selects the decoder:
    // up to 200 tokens stay on the fast path, 201 and more take the base path.
    std::function<std::vector<float>(std::size_t tokens)> durations = [](std::size_t tokens) {
        return std::vector<float>(tokens, 1.0F);
    };
    std::set<std::string> omit;
    // Values of "F0" beyond the two per frame.
    std::int64_t extraPitchValues = 0;
    // The decoder's output is cut to the real frame count, and that step accepts half precision
    // only; float32 here provokes its error.
    Type featuresType = Type::float16;
    std::int64_t bertRows = 0; // rows of a bucket's "bert_dur"; 0: the bucket size
    // Applied to the output of both the generator and the tail, so one hook can spoil either path.
    std::function<void(std::vector<float> &)> spoilAudio;
    // The shapes are what the model declares, not what arrives: "features" has 512 channels and
    // two steps per frame in the actual call.
    std::vector<Feature> generatorInputs{
        {"features", {1, 1, 8}}, {"har", {1, 22, 481}}, {"style_timbre", {1, 128}, Type::float16}};
    std::string generatorOutput = "audio";
    // Called on entry to PostAlbert, in the middle of a run; the concurrency test blocks here.
    std::function<void()> insidePostAlbert;

    // The scripts capture this object and read its fields at each call. Fields may therefore
    // change until the call, but the set must stay in place for as long as its pipelines are used.
    FakeSet() {
        for (const int bucket : {32, 64})
            add("Albert_" + std::to_string(bucket),
                {{"input_ids", {1, bucket}, Type::int32}, {"attention_mask", {1, bucket}, Type::int32}},
                [this, bucket](const Arrays &in) {
                    return Arrays{{"bert_dur", rowsOfIds(in.at("input_ids"), bertRows ? bertRows : bucket)}};
                });
        add("Albert", {{"input_ids", {1, 8}, Type::int32}, {"attention_mask", {1, 8}, Type::int32}},
            [](const Arrays &in) {
                return Arrays{{"bert_dur", rowsOfIds(in.at("input_ids"), in.at("input_ids").shape()[1])}};
            });
        add("PostAlbert",
            {{"bert_dur", {1, 8, 768}, Type::float16},
             {"input_ids", {1, 8}, Type::int32},
             {"attention_mask", {1, 8}, Type::int32},
             {"style_s", {1, 128}, Type::float16},
             {"speed", {1}, Type::float16}},
            [this](const Arrays &in) {
                if (insidePostAlbert)
                    insidePostAlbert();
                // Taken from the array that arrived, since the declared length of 8 is only
                // nominal.
                const auto tokens = in.at("input_ids").shape()[1];
                const auto values = durations(static_cast<std::size_t>(tokens));
                // The length follows the returned values and not the token count, so a test can
                // deliver too few or too many durations.
                return Arrays{{"duration", testing::arrayOf({1, static_cast<std::int64_t>(values.size())}, values)},
                              {"d", filled({1, tokens, 640}, 0.5F)},
                              {"t_en", filled({1, 512, tokens}, 0.25F)}};
            });
        add("Alignment",
            {{"pred_dur", {1, 8}, Type::int32},
             {"d", {1, 8, 640}, Type::float16},
             {"t_en", {1, 512, 8}, Type::float16}},
            [](const Arrays &in) {
                // The frame total is the sum of the counts: {1, 3} gives four frames and thus
                // "asr" of {1, 512, 4} and "en" of {1, 640, 4}.
                const auto counts = in.at("pred_dur").toFloats();
                const auto frames = static_cast<std::int64_t>(std::accumulate(counts.begin(), counts.end(), 0.0F));
                return Arrays{{"asr", filled({1, 512, frames}, 0.125F)}, {"en", filled({1, 640, frames}, 0.75F)}};
            });
        add("Prosody", {{"en", {1, 640, 8}, Type::float16}, {"style_s", {1, 128}, Type::float16}},
            [this](const Arrays &in) {
                // Two values per frame. Only "F0" gets the surplus while "N" keeps its proper
                // length, so a failure can be traced to the pitch.
                const auto values = 2 * in.at("en").shape()[2];
                return Arrays{{"F0", filled({1, values + extraPitchValues}, 200.0F)}, {"N", filled({1, values}, 0.5F)}};
            });
        // A decoder bucket has a fixed length and answers for all of it, padding included; the
        // pipeline has to cut the result.
        for (const int bucket : {120, 200})
            add("Decoder_" + std::to_string(bucket),
                {{"asr", {1, 512, bucket}, Type::float16},
                 {"F0_curve", {1, 2 * bucket}, Type::float16},
                 {"N_pred", {1, 2 * bucket}, Type::float16},
                 {"style_timbre", {1, 128}, Type::float16},
                 {"mask", {1, 1, bucket}, Type::float16}},
                [this, bucket](const Arrays &) {
                    return Arrays{{"features", filled({1, 512, 2 * bucket}, 0.5F, featuresType)}};
                });
        addGenerator();
        add("Noise", {{"F0_curve", {1, 8}}, {"style_timbre", {1, 128}}}, [](const Arrays &in) {
            // With two pitch values per frame, 300 samples per value make 600 per frame.
            const auto samples = 300 * in.at("F0_curve").count();
            return Arrays{{"x_source_0", filled({1, 1, samples}, 0.1F)}, {"x_source_1", filled({1, 1, samples}, 0.2F)}};
        });
        add("Vocoder",
            {{"asr", {1, 512, 8}, Type::float16},
             {"F0_curve", {1, 16}, Type::float16},
             {"N_pred", {1, 16}, Type::float16},
             {"style_timbre", {1, 128}, Type::float16},
             {"x_source_0", {1, 1, 4800}, Type::float16},
             {"x_source_1", {1, 1, 4800}, Type::float16}},
            [](const Arrays &in) {
                return Arrays{{"x_pre", filled({1, 1, 600 * in.at("asr").shape()[2]}, 0.3F)}};
            });
        add("Tail", {{"x_pre", {1, 1, 4800}}}, [this](const Arrays &in) {
            // Returns as many samples as it was given, so the length of the base audio is settled
            // by the vocoder's output.
            return Arrays{{"audio", audio(in.at("x_pre").count())}};
        });
    }

    // Rebuilds the generator after its inputs or output name changed.
    void addGenerator() {
        add("SourceGenerator", generatorInputs, [this](const Arrays &in) {
            // Recovers the frame count from the spectrum length. 600 samples per frame at one
            // spectrum step per 5 samples, plus one, make 120 * frames + 1; a length of 481 thus
            // means 4 frames and 2400 samples.
            const auto frames = (in.at("har").shape()[2] - 1) / 120;
            return Arrays{{generatorOutput, audio(600 * frames)}};
        });
    }

    // An unknown key throws instead of creating an empty entry.
    ScriptedModel &operator[](const std::string &key) { return *models_.at(key); }
    std::size_t callsOf(const std::string &key) const { return models_.at(key)->calls().size(); }

    KokoroAneV3Pipeline pipeline() const {
        // The map is copied but the doubles are shared, so calls made by the pipeline show up in
        // this set. A double replaced afterwards would not reach a pipeline already built;
        // addGenerator() therefore has to come first.
        KokoroAneV3Pipeline::Models models(models_.begin(), models_.end());
        return KokoroAneV3Pipeline(std::move(models), {32, 64}, {120, 200}, standInSource());
    }
    // Zero means that a request was turned away before any model ran.
    std::size_t totalCalls() const {
        std::size_t total = 0;
        for (const auto &[key, model] : models_)
            total += model->calls().size();
        return total;
    }

private:
    void add(const std::string &key, const std::vector<Feature> &inputs, std::function<Arrays(const Arrays &)> script) {
        // Only the inputs are described; outputs are known by what the script returns.
        models_[key] = std::make_shared<ScriptedModel>(ScriptedModel::describe(inputs, {}),
                                                       [this, script](const Arrays &in, std::size_t) {
                                                           Arrays out = script(in);
                                                           // Read at every call and applied to all models, so a
                                                           // name used by several of them disappears
                                                           // everywhere.
                                                           for (const auto &name : omit)
                                                               out.erase(name);
                                                           return out;
                                                       });
    }

    MLMultiArray audio(std::int64_t count) const {
        std::vector<float> samples(static_cast<std::size_t>(count), 0.05F);
        if (spoilAudio)
            spoilAudio(samples);
        return testing::arrayOf({1, static_cast<std::int64_t>(samples.size())}, samples);
    }

    // Row t of the 768-wide "bert_dur" holds id t.
    static MLMultiArray rowsOfIds(const MLMultiArray &ids, std::int64_t rows) {
        // Rows without an id keep -1, which is no valid token, so a row taken from beyond the ids
        // would stand out. With fewer rows than ids the copying stops at the last row, as in the
        // case with 3 rows.
        const auto values = ids.toFloats();
        std::vector<float> table(static_cast<std::size_t>(rows * 768), -1.0F);
        for (std::size_t t = 0; t < values.size() && t < static_cast<std::size_t>(rows); ++t)
            std::fill_n(table.begin() + static_cast<std::ptrdiff_t>(t * 768), 768, values[t]);
        return testing::arrayOf({1, rows, 768}, table);
    }

    std::map<std::string, std::shared_ptr<ScriptedModel>> models_;
};

// The first and last id are 0, like the padding value, and the ones between are the given id. The
// count must be at least 1, because front() and back() need an element.
std::vector<std::int32_t> ids(std::size_t count, std::int32_t id = 5) {
    std::vector<std::int32_t> values(count, id);
    values.front() = values.back() = 0;
    return values;
}

// Every position has its own value, i / 256, which a float holds exactly. The first half therefore
// lies below 0.5 and the second starts at 0.5, so swapped halves are noticed.
std::vector<float> style() {
    std::vector<float> values(256);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i) / 256.0F;
    return values;
}

// Compares kind and payload; an exception of another type escapes and fails the test.
template <typename Call>
void expectError(Call call, KokoroAneV3ErrorCode kind, const std::string &payload, const std::string &label) {
    try {
        call();
        ADD_FAILURE() << label << ": no error";
    } catch (const KokoroAneV3Error &error) {
        EXPECT_EQ(error.kind(), kind) << label << ": " << error.what();
        EXPECT_EQ(error.payload(), payload) << label;
    }
}

TEST(KokoroAneV3Pipeline, InputRulesOfTheRequest) {
    struct Case {
        std::string label;
        std::vector<std::int32_t> inputIds;
        std::vector<float> style;
        float speed;
        bool accepted;
    };
    // Changes an inner position, so the outer zeros stay as they are.
    auto withId = [](std::int32_t id) {
        auto values = ids(4);
        values[1] = id;
        return values;
    };
    auto nanStyle = style();
    // Lies in the second half of the style, so checking only the first 128 values would miss it.
    nanStyle[200] = kNaN;
    // The speed limits are those of half precision: 65504 is its largest finite value and 2^-24
    // its smallest positive one. 1e-8 would become zero there. 65505 would round down to 65504 but
    // is still refused, so the limit applies to the value as given.
    const Case cases[] = {
        {"2 ids", ids(2), style(), 1, true},
        {"1 id", {0}, style(), 1, false},
        {"512 ids", ids(512), style(), 1, true},
        {"513 ids", ids(513), style(), 1, false},
        {"id 177", withId(177), style(), 1, true},
        {"id 178", withId(178), style(), 1, false},
        {"id -1", withId(-1), style(), 1, false},
        {"255 style values", ids(4), std::vector<float>(255, 0.1F), 1, false},
        {"257 style values", ids(4), std::vector<float>(257, 0.1F), 1, false},
        {"NaN in the style", ids(4), nanStyle, 1, false},
        {"speed 0", ids(4), style(), 0, false},
        {"speed -1", ids(4), style(), -1, false},
        {"speed NaN", ids(4), style(), kNaN, false},
        {"speed infinity", ids(4), style(), kInfinity, false},
        {"speed 65505", ids(4), style(), 65505, false},
        {"speed 1e-8", ids(4), style(), 1e-8F, false},
        {"speed 65504", ids(4), style(), 65504, true},
        {"speed 2^-24", ids(4), style(), std::ldexp(1.0F, -24), true},
    };
    for (const Case &c : cases) {
        FakeSet set;
        auto pipeline = set.pipeline();
        if (c.accepted) {
            const auto result = pipeline.synthesize(c.inputIds, c.style, c.speed);
            // One frame per token: 2 ids give 1200 samples, and 512 ids give 307200 over the base
            // path.
            EXPECT_EQ(result.samples.size(), 600 * c.inputIds.size()) << c.label;
        } else {
            expectError([&] { pipeline.synthesize(c.inputIds, c.style, c.speed); }, KokoroAneV3ErrorCode::invalidInput,
                        kInvalidRequest, c.label);
            EXPECT_EQ(set.totalCalls(), 0U) << c.label;
        }
    }
}

TEST(KokoroAneV3Pipeline, TextEncoderBucketIsTheSmallestThatFitsElseTheBaseModel) {
    struct Case {
        std::size_t tokens;
        std::string key;
        std::int64_t width;
    };
    // Both bucket edges and the token just past them. A bucket is filled up to its width, whereas
    // the base model gets exactly the number of tokens, hence width 65 for 65.
    for (const Case &c : {Case{2, "Albert_32", 32},
                          {32, "Albert_32", 32},
                          {33, "Albert_64", 64},
                          {64, "Albert_64", 64},
                          {65, "Albert", 65}}) {
        FakeSet set;
        auto pipeline = set.pipeline();
        std::vector<std::int32_t> inputIds(c.tokens);
        // Ids stay within 0...177 and differ from position to position in these cases, so a
        // shifted or swapped id is seen.
        for (std::size_t i = 0; i < c.tokens; ++i)
            inputIds[i] = static_cast<std::int32_t>(i % 178);
        const auto result = pipeline.synthesize(inputIds, style(), 1);
        ASSERT_EQ(set.callsOf(c.key), 1U) << c.tokens;
        const auto encoder = set[c.key].calls()[0];
        EXPECT_EQ(encoder.inputs.at("input_ids").shape(), (Shape{1, c.width})) << c.tokens;
        const auto &mask = encoder.at("attention_mask");
        const auto &sentIds = encoder.at("input_ids");
        // Past the real tokens both the ids and the mask must be 0.
        for (std::size_t i = 0; i < static_cast<std::size_t>(c.width); ++i) {
            EXPECT_EQ(mask[i], i < c.tokens ? 1.0F : 0.0F) << c.tokens << " at " << i;
            EXPECT_EQ(sentIds[i], i < c.tokens ? static_cast<float>(inputIds[i]) : 0.0F) << c.tokens << " at " << i;
        }
        // The post-encoder sees the real tokens' rows only, in half precision.
        const auto post = set["PostAlbert"].calls()[0];
        EXPECT_EQ(post.inputs.at("bert_dur").shape(), (Shape{1, static_cast<std::int64_t>(c.tokens), 768}));
        EXPECT_EQ(post.inputs.at("bert_dur").dataType(), Type::float16);
        // Picks the first value of the last row. With 33 tokens that is index 768 * 32, which
        // holds the id 32; a padded or shifted row would show another number.
        EXPECT_EQ(post.at("bert_dur")[768 * (c.tokens - 1)], static_cast<float>(inputIds.back())) << c.tokens;
        EXPECT_TRUE(result.timings.count(c.key)) << c.tokens;
    }
}

TEST(KokoroAneV3Pipeline, PredictedDurationsBecomeFrameCounts) {
    struct Case {
        std::string label;
        std::vector<float> durations;
        std::vector<std::int32_t> frames; // empty: refused with `message`
        std::string message;
    };
    const std::string invalid = "Invalid predicted durations", limit = "Audio exceeds 2000-frame limit";
    // A count is rounded with halves away from zero and then raised to at least 1: 0.4 becomes 1
    // and 2.5 becomes 3, where rounding to even would give 2. Minus zero is not negative. A single
    // value above 2000 is invalid in itself, while values that are fine alone but add up to 2001
    // meet the frame limit with its own message.
    const Case cases[] = {
        {"rounding", {0.4F, 0.5F, 1.5F, 2.5F}, {1, 1, 2, 3}, ""},
        {"minus zero", {-0.0F, 3.0F}, {1, 3}, ""},
        {"2000 frames", {1000.0F, 1000.0F}, {1000, 1000}, ""},
        {"negative", {-0.1F, 3.0F}, {}, invalid},
        {"just above 2000", {std::nextafter(2000.0F, 3000.0F), 1.0F}, {}, invalid},
        {"NaN", {kNaN, 3.0F}, {}, invalid},
        {"infinity", {kInfinity, 3.0F}, {}, invalid},
        {"fewer values than ids", {3.0F}, {}, invalid},
        {"more values than ids", {3.0F, 3.0F, 3.0F}, {}, invalid},
        {"2001 frames", {1000.0F, 1001.0F}, {}, limit},
    };
    for (const Case &c : cases) {
        FakeSet set;
        set.durations = [&c](std::size_t) { return c.durations; };
        auto pipeline = set.pipeline();
        // All but the rounding case use two ids, so lists of one and three values are the wrong
        // lengths.
        const auto inputIds = ids(c.label == "rounding" ? 4 : 2);
        if (c.frames.empty()) {
            expectError([&] { pipeline.synthesize(inputIds, style(), 1); }, KokoroAneV3ErrorCode::invalidInput,
                        c.message, c.label);
            // The durations are judged before they are used: PostAlbert has run, but nothing after
            // it.
            EXPECT_EQ(set.callsOf("Alignment"), 0U) << c.label;
            continue;
        }
        const auto result = pipeline.synthesize(inputIds, style(), 1);
        EXPECT_EQ(result.predictedDurations, c.frames) << c.label;
        const auto total = std::accumulate(c.frames.begin(), c.frames.end(), std::int64_t{0});
        EXPECT_EQ(result.acousticFrames, total) << c.label;
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(600 * total)) << c.label;
        // The alignment model gets the rounded counts, not the raw predictions.
        EXPECT_EQ(set["Alignment"].calls()[0].at("pred_dur"), std::vector<float>(c.frames.begin(), c.frames.end()));
    }
}

TEST(KokoroAneV3Pipeline, FrameTotalPicksTheDecoderBucketOrTheBasePath) {
    struct Case {
        std::int64_t frames;
        std::string decoder; // empty: the base path
        std::int64_t bucket;
    };
    // The smallest bucket that holds all frames wins: 120 still fits the first, 121 moves to the
    // second, and 201 exceeds both.
    for (const Case &c : {Case{2, "Decoder_120", 120},
                          {120, "Decoder_120", 120},
                          {121, "Decoder_200", 200},
                          {200, "Decoder_200", 200},
                          {201, "", 0}}) {
        SCOPED_TRACE(c.frames);
        FakeSet set;
        // Two tokens share the total: 201 frames are predicted as 1 and 200.
        set.durations = [&c](std::size_t) { return std::vector<float>{1.0F, static_cast<float>(c.frames - 1)}; };
        auto pipeline = set.pipeline();
        const auto result = pipeline.synthesize(ids(2), style(), 1);
        EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(600 * c.frames));
        EXPECT_EQ(result.usedFastVocoder, !c.decoder.empty());
        // The timing keys tell which stages ran. Comparing the full set also catches a stage that
        // should not have run, such as a decoder on the base path.
        std::set<std::string> timed;
        for (const auto &[key, milliseconds] : result.timings) {
            timed.insert(key);
            EXPECT_GE(milliseconds, 0.0) << key;
        }
        if (c.decoder.empty()) {
            EXPECT_EQ(timed, (std::set<std::string>{"Albert_32", "PostAlbert", "Alignment", "Prosody", "Noise",
                                                    "Vocoder", "Tail"}));
            const auto noise = set["Noise"].calls()[0];
            // Noise declares single precision and the vocoder half precision, so the same pitch
            // curve has to be sent in two types.
            EXPECT_EQ(noise.inputs.at("F0_curve").dataType(), Type::float32);
            EXPECT_EQ(noise.inputs.at("F0_curve").shape(), (Shape{1, 2 * c.frames}));
            const auto voice = style();
            // The timbre half is the first 128 style values.
            EXPECT_EQ(noise.at("style_timbre"), std::vector<float>(voice.begin(), voice.begin() + 128));
            const auto vocoder = set["Vocoder"].calls()[0];
            for (const char *name : {"asr", "F0_curve", "N_pred", "style_timbre", "x_source_0", "x_source_1"})
                EXPECT_EQ(vocoder.inputs.at(name).dataType(), Type::float16) << name;
            EXPECT_EQ(set["Tail"].calls()[0].inputs.at("x_pre").dataType(), Type::float32);
            continue;
        }
        // The native source is no model but is timed like one.
        EXPECT_EQ(timed, (std::set<std::string>{"Albert_32", "PostAlbert", "Alignment", "Prosody", "NativeSource",
                                                c.decoder, "SourceGenerator"}));
        const auto decoder = set[c.decoder].calls()[0];
        const auto &mask = decoder.at("mask");
        ASSERT_EQ(mask.size(), static_cast<std::size_t>(c.bucket));
        // The mask marks real frames, so for 121 frames in the bucket of 200 it is 1 up to index
        // 120 and 0 after that.
        for (std::int64_t i = 0; i < c.bucket; ++i)
            ASSERT_EQ(mask[static_cast<std::size_t>(i)], i < c.frames ? 1.0F : 0.0F) << i;
        EXPECT_EQ(decoder.inputs.at("asr").shape(), (Shape{1, 512, c.bucket}));
        EXPECT_EQ(decoder.inputs.at("F0_curve").shape(), (Shape{1, 2 * c.bucket}));
        EXPECT_EQ(decoder.inputs.at("N_pred").shape(), (Shape{1, 2 * c.bucket}));
        const auto &pitch = decoder.at("F0_curve");
        // The curve holds two values per frame. For 121 frames the last real one is at index 241
        // and the padding starts at 242.
        EXPECT_EQ(pitch[static_cast<std::size_t>(2 * c.frames - 1)], 200.0F);
        // A full bucket has no padding, and the index would lie past the end.
        if (c.frames < c.bucket) {
            EXPECT_EQ(pitch[static_cast<std::size_t>(2 * c.frames)], 0.0F);
        }
        const auto generator = set["SourceGenerator"].calls()[0];
        // The decoder answered for the whole bucket, so its features must be cut back: from 400
        // steps to 242 for 121 frames.
        EXPECT_EQ(generator.inputs.at("features").shape(), (Shape{1, 512, 2 * c.frames}));
        EXPECT_EQ(generator.inputs.at("features").dataType(), Type::float32); // as declared
        // The spectrum of 600 * frames samples, one step per 5 samples plus one: 14521 steps for
        // 121 frames.
        EXPECT_EQ(generator.inputs.at("har").shape(), (Shape{1, 22, 120 * c.frames + 1}));
        EXPECT_EQ(generator.inputs.at("style_timbre").dataType(), Type::float16);
    }
}

TEST(KokoroAneV3Pipeline, SourceGeneratorInputFormsFollowItsDeclaredInputs) {
    const std::int64_t frames = 10;
    struct Case {
        std::string label;
        std::vector<Feature> inputs;
        std::map<std::string, Shape> expected;
    };
    // A generator may ask for "x_pre", the whole style and three masks instead of "features" and
    // the timbre half. Which inputs it gets must follow from what it declares.
    const std::vector<Feature> refForm{{"x_pre", {1, 512, 8}}, {"har", {1, 22, 481}},    {"ref_s", {1, 256}},
                                       {"mask", {1, 1, 8}},    {"mask_x10", {1, 1, 80}}, {"mask_x60", {1, 1, 481}}};
    // Gives both weight inputs the same declared shape, since only the position of the long axis
    // matters.
    auto withWeights = [&](Shape declared) {
        auto inputs = refForm;
        inputs.push_back({"weights_x10", declared, Type::float16});
        inputs.push_back({"weights_x60", declared, Type::float16});
        return inputs;
    };
    // With 10 frames, "x_pre" and "mask" have 20 steps, "mask_x10" has 200, and "mask_x60" has
    // 1201, the length of the spectrum. The last is thus one more than 60 times 20.
    const std::map<std::string, Shape> refShapes{
        {"x_pre", {1, 512, 2 * frames}}, {"har", {1, 22, 120 * frames + 1}}, {"ref_s", {1, 256}},
        {"mask", {1, 1, 2 * frames}},    {"mask_x10", {1, 1, 20 * frames}},  {"mask_x60", {1, 1, 120 * frames + 1}}};
    auto plus = [&](Shape x10, Shape x60) {
        auto shapes = refShapes;
        shapes["weights_x10"] = std::move(x10);
        shapes["weights_x60"] = std::move(x60);
        return shapes;
    };
    // The declared 80 sits either on the last or on the middle axis, and the weights sent must be
    // long on that same axis.
    const Case cases[] = {
        {"ref_s form", refForm, refShapes},
        {"weights along the last axis", withWeights({1, 1, 80}), plus({1, 1, 20 * frames}, {1, 1, 120 * frames + 1})},
        {"weights along the middle axis", withWeights({1, 80, 1}), plus({1, 20 * frames, 1}, {1, 120 * frames + 1, 1})},
    };
    for (const Case &c : cases) {
        FakeSet set;
        set.generatorInputs = c.inputs;
        set.addGenerator();
        // One frame and nine frames make the ten that the expected shapes are based on.
        set.durations = [&](std::size_t) { return std::vector<float>{1.0F, frames - 1.0F}; };
        auto pipeline = set.pipeline();
        const auto result = pipeline.synthesize(ids(2), style(), 1);
        EXPECT_TRUE(result.usedFastVocoder) << c.label;
        const auto call = set["SourceGenerator"].calls()[0];
        // Whole maps are compared, so an input that was not declared fails just like a missing
        // one.
        std::map<std::string, Shape> shapes;
        for (const auto &[name, array] : call.inputs)
            shapes[name] = array.shape();
        EXPECT_EQ(shapes, c.expected) << c.label;
        EXPECT_EQ(call.at("ref_s"), style()) << c.label;
        EXPECT_EQ(call.inputs.at("ref_s").dataType(), Type::float32) << c.label;
        // The generator gets only real frames, so no position is masked out.
        for (const char *mask : {"mask", "mask_x10", "mask_x60"}) {
            EXPECT_EQ(call.inputs.at(mask).dataType(), Type::float32) << mask;
            for (const float value : call.at(mask))
                ASSERT_EQ(value, 1.0F) << c.label << " " << mask;
        }
        if (c.expected.count("weights_x10"))
            for (const char *weights : {"weights_x10", "weights_x60"}) {
                EXPECT_EQ(call.inputs.at(weights).dataType(), Type::float16) << weights;
                // The value is 1 / 1024, which half precision holds exactly, so equality is a fair
                // test.
                for (const float value : call.at(weights))
                    ASSERT_EQ(value, 0.0009765625F) << c.label << " " << weights;
            }
    }
}

TEST(KokoroAneV3Pipeline, GeneratorOutputsAudioWaveformOrTheTailInput) {
    // The first two names are finished audio; "x_pre" still has to pass through the tail, which
    // then shows up in the timings. The length is 2400 in each case, from 4 frames.
    for (const std::string output : {"audio", "waveform", "x_pre"}) {
        FakeSet set;
        set.generatorOutput = output;
        set.addGenerator();
        auto pipeline = set.pipeline();
        const auto result = pipeline.synthesize(ids(4), style(), 1);
        EXPECT_TRUE(result.usedFastVocoder) << output;
        EXPECT_EQ(result.samples.size(), 2400U) << output;
        EXPECT_EQ(result.timings.count("Tail"), output == "x_pre" ? 1U : 0U) << output;
    }
}

TEST(KokoroAneV3Pipeline, BrokenModelContractsFailInsteadOfMisSizedAudio) {
    struct Case {
        std::string label;
        std::function<void(FakeSet &)> change;
        KokoroAneV3ErrorCode kind;
        std::string payload;
        // Four tokens give four frames and the fast path. Cases that concern noise, vocoder or
        // tail use 300, because 300 frames exceed the largest decoder bucket.
        std::size_t tokens = 4;
    };
    // The name is dropped from every model of the set, not from a particular one.
    const auto missing = [](const char *name) { return [name](FakeSet &set) { set.omit.insert(name); }; };
    const auto invalid = KokoroAneV3ErrorCode::invalidInput, absent = KokoroAneV3ErrorCode::missingOutput;
    // Each entry breaks one contract. A generator with an unknown output name is reported as
    // lacking "x_pre". Three encoder rows for four tokens, or nine pitch values for four frames,
    // are refused and not silently padded or cut. Finished audio must have the exact length, so
    // 2399 of 2400 samples fail, and a single NaN fails on both paths.
    const std::vector<Case> cases{
        {"no bert_dur", missing("bert_dur"), absent, "bert_dur"},
        {"no duration", missing("duration"), absent, "duration"},
        {"no d", missing("d"), absent, "d"},
        {"no t_en", missing("t_en"), absent, "t_en"},
        {"no asr", missing("asr"), absent, "asr"},
        {"no en", missing("en"), absent, "en"},
        {"no F0", missing("F0"), absent, "F0"},
        {"no N", missing("N"), absent, "N"},
        {"no features", missing("features"), absent, "features"},
        {"no generator output", [](FakeSet &set) { set.generatorOutput = "other", set.addGenerator(); }, absent,
         "x_pre"},
        {"no x_source_0", missing("x_source_0"), absent, "x_source_0", 300},
        {"no x_source_1", missing("x_source_1"), absent, "x_source_1", 300},
        {"no x_pre", missing("x_pre"), absent, "x_pre", 300},
        {"no audio", missing("audio"), absent, "audio", 300},
        {"short bert_dur", [](FakeSet &set) { set.bertRows = 3; }, invalid, "Invalid resize shape"},
        {"F0 longer than two per frame", [](FakeSet &set) { set.extraPitchValues = 1; }, invalid,
         "Invalid resize shape"},
        {"single-precision features", [](FakeSet &set) { set.featuresType = Type::float32; }, invalid,
         "Invalid resize shape"},
        {"short audio", [](FakeSet &set) { set.spoilAudio = [](auto &samples) { samples.pop_back(); }; }, invalid,
         "Invalid audio output"},
        {"NaN audio", [](FakeSet &set) { set.spoilAudio = [](auto &samples) { samples[7] = kNaN; }; }, invalid,
         "Invalid audio output"},
        {"NaN base audio", [](FakeSet &set) { set.spoilAudio = [](auto &samples) { samples[7] = kNaN; }; }, invalid,
         "Invalid audio output", 300},
    };
    for (const Case &c : cases) {
        FakeSet set;
        // Comes before the pipeline is built, because a change may replace the generator double.
        c.change(set);
        auto pipeline = set.pipeline();
        expectError([&] { pipeline.synthesize(ids(c.tokens), style(), 1); }, c.kind, c.payload, c.label);
    }
}

TEST(KokoroAneV3Pipeline, InputsArriveInTheTypeEachModelDeclares) {
    FakeSet set;
    auto pipeline = set.pipeline();
    // A speed of 1.5 is exact in half precision, so it can be compared for equality below.
    pipeline.synthesize(ids(4), style(), 1.5F);
    const auto post = set["PostAlbert"].calls()[0];
    EXPECT_EQ(post.inputs.at("input_ids").dataType(), Type::int32);
    EXPECT_EQ(post.inputs.at("style_s").dataType(), Type::float16);
    EXPECT_FLOAT_EQ(post.at("style_s")[0], 0.5F); // the prosody half comes second in the style
    EXPECT_EQ(post.at("speed"), std::vector<float>{1.5F});
    const auto alignment = set["Alignment"].calls()[0];
    EXPECT_EQ(alignment.inputs.at("pred_dur").dataType(), Type::int32);
    EXPECT_EQ(alignment.inputs.at("d").dataType(), Type::float16);
    EXPECT_EQ(set["Prosody"].calls()[0].inputs.at("en").dataType(), Type::float16);
    EXPECT_EQ(set["Decoder_120"].calls()[0].inputs.at("style_timbre").dataType(), Type::float16);
    // Index 1 of the timbre half is 1 / 256; the prosody half would give a value above 0.5 here.
    EXPECT_FLOAT_EQ(set["Decoder_120"].calls()[0].at("style_timbre")[1], platform::ml::roundToHalf(1.0F / 256.0F));
}

TEST(KokoroAneV3Pipeline, CancelledRequestRunsNoModel) {
    FakeSet set;
    auto pipeline = set.pipeline();
    platform::CancellationSource source;
    // Cancelled before the call, so the first look at the token must stop the request.
    source.cancel();
    EXPECT_THROW(pipeline.synthesize(ids(4), style(), 1, source.token()), platform::CancellationError);
    EXPECT_EQ(set.totalCalls(), 0U);
    // Construction does not ask for the models. The error comes with the request, when 4 tokens
    // select the bucket of 32 and its model is not in the map.
    expectError(
        [&] {
            KokoroAneV3Pipeline(KokoroAneV3Pipeline::Models{}, {32}, {120}, standInSource())
                .synthesize(ids(4), style(), 1);
        },
        KokoroAneV3ErrorCode::missingModel, "Albert_32", "empty model set");
}

TEST(KokoroAneV3Pipeline, SecondCallerWaitsForTheRunningSynthesis) {
    FakeSet set;
    // Tells the first run, through a shared future, that the second caller's thread is under way.
    std::promise<void> secondStarted;
    auto started = secondStarted.get_future().share();
    // Serves two purposes: only the first run blocks in the hook, and the test can wait until that
    // run is inside it.
    std::atomic<int> entered{0};
    std::atomic<bool> overlapped{false};
    set.insidePostAlbert = [&] {
        // The second run passes straight through; waiting here is meant for the first one only.
        if (entered.fetch_add(1) != 0)
            return;
        // The first run holds the lock here until the second caller has started and had time to get in
        // without it; a second model call meanwhile means the runs overlapped.
        started.wait();
        // The first run has already made its encoder call, so only a rise above this count shows
        // the other run.
        const auto callsBefore = set.callsOf("Albert_32");
        // A time window can miss an overlap but cannot invent one, so a slow machine does not make
        // the test fail; the order of calls is checked as well at the end.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        overlapped = set.callsOf("Albert_32") != callsBefore;
    };
    auto pipeline = set.pipeline();
    auto first = std::async(std::launch::async, [&] { return pipeline.synthesize(ids(4), style(), 1); });
    // Makes sure the run under test is the first one before the second caller is started.
    while (entered.load() == 0)
        std::this_thread::yield();
    auto second = std::async(std::launch::async, [&] {
        // Set ahead of the call, as the second caller may then wait inside it. Set afterwards, the
        // two runs would wait for each other.
        secondStarted.set_value();
        return pipeline.synthesize(ids(6), style(), 1);
    });
    // Different token counts, 4 and 6, give different lengths, so mixed-up results would show.
    EXPECT_EQ(first.get().samples.size(), 2400U);
    EXPECT_EQ(second.get().samples.size(), 3600U);
    EXPECT_FALSE(overlapped);
    // Each run's calls are contiguous: the second starts after the first's last model.
    const auto firstGenerator = set["SourceGenerator"].calls()[0].sequence;
    // Both token counts fit the bucket of 32, so index 1 is the second run's encoder call.
    // Sequence numbers can be compared across models.
    EXPECT_LT(firstGenerator, set["Albert_32"].calls()[1].sequence);
}

TEST(KokoroAneV3Pipeline, ResizeTimePadsOrCutsTheLastAxis) {
    using Pipeline = KokoroAneV3Pipeline;
    const auto half = testing::arrayOf({1, 4}, {1, 2, 3, 4}, Type::float16);
    // Growing appends zeros and keeps the element type; shrinking, further down, drops values from
    // the end.
    auto longer = Pipeline::resizeTime(half, 6);
    EXPECT_EQ(longer.shape(), (Shape{1, 6}));
    EXPECT_EQ(longer.dataType(), Type::float16);
    EXPECT_EQ(longer.toFloats(), (std::vector<float>{1, 2, 3, 4, 0, 0}));
    EXPECT_EQ(Pipeline::resizeTime(half, 2).toFloats(), (std::vector<float>{1, 2}));
    // A transposed view is read through its strides: element (c, t) sits at t * 2 + c.
    auto view = ScriptedModel::strided({1, 2, 3}, {6, 1, 2}, {}, Type::float16);
    // In memory the values lie as 0, 10, 1, 11, 2, 12. Code that copied them in storage order and
    // ignored the strides would mix the two channels.
    for (int c = 0; c < 2; ++c)
        for (int t = 0; t < 3; ++t)
            view.setValue(std::vector<std::int64_t>{0, c, t}, 10 * c + t);
    // Each channel gets its own zero at the end, rather than all padding going behind the last
    // one.
    EXPECT_EQ(Pipeline::resizeTime(view, 4).toFloats(), (std::vector<float>{0, 1, 2, 0, 10, 11, 12, 0}));
    // Each array breaks one rule: half precision only, a first dimension of 1, and a rank of 2 or
    // 3.
    const std::pair<std::string, MLMultiArray> refused[] = {
        {"single precision", testing::arrayOf({1, 4}, {1, 2, 3, 4})},
        {"first dimension 2", testing::arrayOf({2, 4}, std::vector<float>(8, 1), Type::float16)},
        {"rank 1", testing::arrayOf({4}, {1, 2, 3, 4}, Type::float16)},
        {"rank 4", testing::arrayOf({1, 1, 1, 4}, {1, 2, 3, 4}, Type::float16)},
    };
    for (const auto &[label, array] : refused)
        expectError([&] { Pipeline::resizeTime(array, 6); }, KokoroAneV3ErrorCode::invalidInput, "Invalid resize shape",
                    label);
    // The target length must be positive; zero is an error and not an empty array.
    expectError([&] { Pipeline::resizeTime(half, 0); }, KokoroAneV3ErrorCode::invalidInput, "Invalid resize shape",
                "length 0");
}

} // namespace
} // namespace sonvale
