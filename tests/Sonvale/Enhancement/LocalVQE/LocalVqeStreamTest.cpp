/*
 * Tests that the pieces of a clip, once enhanced and flushed, come back with the same length and
 * alignment. On a delay-line model the correct output is the input itself, so the tests join what
 * enhance and flush return and compare it exactly. Samples wait until a block is full, the first
 * 256 output samples of a clip are dropped, and flush runs the model further to bring out the
 * tail, then ends the clip. Failures, cancellation, concurrent callers and the checks at
 * construction are tested as well.
 */
#include "Sonvale/Enhancement/LocalVQE/LocalVqeStream.hpp"
#include "DelayLineDouble.hpp"
#include "Sonvale/Enhancement/LocalVQE/LocalVqeError.hpp"
#include "localvqe-standins/LocalVqeStandIns.hpp"
#include "platform/ml/MLModel.hpp"
#include "support/Patience.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <random>
#include <thread>

namespace sonvale {
namespace {

using platform::CancellationError;
using platform::CancellationSource;
using testing::delayLineDouble;
using testing::rampSamples;

// Copies `count` samples starting at `from`. The range isn't checked, so from + count must not
// pass the end.
std::vector<float> slice(const std::vector<float> &samples, std::size_t from, std::size_t count) {
    return {samples.begin() + static_cast<std::ptrdiff_t>(from),
            samples.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

std::vector<float> joined(std::vector<float> first, const std::vector<float> &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST(LocalVqeStream, ReturnsEachClipWholeAndInPlaceAfterRemovingTheModelDelay) {
    struct Case {
        std::int64_t perCall;
        std::vector<std::size_t> pieces;   // sizes handed to enhance, in order
        std::vector<std::size_t> returned; // what each enhance returns
        std::size_t flushed;
        std::size_t calls;
    };
    // With 1000 samples at 256 per call, enhance runs 3 whole blocks (768) and drops 256,
    // returning 512. The flush owes the other 488; 1000 + 256 samples of model output take 5 calls
    // in all. Pieces of 100 and 200 fill one block, whose output is all delay, so both return
    // nothing. At 4096 one filled-up call yields all 1000, and without input no call is made.
    for (const auto &c : {Case{256, {100, 200}, {0, 0}, 300, 3}, Case{256, {1000}, {512}, 488, 5},
                          Case{4096, {1000}, {0}, 1000, 1}, Case{256, {}, {}, 0, 0}}) {
        const auto model = delayLineDouble(c.perCall);
        LocalVqeStream stream(model, static_cast<int>(c.perCall));
        std::vector<float> input, output;
        for (std::size_t k = 0; k < c.pieces.size(); ++k) {
            // Starts the ramp where the previous piece ended, so the input is one ramp and swapped
            // pieces would show.
            const auto piece = rampSamples(c.pieces[k], input.size());
            input = joined(input, piece);
            const auto enhanced = stream.enhance(piece, piece);
            EXPECT_EQ(enhanced.size(), c.returned[k]) << c.perCall;
            output = joined(output, enhanced);
        }
        const auto rest = stream.flush();
        EXPECT_EQ(rest.size(), c.flushed) << c.perCall;
        EXPECT_EQ(joined(output, rest), input) << c.perCall;
        EXPECT_EQ(model->calls().size(), c.calls) << c.perCall;
    }
}

TEST(LocalVqeStream, ANewClipStartsFromZeroStatesAndDropsTheDelayAgain) {
    const auto model = delayLineDouble(256);
    LocalVqeStream stream(model, 256);
    const auto first = rampSamples(300);
    stream.enhance(first, first);
    EXPECT_EQ(stream.flush().size(), 300u);
    const auto second = rampSamples(512, 1000);
    // Two blocks give 512 samples, of which the first 256 are the new clip's delay; if they
    // weren't dropped again, 512 would come back.
    EXPECT_EQ(stream.enhance(second, second), slice(second, 0, 256));
    // The call after the flush was handed a history of zeros, not the first clip's tail.
    const auto calls = model->calls();
    // The second clip made the last two calls, so the one before last is its first.
    EXPECT_EQ(calls[calls.size() - 2].at("in_hist"), std::vector<float>(256, 0.0f));
    EXPECT_EQ(stream.stateCount(), 1u);
}

TEST(LocalVqeStream, AMismatchFailsAtOnceAndLeavesTheClipGoing) {
    const auto model = delayLineDouble(256);
    LocalVqeStream stream(model, 256);
    const auto samples = rampSamples(100);
    // These 100 samples stay pending below a full block; the refused call must neither add to them
    // nor clear them.
    stream.enhance(samples, samples);
    try {
        stream.enhance(std::vector<float>(100), std::vector<float>(99));
        FAIL() << "no error";
    } catch (const LocalVqeError &error) {
        EXPECT_EQ(error.errorCode(), LocalVqeErrorCode::lengthMismatch);
        EXPECT_STREQ(error.what(), "LocalVQE mic (100) and reference (99) sample counts differ");
    }
    EXPECT_EQ(stream.flush(), samples);
    EXPECT_TRUE(stream.flush().empty()) << "nothing since the last flush";
}

TEST(LocalVqeStream, AFailedCallAbandonsTheClipAndTheNextOneStartsFresh) {
    std::atomic<bool> failing{false};
    const auto model = delayLineDouble(256, [&](std::size_t) {
        if (failing)
            throw std::runtime_error("device lost");
    });
    LocalVqeStream stream(model, 256);
    const auto clip = rampSamples(700);
    // One block runs, leaving 44 samples pending and a history in the state; both must be gone
    // after the failure.
    stream.enhance(slice(clip, 0, 300), slice(clip, 0, 300));
    failing = true;
    try {
        stream.enhance(slice(clip, 300, 400), slice(clip, 300, 400));
        FAIL() << "no error";
    } catch (const LocalVqeError &error) {
        EXPECT_EQ(error.errorCode(), LocalVqeErrorCode::modelProcessingFailed);
        EXPECT_STREQ(error.what(), "LocalVQE processing failed: device lost");
    }
    failing = false;
    const auto fresh = rampSamples(600, 5000);
    const auto enhanced = stream.enhance(fresh, fresh);
    EXPECT_EQ(joined(enhanced, stream.flush()), fresh) << "the lost clip's samples must not leak into the next";
}

// A model double whose calls wait at a gate the test opens, so that a test can hold the stream.
class GatedDelayLine {
public:
    GatedDelayLine() {
        // The lambda keeps `this`, so the gate must outlive every call of its model; declare it
        // before the stream and the futures.
        model = delayLineDouble(256, [this](std::size_t) {
            std::unique_lock lock(mutex_);
            ++arrived_;
            // Held calls and the waiting test share one condition variable, so notify_one could
            // wake a held call instead of the test.
            changed_.notify_all();
            // Waiting releases the mutex, so open and waitForArrivals can take it. Once the gate
            // is open, later calls pass straight through.
            changed_.wait(lock, [this] { return open_; });
        });
    }
    // Compares with >= because more calls may have arrived than were asked for. The timeout turns
    // a stream that never reaches the model into a failure instead of a hang.
    void waitForArrivals(int count) {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, testing::kPatience, [&] { return arrived_ >= count; }));
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    std::shared_ptr<testing::ScriptedModel> model;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

// Polls until the count is reached or patience runs out. The running operation counts as well as
// the queued ones, and a cancelled one stops counting; the final check also fails on too many.
void waitForOperations(const LocalVqeStream &stream, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + testing::kPatience;
    while (stream.operationCount() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(stream.operationCount(), count);
}

TEST(LocalVqeStream, ConcurrentOperationsRunWholeInArrivalOrderAsOneClip) {
    GatedDelayLine gate;
    LocalVqeStream stream(gate.model, 256);
    const auto first = rampSamples(600), second = rampSamples(600, 600), third = rampSamples(600, 1200);
    auto running = std::async(std::launch::async, [&] { return stream.enhance(first, first); });
    gate.waitForArrivals(1); // the first operation holds the stream inside its first model call
    auto waiting = std::async(std::launch::async, [&] { return stream.enhance(second, second); });
    // Makes sure the second operation is queued before the third starts, so the one cancelled
    // below is the last in line.
    waitForOperations(stream, 2);
    CancellationSource cancelled;
    auto leaving = std::async(std::launch::async, [&] { return stream.enhance(third, third, cancelled.token()); });
    waitForOperations(stream, 3);
    // A mismatch is refused at once, even while the stream is held.
    EXPECT_THROW(stream.enhance(std::vector<float>(3), std::vector<float>(2)), LocalVqeError);
    // The gate is still closed, so the third caller must leave the queue without its turn having
    // come.
    cancelled.cancel();
    EXPECT_THROW(leaving.get(), CancellationError);
    EXPECT_EQ(stream.operationCount(), 2u);
    gate.open();
    // Both enhances are already queued, so flush arrives behind them in whatever order the
    // arguments are evaluated, and the clip it ends is 1200 samples long.
    const auto output = joined(joined(running.get(), waiting.get()), stream.flush());
    EXPECT_EQ(output, joined(first, second)) << "one continuous clip, the first caller's samples first";
    EXPECT_EQ(stream.operationCount(), 0u);
}

TEST(LocalVqeStream, ACancelledCallerNeverTouchesTheClip) {
    const auto model = delayLineDouble(256);
    LocalVqeStream stream(model, 256);
    CancellationSource source;
    source.cancel();
    const auto samples = rampSamples(1000);
    // 1000 samples would fill three blocks, so a cancelled call that went ahead would show in the
    // recorded calls.
    EXPECT_THROW(stream.enhance(samples, samples, source.token()), CancellationError);
    EXPECT_THROW(stream.flush(source.token()), CancellationError);
    EXPECT_TRUE(model->calls().empty());
    EXPECT_TRUE(stream.flush().empty());
}

// Returns the loading error's message, or "created" when the constructor succeeds, so that
// accepted and refused models go through one comparison. Exceptions of other types pass through
// and fail the test.
std::string creationFailure(const std::shared_ptr<const platform::ml::Model> &model, int samplesPerCall) {
    try {
        LocalVqeStream stream(model, samplesPerCall);
    } catch (const LocalVqeError &error) {
        EXPECT_EQ(error.errorCode(), LocalVqeErrorCode::modelLoadingFailed);
        return error.what();
    }
    return "created";
}

TEST(LocalVqeStream, RefusesModelsThatBreakTheContract) {
    using standins::LocalVqeFlaw;
    testing::TemporaryDirectory folder;
    struct Case {
        LocalVqeFlaw flaw;
        int samplesPerCall;
        std::string message;
    };
    // Each file is written for 256 samples per call, so the unflawed model is refused when 4096
    // are asked for and accepted at 256, which shows that the other refusals come from the flaws.
    // A shape of [256, 1] holds as many samples as [1, 256], yet the two inputs' shapes must be
    // equal.
    for (const auto &c : {Case{LocalVqeFlaw::noReference, 256, "model lacks 'mic'/'ref' inputs"},
                          Case{LocalVqeFlaw::referenceShape, 256,
                               "model's 'ref' input of shape [256, 1] differs from its 'mic' input of shape [1, 256]"},
                          Case{LocalVqeFlaw::none, 4096, "model consumes 256 samples per call, expected 4096"},
                          Case{LocalVqeFlaw::unpairedState, 256, "state 'h' has no matching output"},
                          Case{LocalVqeFlaw::noStates, 256, "model exposes no in_*/out_* state tensors"},
                          Case{LocalVqeFlaw::none, 256, "created"}}) {
        const auto path = folder / ("flaw" + std::to_string(static_cast<int>(c.flaw)) + ".mlmodelc");
        standins::writeDelayLineModel(path, 256, c.flaw);
        const std::string prefix = c.message == "created" ? "" : "Failed to load LocalVQE model: ";
        EXPECT_EQ(creationFailure(platform::ml::MLModel::load(path), c.samplesPerCall), prefix + c.message);
    }
    // A block of no samples (or of a size no count holds) is refused rather than left to stall the block loop,
    // whatever the stream was made for.
    struct Empty {
        std::vector<std::int64_t> shape;
        int samplesPerCall;
        std::string message;
    };
    // In the first case 0 samples are both offered and asked for, so comparing the counts alone
    // would let it through; the shape has to be checked first. These descriptions have no states
    // either, so the messages also show that the block size is checked before the states.
    for (const auto &c :
         {Empty{{1, 0}, 0, "model's 'mic' input of shape [1, 0] gives no positive number of samples per call"},
          Empty{{1, 0}, 256, "model's 'mic' input of shape [1, 0] gives no positive number of samples per call"},
          Empty{{1, -1}, 256, "model's 'mic' input of shape [1, -1] gives no positive number of samples per call"},
          Empty{{1, 256}, 0, "model consumes 256 samples per call, expected 0"}}) {
        platform::ml::MLModelDescription empty;
        for (const char *name : {"mic", "ref"})
            empty.inputDescriptionsByName[name] = testing::ScriptedModel::arrayFeature(name, c.shape);
        const auto model = std::make_shared<testing::ScriptedModel>(
            [](const testing::ScriptedModel::Values &, std::size_t) { return testing::ScriptedModel::Features{}; },
            empty);
        EXPECT_EQ(creationFailure(model, c.samplesPerCall), "Failed to load LocalVQE model: " + c.message);
    }
}

TEST(LocalVqeStream, StandInsThroughTheRuntimeGiveTheInputBackForRandomPieceSizes) {
    testing::TemporaryDirectory folder;
    std::mt19937 generator(3);
    for (const auto &[perCall, flaw] : {std::pair{256, standins::LocalVqeFlaw::none},
                                        {4096, standins::LocalVqeFlaw::none},
                                        {256, standins::LocalVqeFlaw::halfPrecisionOutput}}) {
        const auto path =
            folder / ("delay" + std::to_string(perCall) + std::to_string(static_cast<int>(flaw)) + ".mlmodelc");
        standins::writeDelayLineModel(path, perCall, flaw);
        LocalVqeStream stream(platform::ml::MLModel::load(path), perCall);
        const auto input = rampSamples(20000, 7);
        std::vector<float> output;
        // Zero is allowed, so empty pieces can occur in mid-clip; they leave `at` unchanged and
        // the loop draws again. A piece of 5000 fills 19 blocks of 256, or one of 4096, by itself.
        std::uniform_int_distribution<std::size_t> pieceSize(0, 5000);
        for (std::size_t at = 0; at < input.size();) {
            const std::size_t count = std::min(pieceSize(generator), input.size() - at);
            const auto piece = slice(input, at, count);
            output = joined(output, stream.enhance(piece, piece));
            at += count;
        }
        EXPECT_EQ(joined(output, stream.flush()), input) << perCall << " flaw " << static_cast<int>(flaw);
    }
}

} // namespace
} // namespace sonvale
