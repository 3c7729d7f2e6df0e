// A steady stream allocates nothing, its model predictions included: the allocations of the calling
// thread are counted over whole calls, and those made inside predictions are told apart by a forwarding
// model, so that a failure says which side allocated.

#include "DelayLineDouble.hpp"
#include "Sonvale/Enhancement/LocalVQE/LocalVqeStream.hpp"
#include "localvqe-standins/LocalVqeStandIns.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/allocations/HeapAllocations.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>

namespace sonvale {
namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureProvider;
using platform::ml::MLPredictionOptions;
using platform::ml::MLState;

// Forwards to a model and counts the allocations its predictions make on the calling thread.
class PredictionAllocations : public platform::ml::Model {
public:
    explicit PredictionAllocations(std::shared_ptr<const platform::ml::Model> model) : model_(std::move(model)) {}

    // The stream checks the model's description when it is created, so the wrapper must show that
    // of the wrapped model.
    const platform::ml::MLModelDescription &modelDescription() const override { return model_->modelDescription(); }
    const platform::ml::MLModelConfiguration &configuration() const override { return model_->configuration(); }
    // Adds the growth of this thread's counter across the forwarded call to the total. Allocations
    // the model makes on other threads go uncounted, and a call that throws adds nothing.
    std::unique_ptr<MLFeatureProvider> predict(const MLFeatureProvider &input, MLState *state,
                                               const MLPredictionOptions &options) const override {
        const std::uint64_t before = testing::heapAllocationsOnThisThread();
        auto outputs = model_->predict(input, state, options);
        count_ += testing::heapAllocationsOnThisThread() - before;
        return outputs;
    }
    // Counted the same way as predict, so the split between stream and model holds whichever form
    // the stream calls.
    void predictInto(const MLFeatureProvider &input, MLState *state, const MLPredictionOptions &options,
                     MLDictionaryFeatureProvider &outputs) const override {
        const std::uint64_t before = testing::heapAllocationsOnThisThread();
        model_->predictInto(input, state, options, outputs);
        count_ += testing::heapAllocationsOnThisThread() - before;
    }
    std::uint64_t count() const { return count_; }

private:
    std::shared_ptr<const platform::ml::Model> model_;
    // Mutable because predictions are const. It is a plain integer, so predictions and reads of it
    // must not overlap across threads.
    mutable std::uint64_t count_ = 0;
};

// Feeds eight whole blocks, leaves the first two uncounted and requires zero allocations from the
// other six. It then flushes and compares the samples, so a stream that saved allocations by
// losing data would fail too.
TEST(LocalVqeStreamAllocations, ASteadyStreamOfWholeBlocksAllocatesNothing) {
    testing::TemporaryDirectory folder;
    for (const int perCall : {256, 4096}) {
        const auto path = folder / ("delay" + std::to_string(perCall) + ".mlmodelc");
        standins::writeDelayLineModel(path, perCall, standins::LocalVqeFlaw::none);
        const auto model = std::make_shared<PredictionAllocations>(platform::ml::MLModel::load(path));
        LocalVqeStream stream(model, perCall);
        // Two warm blocks are needed because the first returns 256 samples fewer: at 256 per call
        // `enhanced` holds 0 samples and then 256, at 4096 it holds 3840 and then 4096.
        constexpr std::size_t kBlocks = 8, kWarmBlocks = 2;
        const auto input = testing::rampSamples(kBlocks * static_cast<std::size_t>(perCall));
        const std::span<const float> samples(input);
        std::vector<float> enhanced, output;
        // The appending below runs inside the counted span, and without this reserve its growth
        // would be charged to the stream.
        output.reserve(input.size());
        std::uint64_t before = 0, modelBefore = 0;
        for (std::size_t block = 0; block < kBlocks; ++block) {
            // The first calls size the pending buffers and `enhanced`; from then on the stream is steady.
            if (block == kWarmBlocks) {
                before = testing::heapAllocationsOnThisThread();
                modelBefore = model->count();
            }
            const auto piece = samples.subspan(block * static_cast<std::size_t>(perCall), perCall);
            stream.enhance(piece, piece, enhanced);
            output.insert(output.end(), enhanced.begin(), enhanced.end());
        }
        // Both counters are read before the flush, whose returned vector allocates. Taking the
        // model's share from the thread's total leaves what the stream and this loop allocated.
        const std::uint64_t predictions = model->count() - modelBefore;
        EXPECT_EQ(testing::heapAllocationsOnThisThread() - before - predictions, 0u) << perCall;
        EXPECT_EQ(predictions, 0u) << perCall;
        const auto rest = stream.flush();
        output.insert(output.end(), rest.begin(), rest.end());
        EXPECT_EQ(output, input) << perCall;
    }
}

// Allocations over a few steady calls of a stream over a GRU network: outside predictions and inside them.
struct SteadyAllocations {
    std::uint64_t stream = 0, predictions = 0;
};

// Runs three uncounted calls and then four counted ones, passing the same block as microphone and
// reference. The output isn't compared here; only the counts are returned, for the caller to
// check.
SteadyAllocations steadyRecurrentStream(const std::filesystem::path &path, int perCall) {
    standins::writeRecurrentModel(path, perCall, 8);
    const auto model = std::make_shared<PredictionAllocations>(platform::ml::MLModel::load(path));
    LocalVqeStream stream(model, perCall);
    const auto input = testing::rampSamples(static_cast<std::size_t>(perCall));
    std::vector<float> enhanced;
    constexpr int kWarmCalls = 3, kCalls = 4;
    for (int call = 0; call < kWarmCalls; ++call)
        stream.enhance(input, input, enhanced);
    const std::uint64_t before = testing::heapAllocationsOnThisThread(), modelBefore = model->count();
    for (int call = 0; call < kCalls; ++call)
        stream.enhance(input, input, enhanced);
    const std::uint64_t predictions = model->count() - modelBefore;
    // For example, 10 allocations on the thread, 4 of them inside predictions, give {6, 4}.
    return {testing::heapAllocationsOnThisThread() - before - predictions, predictions};
}

TEST(LocalVqeStreamAllocations, ASteadyRecurrentStreamAllocatesNothingForOneHopOrSixteen) {
    testing::TemporaryDirectory folder;
    // 4096 samples are 16 hops of 256. Each run has its own model file, stream and counters, so a
    // failure below tells both the block size and the side that allocated.
    const SteadyAllocations oneHop = steadyRecurrentStream(folder / "hop.mlmodelc", 256);
    const SteadyAllocations sixteenHops = steadyRecurrentStream(folder / "hops.mlmodelc", 4096);
    EXPECT_EQ(oneHop.stream, 0u);
    EXPECT_EQ(sixteenHops.stream, 0u);
    EXPECT_EQ(oneHop.predictions, 0u);
    EXPECT_EQ(sixteenHops.predictions, 0u);
}

} // namespace
} // namespace sonvale
