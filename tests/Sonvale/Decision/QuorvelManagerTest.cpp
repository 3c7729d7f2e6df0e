/*
 * Runs QuorvelManager against a scripted model, so no real network is needed. contract() describes
 * the arrays the manager expects, and the refusal test breaks a fresh copy of it for each case.
 * lengthMatchingScores answers predictions by comparing byte counts, so the expected winner can be
 * worked out by hand. The scoring tests then check the result, the inputs the scripted model
 * recorded and the error texts. quorvelErrorOf yields the text to compare, with an empty string
 * expected where nothing should fail.
 */
#include "QuorvelErrorText.hpp"
#include "Sonvale/Decision/Quorvel/QuorvelManager.hpp"
#include "Sonvale/Decision/Quorvel/QuorvelError.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "support/ScriptedModel.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace sonvale;
using sonvale::testing::quorvelErrorOf;
namespace ml = sonvale::platform::ml;
using sonvale::testing::ScriptedModel;

namespace {

// Starts from ScriptedModel's array description and overwrites the element type, so a case can
// differ from the contract in type alone. The array constraint must be present, because it is
// dereferenced without a check.
ml::MLFeatureDescription feature(const std::string &name, std::vector<std::int64_t> shape,
                                 ml::MLMultiArrayDataType type) {
    auto description = ScriptedModel::arrayFeature(name, std::move(shape));
    description.multiArrayConstraint->dataType = type;
    return description;
}

// Files the description under its own name, so key and name cannot disagree. A second description
// with the same name replaces the first.
void put(std::map<std::string, ml::MLFeatureDescription> &features, ml::MLFeatureDescription description) {
    features[description.name] = std::move(description);
}

// Builds the accepted interface: a context of 224 ids, 32 option slots of 96 ids each, and one
// mask entry and one score per slot. Each call returns a new description, so a test may change its
// copy without affecting another.
ml::MLModelDescription contract() {
    ml::MLModelDescription description;
    put(description.inputDescriptionsByName, feature("context_ids", {1, 224}, ml::MLMultiArrayDataType::int32));
    put(description.inputDescriptionsByName, feature("option_ids", {1, 32, 96}, ml::MLMultiArrayDataType::int32));
    put(description.inputDescriptionsByName, feature("option_mask", {1, 32}, ml::MLMultiArrayDataType::int32));
    put(description.outputDescriptionsByName, feature("logits", {1, 32}, ml::MLMultiArrayDataType::float32));
    put(description.outputDescriptionsByName, feature("probabilities", {1, 32}, ml::MLMultiArrayDataType::float32));
    return description;
}

// Scores option i as minus the distance between its byte count and the context's, as the stand-in does;
// the probabilities are the masked softmax.
ScriptedModel::Arrays lengthMatchingScores(const ScriptedModel::Arrays &inputs, std::size_t) {
    const auto &context = inputs.at("context_ids");
    const auto &optionIds = inputs.at("option_ids");
    const auto &mask = inputs.at("option_mask");
    // A nonzero id counts as one byte. The encoder stores byte value plus one, so zero is left for
    // unused places.
    int contextBytes = 0;
    for (std::int64_t i = 0; i < 224; ++i)
        contextBytes += context.value(i) != 0;
    // Masked slots keep probability zero, although they still receive a logit below.
    std::vector<float> logits(32, 0.0f), probabilities(32, 0.0f);
    // Lower than every logit made here, the smallest possible being -224 for an empty slot against
    // a full context, so the first unmasked slot replaces it.
    double best = -1e9;
    for (std::int64_t slot = 0; slot < 32; ++slot) {
        int bytes = 0;
        // Slots lie one after another in the flat array, so slot 1, position 3 is index 1 * 96 + 3
        // = 99.
        for (std::int64_t j = 0; j < 96; ++j)
            bytes += optionIds.value(slot * 96 + j) != 0;
        logits[slot] = -std::abs(static_cast<float>(bytes - contextBytes));
        if (mask.value(slot) != 0)
            best = std::max(best, static_cast<double>(logits[slot]));
    }
    // Subtracting the best logit makes the largest term exp(0) = 1. The sum is therefore at least
    // 1 as soon as one slot is unmasked, and with none unmasked the division below is not reached.
    double sum = 0;
    for (std::int64_t slot = 0; slot < 32; ++slot)
        if (mask.value(slot) != 0)
            sum += std::exp(logits[slot] - best);
    for (std::int64_t slot = 0; slot < 32; ++slot)
        if (mask.value(slot) != 0)
            probabilities[slot] = static_cast<float>(std::exp(logits[slot] - best) / sum);
    return {{"logits", ScriptedModel::floats({1, 32}, logits)},
            {"probabilities", ScriptedModel::floats({1, 32}, probabilities)}};
}

} // namespace

// Each case changes one contract and constructs a manager from it; an empty expected text means
// the model is accepted. An extra output is tolerated, while the input names must match exactly.
TEST(QuorvelManager, RefusesModelsOutsideTheContract) {
    struct Case {
        const char *name;
        std::function<void(ml::MLModelDescription &)> change;
        std::string error;
    };
    const std::string prefix = "Invalid QUORVEL model: ";
    const std::vector<Case> cases{
        {"fits", [](auto &) {}, ""},
        {"extra output",
         [](auto &d) {
             put(d.outputDescriptionsByName, feature("hidden", {1, 8}, ml::MLMultiArrayDataType::float32));
         },
         ""},
        {"fourth input",
         [](auto &d) { put(d.inputDescriptionsByName, feature("length", {1}, ml::MLMultiArrayDataType::int32)); },
         prefix + "Unexpected input names"},
        {"input missing", [](auto &d) { d.inputDescriptionsByName.erase("option_mask"); },
         prefix + "Unexpected input names"},
        {"float context",
         [](auto &d) {
             d.inputDescriptionsByName["context_ids"].multiArrayConstraint->dataType =
                 ml::MLMultiArrayDataType::float32;
         },
         prefix + "Unexpected shape or type for context_ids"},
        {"short options",
         [](auto &d) {
             // One id short of the 96 per option, which shows that sizes must be equal.
             d.inputDescriptionsByName["option_ids"].multiArrayConstraint->shape = {1, 32, 95};
         },
         prefix + "Unexpected shape or type for option_ids"},
        {"mask without batch",
         [](auto &d) { d.inputDescriptionsByName["option_mask"].multiArrayConstraint->shape = {32}; },
         prefix + "Unexpected shape or type for option_mask"},
        {"mask not an array", [](auto &d) { d.inputDescriptionsByName["option_mask"].type = ml::MLFeatureType::int64; },
         prefix + "Unexpected shape or type for option_mask"},
        {"logits missing", [](auto &d) { d.outputDescriptionsByName.erase("logits"); },
         prefix + "Unexpected shape or type for logits"},
        {"half-precision probabilities",
         [](auto &d) {
             d.outputDescriptionsByName["probabilities"].multiArrayConstraint->dataType =
                 ml::MLMultiArrayDataType::float16;
         },
         prefix + "Unexpected shape or type for probabilities"},
        {"logits checked before probabilities",
         [](auto &d) {
             // Both outputs are broken here. With a single fault the text could not show which one
             // is looked at first.
             d.outputDescriptionsByName.erase("probabilities");
             d.outputDescriptionsByName["logits"].multiArrayConstraint->shape = {1, 16};
         },
         prefix + "Unexpected shape or type for logits"},
    };
    for (const auto &c : cases) {
        auto description = contract();
        c.change(description);
        const auto model = std::make_shared<ScriptedModel>(description, lengthMatchingScores);
        // The manager lives only inside the lambda, so the refusal has to come from the
        // constructor and not from a later score.
        EXPECT_EQ(quorvelErrorOf([&] { QuorvelManager manager(model); }), c.error) << c.name;
    }
}

TEST(QuorvelManager, ScoresWithOnePredictionOfTheEncodedTexts) {
    const auto model = std::make_shared<ScriptedModel>(contract(), lengthMatchingScores);
    const QuorvelManager manager(model);
    const std::string context = "four";
    // These options have 20, 4, 3 and 100 bytes. The last is longer than the 96 ids a slot can
    // hold.
    const std::vector<std::string> options{"a much longer option", "tiny", "abc", std::string(100, 'x')};
    // 230 context bytes are cut to 224 and the last option to 96, so its logit is -128. The next
    // best, with 20 bytes, gets only -204.
    const auto result = manager.score(std::string(230, 'q'), options);
    EXPECT_TRUE(result.contextWasTruncated);
    EXPECT_EQ(result.truncatedOptionIndices, std::vector<long long>{3});
    EXPECT_EQ(result.selectedIndex, 3); // 96 bytes seen, closest to the 224 context bytes

    const auto chosen = manager.score(context, options);
    EXPECT_EQ(chosen.selectedIndex, 1);
    EXPECT_EQ(chosen.selectedOption, "tiny");
    // The loop below indexes both vectors up to 3, so a wrong size has to end the test here.
    ASSERT_EQ(chosen.probabilities.size(), 4u);
    ASSERT_EQ(chosen.rawProbabilities.size(), 4u);
    // Against 4 context bytes the distances are 20 - 4 = 16, 0, 1 and 96 - 4 = 92, the last after
    // truncation. Only the four real options are returned, not all 32 slots.
    EXPECT_EQ(chosen.logits, (std::vector<float>{-16.0f, 0.0f, -1.0f, -92.0f}));
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(chosen.probabilities[i], chosen.rawProbabilities[i], 1e-6f) << i;
    EXPECT_FALSE(chosen.contextWasTruncated);

    const auto calls = model->calls();
    // One prediction for each score call, however many options it has. The assertion also guards
    // calls[1], the call for "four".
    ASSERT_EQ(calls.size(), 2u);
    const auto &inputs = calls[1].inputs;
    EXPECT_EQ(inputs.at("context_ids").shape(), (std::vector<std::int64_t>{1, 224}));
    EXPECT_EQ(inputs.at("option_ids").shape(), (std::vector<std::int64_t>{1, 32, 96}));
    EXPECT_EQ(inputs.at("option_mask").shape(), (std::vector<std::int64_t>{1, 32}));
    for (const auto &[name, array] : inputs)
        EXPECT_EQ(array.dataType(), ml::MLMultiArrayDataType::int32) << name;
    // Ids are the byte value plus one: 'f' is 102, so 103 is stored.
    EXPECT_EQ(inputs.at("context_ids").value(0), 'f' + 1);
    EXPECT_EQ(inputs.at("option_ids").value(std::vector<std::int64_t>{0, 1, 3}), 'y' + 1); // "tiny"[3]
    // Four options fill slots 0 to 3, so these two checks sit on either side of the mask's edge.
    EXPECT_EQ(inputs.at("option_mask").value(3), 1);
    EXPECT_EQ(inputs.at("option_mask").value(4), 0);
    // With a shared buffer, the second call could overwrite inputs that the first had already
    // handed to the model.
    EXPECT_FALSE(inputs.at("context_ids").sharesStorageWith(calls[0].inputs.at("context_ids")));
}

TEST(QuorvelManager, ScoringFailuresComeInTheirOrder) {
    const auto model = std::make_shared<ScriptedModel>(contract(), lengthMatchingScores);
    const QuorvelManager manager(model);
    sonvale::platform::CancellationSource cancelled;
    cancelled.cancel();
    // The context is empty, the options are empty and the token is cancelled, all at once. Getting
    // CancellationError shows that cancellation is noticed before the arguments are judged.
    EXPECT_THROW(manager.score("", {}, cancelled.token()), sonvale::platform::CancellationError);
    EXPECT_EQ(quorvelErrorOf([&] { manager.score("", {"a"}); }), "QUORVEL requires a nonempty context.");
    EXPECT_TRUE(model->calls().empty()) << "a refused call reached the model";

    struct Case {
        const char *name;
        ScriptedModel::Arrays outputs;
        std::string error;
    };
    // A well-formed output of zeros, paired with the faulty one so that each case has a single
    // fault.
    const auto good = ScriptedModel::floats({1, 32}, std::vector<float>(32, 0.0f));
    const std::string prefix = "Invalid QUORVEL output: ";
    // The NaN case has the right shape and type, so it gets past those checks and reaches the one
    // on values.
    const std::vector<Case> cases{
        {"logits missing", {{"probabilities", good}}, prefix + "logits must be float32 [1, 32]"},
        {"logits flat",
         {{"logits", ScriptedModel::floats({32}, std::vector<float>(32))}, {"probabilities", good}},
         prefix + "logits must be float32 [1, 32]"},
        {"probabilities half precision",
         {{"logits", good},
          {"probabilities", ScriptedModel::floats({1, 32}, std::vector<float>(32), ml::MLMultiArrayDataType::float16)}},
         prefix + "probabilities must be float32 [1, 32]"},
        {"NaN logit",
         {{"logits", ScriptedModel::floats({1, 32}, std::vector<float>(32, std::nanf("")))}, {"probabilities", good}},
         prefix + "Model outputs contain a nonfinite value"},
    };
    for (const auto &c : cases) {
        // Capturing c by reference is enough, since the model and manager both end with this loop
        // pass.
        const auto scripted =
            std::make_shared<ScriptedModel>(contract(), [&](const auto &, std::size_t) { return c.outputs; });
        // The description still meets the contract, so construction succeeds and the error must
        // come from score.
        const QuorvelManager failing(scripted);
        EXPECT_EQ(quorvelErrorOf([&] { failing.score("ctx", {"a", "b"}); }), c.error) << c.name;
    }
}
