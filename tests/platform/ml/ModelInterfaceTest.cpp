/*
 * Exercises the parts of Model that an implementation inherits when it supplies only
 * modelDescription and predict. A fake returns the number of features it was given as "n", so a
 * test can tell from the values alone which input reached which call. Batching, state creation,
 * the default configuration and filling a caller's provider all come from the interface and end up
 * in the fake's predict or its description.
 */
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLState.hpp"
#include "platform/ml/Model.hpp"

#include <gtest/gtest.h>

namespace sonvale::platform::ml {
namespace {

// A scripted stand-in of the kind engine tests use: echoes its input count and records each call.
class CountingFake : public Model {
public:
    CountingFake() {
        MLFeatureDescription cache;
        cache.name = "cache";
        cache.type = MLFeatureType::state;
        cache.multiArrayConstraint = MLMultiArrayConstraint{{2, 3}, MLMultiArrayDataType::float16, {}};
        // The inherited makeState works from this entry: the state gets a buffer called "cache" of
        // 2 × 3 float16 elements, which is why the test expects six zeros.
        description_.stateDescriptionsByName["cache"] = cache;
    }

    const MLModelDescription &modelDescription() const override { return description_; }

    std::unique_ptr<MLFeatureProvider> predict(const MLFeatureProvider &input, MLState *state,
                                               const MLPredictionOptions &) const override {
        ++calls;
        // Overwritten on each call, so it tells only about the latest prediction.
        sawState = state != nullptr;
        MLMultiArray out({1}, MLMultiArrayDataType::int32);
        out.setValue(0, static_cast<double>(input.featureNames().size()));
        return std::make_unique<MLDictionaryFeatureProvider>(std::map<std::string, MLMultiArray>{{"n", out}});
    }

    mutable int calls = 0;
    mutable bool sawState = false;

private:
    MLModelDescription description_;
};

TEST(ModelInterface, FakesGetBatchesStatesAndDefaultsFromTheInterface) {
    CountingFake fake;
    const MLDictionaryFeatureProvider none, two({{"a", MLFeatureValue::int64(1)}, {"b", MLFeatureValue::double_(2)}});
    // The inputs hold 0 and 2 features, so the echoed counts also prove that results keep the
    // order of the inputs.
    const auto results = fake.predictions({&none, &two});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]->multiArray("n")->value(0), 0);
    EXPECT_EQ(results[1]->multiArray("n")->value(0), 2);
    EXPECT_EQ(fake.calls, 2);
    EXPECT_EQ(fake.configuration().computeUnits, MLComputeUnits::all);

    const auto state = fake.makeState();
    EXPECT_EQ(state->names(), (std::set<std::string>{"cache"}));
    state->withMultiArray("cache", [](MLMultiArray &buffer) {
        EXPECT_EQ(buffer.dataType(), MLMultiArrayDataType::float16);
        EXPECT_EQ(buffer.shape(), (std::vector<std::int64_t>{2, 3}));
        EXPECT_EQ(buffer.toFloats(), std::vector<float>(6, 0.0f));
    });
    fake.prediction(none, *state);
    EXPECT_TRUE(fake.sawState);
}

// A model that only makes new providers still fills a caller's: its values replace those of their
// names, and values of names it did not return go.
TEST(ModelInterface, FakesPredictIntoACallersProvider) {
    CountingFake fake;
    // Kept outside the provider so that the test can check afterwards that "n" holds a new array
    // and not this one written in place.
    const MLMultiArray old({1}, MLMultiArrayDataType::int32);
    MLDictionaryFeatureProvider outputs({{"n", MLFeatureValue(old)}, {"stale", MLFeatureValue::int64(1)}});
    fake.predictInto(MLDictionaryFeatureProvider({{"a", MLFeatureValue::int64(1)}}), nullptr, {}, outputs);
    EXPECT_EQ(outputs.featureNames(), (std::set<std::string>{"n"}));
    EXPECT_EQ(outputs.multiArray("n")->value(0), 1);
    EXPECT_FALSE(outputs.multiArray("n")->sharesStorageWith(old));
    EXPECT_EQ(fake.calls, 1);
}

} // namespace
} // namespace sonvale::platform::ml
