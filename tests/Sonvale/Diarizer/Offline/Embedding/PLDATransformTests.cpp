/*
 * Checks how PLDATransform turns 256-value embeddings into 128-value rho vectors, with a scripted
 * model giving the answers. The helpers fit together: embedding i is filled with i and tracingRho
 * answers i + d, so a lost or swapped row shows up as a wrong number. The tests then read the
 * model's recorded calls, where call 0 is the one-row warm-up and the batches follow it. Failures
 * are checked by kind and text, and score is tested with no model at all.
 */
#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Sonvale/Diarizer/Offline/PLDATransform.hpp"
#include "support/ScriptedModel.hpp"

#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace sonvale {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testing::ScriptedModel;
using Arrays = ScriptedModel::Arrays;

// rho[i][d] = first value of embedding i + d, so every row can be traced back to its input.
ScriptedModel::Script tracingRho(MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    return [type](const Arrays &inputs, std::size_t) {
        const auto &embeddings = inputs.at("embeddings");
        // The batch size is read from axis 0, so one script serves the one-row warm-up and the
        // larger batches; value takes a flat index, hence i * 256 for the start of row i.
        const auto rows = embeddings.shape()[0];
        std::vector<float> values;
        for (std::int64_t i = 0; i < rows; ++i)
            for (int d = 0; d < 128; ++d)
                values.push_back(static_cast<float>(embeddings.value(i * 256)) + static_cast<float>(d));
        return Arrays{{"rho", ScriptedModel::floats({rows, 128}, values, type)}};
    };
}

// Row i holds 256 copies of i. Such small whole numbers are exact in float and double, so rho can
// be compared with EXPECT_EQ.
std::vector<std::vector<float>> embeddings(std::size_t count) {
    std::vector<std::vector<float>> list;
    for (std::size_t i = 0; i < count; ++i)
        list.emplace_back(256, static_cast<float>(i));
    return list;
}

TEST(PLDATransform, RunsBatchesOfAtMost32AfterAWarmupAndKeepsInputOrder) {
    auto model = std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{}, tracingRho());
    const PLDATransform transform(model, std::vector<double>(128, 0.5));
    const auto rho = transform.transform(embeddings(33));

    EXPECT_EQ(model->shapesOf("embeddings"), (std::vector<std::vector<std::int64_t>>{{1, 256}, {32, 256}, {1, 256}}));
    // The zero values and the single row together mark the warm-up: embedding 0 is zeros too, but
    // it travels in the 32-row batch.
    EXPECT_EQ(model->calls()[0].values.at("embeddings"), std::vector<float>(256, 0.0F));
    ASSERT_EQ(rho.size(), 33U);
    for (std::size_t i = 0; i < rho.size(); ++i) {
        ASSERT_EQ(rho[i].size(), 128U);
        EXPECT_EQ(rho[i][0], static_cast<double>(i));
        // Row 32 is alone in the second batch and must end in 32 + 127 = 159, which proves batches
        // are appended in order.
        EXPECT_EQ(rho[i][127], static_cast<double>(i) + 127);
    }
    EXPECT_EQ(transform.phiParameters(), std::vector<double>(128, 0.5));
}

TEST(PLDATransform, AnEmptyListNeverReachesTheModel) {
    auto model = std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{}, tracingRho());
    // The argument type is spelled out because transform also accepts one flat vector<float>, and
    // a bare {} could mean either.
    EXPECT_TRUE(PLDATransform(model, {}).transform(std::vector<std::vector<float>>{}).empty());
    EXPECT_TRUE(model->calls().empty());
}

TEST(PLDATransform, RefusesEmbeddingsOfTheWrongWidthBeforeAnyPrediction) {
    auto model = std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{}, tracingRho());
    const PLDATransform transform(model, {});
    auto list = embeddings(5);
    // The bad row sits behind three good ones, so the whole list has to be measured before the
    // first call; the final check on calls covers the warm-up too.
    list[3].pop_back();
    try {
        transform.transform(list);
        ADD_FAILURE();
    } catch (const OfflineDiarizationError &error) {
        EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::invalidConfiguration);
        EXPECT_STREQ(error.what(), "Invalid configuration: Expected 256-dim embeddings, got 255");
    }
    try {
        transform.transform(std::vector<float>(257, 1.0F));
        ADD_FAILURE();
    } catch (const OfflineDiarizationError &error) {
        // message() lacks the "Invalid configuration: " prefix that what() carries.
        EXPECT_EQ(error.message(), "Expected 256-dim embedding, got 257");
    }
    EXPECT_TRUE(model->calls().empty());
}

TEST(PLDATransform, ChecksTheRhoOutputAndConvertsOtherElementTypes) {
    auto half =
        std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{}, tracingRho(MLMultiArrayDataType::float16));
    const auto rho = PLDATransform(half, {}).transform(std::vector<float>(256, 3.0F));
    ASSERT_EQ(rho.size(), 128U);
    EXPECT_EQ(rho[0], 3.0);
    // 3 + 100 = 103 is exact in float16 as well, so the conversion to double needs no tolerance.
    EXPECT_EQ(rho[100], 103.0);

    struct Case {
        Arrays output;
        std::string message;
    };
    // The second output has 2 * 64 = 128 values where two embeddings need 2 * 128 = 256. For the
    // one-row warm-up 128 would be the right count, so the expected text can come from the real
    // batch alone.
    for (const auto &c : {Case{{}, "PldaRho model did not produce rho output"},
                          Case{{{"rho", MLMultiArray({2, 64}, MLMultiArrayDataType::float32)}},
                               "PldaRho rho output holds 128 values, expected 256 for 2 embeddings"}}) {
        auto model = std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{},
                                                     [&](const Arrays &, std::size_t) { return c.output; });
        try {
            PLDATransform(model, {}).transform(embeddings(2));
            ADD_FAILURE() << c.message;
        } catch (const OfflineDiarizationError &error) {
            EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::processingFailed);
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

TEST(PLDATransform, AFailedWarmupIsOnlyLoggedAndCancellationStopsBetweenBatches) {
    testing::LogCapture logs;
    platform::CancellationSource cancellation;
    auto rho = tracingRho();
    auto model = std::make_shared<ScriptedModel>(platform::ml::MLModelDescription{},
                                                 [&](const Arrays &inputs, std::size_t call) {
                                                     // Call 0 is the warm-up: its exception must end up
                                                     // in the log and not in the caller.
                                                     if (call == 0)
                                                         throw std::runtime_error("cold");
                                                     // Cancelling inside the first batch lets that
                                                     // prediction finish. The 40 embeddings need 32 + 8,
                                                     // so the remaining 8 would have been a third call.
                                                     cancellation.cancel();
                                                     return rho(inputs, call);
                                                 });
    EXPECT_THROW(PLDATransform(model, {}).transform(embeddings(40), cancellation.token()), platform::CancellationError);
    EXPECT_TRUE(logs.contains("PLDA warmup skipped due to error: cold"));
    EXPECT_EQ(model->calls().size(), 2U) << "warm-up and the first batch only";
}

TEST(PLDATransform, ScoresCosineSimilarityOfRhoVectors) {
    const PLDATransform transform(nullptr, {});
    std::vector<double> a(128, 0.0), b(128, 0.0);
    // a · b = 2 and the lengths are 2 and √2, giving 2 / (2√2) = 1/√2; the length of a cancels
    // out.
    a[0] = 2.0;
    b[0] = 1.0;
    b[1] = 1.0;
    struct Case {
        std::vector<double> first, second;
        double want;
    };
    // Vectors that are not 128 wide score 0 even when equal, and a zero vector scores 0 where a
    // plain division would give NaN.
    for (const auto &c : {Case{a, a, 1.0}, Case{a, b, 1.0 / std::sqrt(2.0)},
                          Case{std::vector<double>(127, 1.0), std::vector<double>(127, 1.0), 0.0},
                          Case{std::vector<double>(128, 0.0), a, 0.0}, Case{a, std::vector<double>(129, 1.0), 0.0}})
        EXPECT_NEAR(transform.score(c.first, c.second), c.want, 1e-12);
}

} // namespace
} // namespace sonvale
