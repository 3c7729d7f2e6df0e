/*
 * Checks the steps around one joint-network call: reading encoder frames out of memory, bringing
 * the decoder projection into one shape, running the joint on prepared buffers, and the state and
 * configuration the decoders work with. Small arrays with computable values go in, so a wrong axis
 * or stride shows up as a wrong number. The joint is a scripted model that returns fixed outputs,
 * which lets a case remove or distort one of them. Failures are compared by their full message
 * text.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.hpp"
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/ReusableJointInputProvider.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV2.hpp"
#include "Sonvale/Shared/ANEMemoryUtils.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "support/ScriptedModel.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace sonvale {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testing::arrayOf;
using testing::ScriptedModel;

// The two sizes differ so that a shape alone tells which axis is hidden; T is also smaller than
// the 16-element padding of an aligned step.
constexpr std::int64_t H = 4, T = 3;

// Each element encodes its own position: frame 1, hidden 2 gives 102, so a swapped axis or wrong
// stride cannot produce the expected number.
float frameValue(std::int64_t t, std::int64_t h) {
    return static_cast<float>(100 * t + h);
}

// Builds the same logical frames as [1, T, H] or [1, H, T]. Values are set by index, so both
// arrays must read back alike once the view has found the hidden axis.
MLMultiArray framesOf(bool timeMajor) {
    MLMultiArray array(timeMajor ? std::vector<std::int64_t>{1, T, H} : std::vector<std::int64_t>{1, H, T},
                       MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < T; ++t)
        for (std::int64_t h = 0; h < H; ++h) {
            const std::int64_t index[3] = {0, timeMajor ? t : h, timeMajor ? h : t};
            array.setValue(index, frameValue(t, h));
        }
    return array;
}

std::vector<float> copied(const EncoderFrameView &view, std::int64_t t) {
    // The joint's encoder step is padded: its hidden values lie 16 elements apart.
    MLMultiArray step = ANEMemoryUtils::createAlignedArray({1, H, 1}, MLMultiArrayDataType::float32);
    // Guards the premise of the helper: were the step densely packed, a copy that ignored the
    // destination stride would pass unnoticed. The final toFloats gathers the four logical
    // elements and skips the padding.
    EXPECT_EQ(step.strides()[1], 16);
    view.copyFrame(t, step.data<float>(), step.strides()[1]);
    return step.toFloats();
}

// Returns the message of an ASRError thrown by the action. An action that throws nothing yields a
// text that matches no expected message, and an exception of another type passes through and fails
// the test.
std::string failureOf(const std::function<void()> &action) {
    try {
        action();
    } catch (const ASRError &error) {
        return error.what();
    }
    return "no failure";
}

TEST(EncoderFrameView, BothLayoutsAndAReversedTimeStrideReadTheSameFrames) {
    // Frames stored last to first: time runs backwards through memory.
    std::vector<float> reversed(static_cast<std::size_t>(T * H));
    // With T = 3 and H = 4, frame 0 starts at element 8, frame 1 at 4 and frame 2 at 0.
    for (std::int64_t t = 0; t < T; ++t)
        for (std::int64_t h = 0; h < H; ++h)
            reversed[static_cast<std::size_t>((T - 1 - t) * H + h)] = frameValue(t, h);

    const MLMultiArray hiddenMajor = framesOf(false), timeMajor = framesOf(true);
    // All three views ask for 10 frames where 3 exist, so the count has to be limited to T. The
    // third is given the lowest address of the memory together with a time stride of -4; the view
    // itself must place frame 0 at element 8 and step down from there, or it would read in front
    // of the vector.
    const EncoderFrameView views[] = {EncoderFrameView(hiddenMajor, 10, H), EncoderFrameView(timeMajor, 10, H),
                                      EncoderFrameView::overMemory(reversed.data(), {1, T, H}, {T * H, -H, 1}, 10, H)};
    EXPECT_EQ(views[0].hiddenAxis(), 1);
    EXPECT_EQ(views[1].hiddenAxis(), 2);
    EXPECT_EQ(views[2].timeStride(), -H);
    for (const auto &view : views) {
        ASSERT_EQ(view.count(), T);
        for (std::int64_t t = 0; t < T; ++t)
            EXPECT_EQ(copied(view, t),
                      (std::vector<float>{frameValue(t, 0), frameValue(t, 1), frameValue(t, 2), frameValue(t, 3)}))
                << "axis " << view.timeAxis() << " stride " << view.timeStride() << " frame " << t;
    }
    // The smaller of the requested and the stored frame count wins: 2 of 3 here, 3 of 10 above.
    EXPECT_EQ(EncoderFrameView(hiddenMajor, 2, H).count(), 2);
    // A square output is read hidden-first.
    EXPECT_EQ(EncoderFrameView(MLMultiArray({1, H, H}, MLMultiArrayDataType::float32), 9, H).hiddenAxis(), 1);
}

TEST(DecoderProjection, BothLayoutsFillTheSamePaddedStep) {
    // Halves of small integers are exact in float, so the results can be compared for equality.
    std::vector<float> values(640);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i) * 0.5F;
    MLMultiArray step = ANEMemoryUtils::createAlignedArray({1, 640, 1}, MLMultiArrayDataType::float32);
    for (const auto &shape : {std::vector<std::int64_t>{1, 640, 1}, std::vector<std::int64_t>{1, 1, 640}}) {
        // Element 0 should end up as 0.0. Spoiling it before each pass proves that the second
        // layout really writes the step instead of passing on what the first one left there.
        step.setValue(0, -1.0);
        const MLMultiArray written = TdtModelInference::normalizeDecoderProjection(arrayOf(shape, values), step);
        EXPECT_TRUE(written.sharesStorageWith(step));
        EXPECT_EQ(step.toFloats(), values);
    }
    // Without a destination the result is a new array, still in the [1, 640, 1] layout although
    // the source has its hidden values on the last axis.
    const MLMultiArray fresh = TdtModelInference::normalizeDecoderProjection(arrayOf({1, 1, 640}, values));
    EXPECT_EQ(fresh.shape(), (std::vector<std::int64_t>{1, 640, 1}));
    EXPECT_EQ(fresh.toFloats(), values);
}

// The joint's three decision outputs plus whatever a case adds or leaves out.
struct JointFixture {
    // Members are initialised in declaration order, and the later ones build on the earlier: the
    // view on the frames, the provider on both steps, the buffers on the encoder step and the
    // provider. Reordering them would hand out uninitialised members.
    MLMultiArray frames = framesOf(false);
    EncoderFrameView view{frames, T, H};
    MLMultiArray encoderStep = ANEMemoryUtils::createAlignedArray({1, H, 1}, MLMultiArrayDataType::float32);
    MLMultiArray decoderStep = ANEMemoryUtils::createAlignedArray({1, 640, 1}, MLMultiArrayDataType::float32);
    ReusableJointInputProvider provider{encoderStep, decoderStep};
    // The buffers hold a raw pointer into the encoder step and the address of this fixture's
    // provider, so they are good only as long as the fixture stays where it is. The three
    // one-element arrays receive the joint's decision values, with element types matching those in
    // decision().
    TdtModelInference::JointBuffers buffers{encoderStep,
                                            encoderStep.data<float>(),
                                            encoderStep.strides()[1],
                                            &provider,
                                            MLMultiArray({1, 1, 1}, MLMultiArrayDataType::int32),
                                            MLMultiArray({1, 1, 1}, MLMultiArrayDataType::float32),
                                            MLMultiArray({1, 1, 1}, MLMultiArrayDataType::int32)};
    TdtModelInference inference;

    static ScriptedModel::Arrays decision() {
        return {{"token_id", arrayOf({1}, {42}, MLMultiArrayDataType::int32)},
                {"token_prob", arrayOf({1}, {0.75F})},
                {"duration", arrayOf({1}, {3}, MLMultiArrayDataType::int32)}};
    }

    // The scripted joint ignores its inputs and returns the given outputs on every call. The
    // default frame is 1 rather than 0, so that a step filled from the wrong frame is noticed.
    TdtJointDecision run(ScriptedModel::Arrays outputs, bool needsTopK, std::int64_t frame = 1) {
        ScriptedModel joint({}, [outputs](const ScriptedModel::Arrays &, std::size_t) { return outputs; });
        return inference.runJointPrepared(view, frame, decoderStep, joint, buffers, needsTopK);
    }
};

TEST(TdtJointStep, WritesTheFrameAndReadsTheDecisionThroughTheBackings) {
    JointFixture fixture;
    auto outputs = JointFixture::decision();
    // Top-K outputs with padded rows: read by element, not by storage position.
    std::vector<std::int32_t> idMemory{7, -1, -1, -1, 9, -1, -1, -1, 11};
    outputs.emplace("top_k_ids", MLMultiArray(idMemory.data(), {3, 1}, MLMultiArrayDataType::int32, {4, 1}));
    // The shape [1, 3] differs from the [3, 1] of the ids on purpose: the two are paired by
    // element count, not by shape.
    outputs.emplace("top_k_logits", arrayOf({1, 3}, {3.0F, 2.0F, 1.0F}));
    const TdtJointDecision decision = fixture.run(outputs, true);
    EXPECT_EQ(decision.token, 42);
    EXPECT_FLOAT_EQ(decision.probability, 0.75F);
    EXPECT_EQ(decision.durationBin, 3);
    EXPECT_EQ(decision.topKIds, (std::vector<int>{7, 9, 11}));
    EXPECT_EQ(decision.topKLogits, (std::vector<float>{3, 2, 1}));
    EXPECT_EQ(fixture.buffers.tokenIdBacking.value(0), 42.0);
    EXPECT_EQ(fixture.buffers.durationBacking.value(0), 3.0);
    // Frame 1 was copied into the padded step before the joint ran: 100 * 1 + h for h from 0 to 3.
    EXPECT_EQ(fixture.encoderStep.toFloats(), (std::vector<float>{100, 101, 102, 103}));
    // The same outputs without the top-K request leave the optional empty, although both top-K
    // arrays are there.
    EXPECT_FALSE(fixture.run(outputs, false).topKIds.has_value());

    const auto provided = fixture.provider.featureNames();
    EXPECT_EQ(provided, (std::set<std::string>{"encoder_step", "decoder_step"}));
    EXPECT_FALSE(fixture.provider.featureValue("targets").has_value());
}

TEST(TdtJointStep, EveryMalformedInputOrOutputFailsWithItsMessage) {
    const std::string prefix = "ASR processing failed: ";
    // Starts from a complete decision each time, so the removed output is the only thing wrong
    // with the case.
    const auto without = [](const std::string &name) {
        auto outputs = JointFixture::decision();
        outputs.erase(name);
        return outputs;
    };
    // Replaces an output of the same name or adds a new one; that is how a case can swap the
    // one-element token_id for a longer one.
    const auto with = [](std::vector<std::pair<std::string, MLMultiArray>> extra) {
        auto outputs = JointFixture::decision();
        for (auto &[name, array] : extra)
            outputs.insert_or_assign(name, array);
        return outputs;
    };
    // The type parameter exists for the cases that offer the right name and length with the wrong
    // element type.
    const auto ids = [](std::vector<float> values, MLMultiArrayDataType type = MLMultiArrayDataType::int32) {
        return arrayOf({static_cast<std::int64_t>(values.size())}, values, type);
    };
    const auto logits = [](std::vector<float> values, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
        return arrayOf({static_cast<std::int64_t>(values.size())}, values, type);
    };
    // The lambdas below capture these by reference and run only in the loop at the end, so they
    // have to stay in scope until then.
    const MLMultiArray frames = framesOf(false);
    std::vector<float> memory(T * H, 0.0F);
    float destination[H];

    struct Case {
        std::function<void()> action;
        std::string message;
    };
    const Case cases[] = {
        {[&] {
             EncoderFrameView(MLMultiArray({1, H}, MLMultiArrayDataType::float32), 3, H);
         },
         "Invalid encoder output shape: [1, 4]"},
        {[&] {
             EncoderFrameView(MLMultiArray({2, H, T}, MLMultiArrayDataType::float32), 3, H);
         },
         "Unsupported batch dimension: 2"},
        {[&] {
             // Neither 5 nor 3 equals the expected hidden size 4, so no axis can be taken as the
             // hidden one.
             EncoderFrameView(MLMultiArray({1, 5, T}, MLMultiArrayDataType::float32), 3, H);
         },
         "Encoder hidden size mismatch: [1, 5, 3], expected 4"},
        {[&] { EncoderFrameView(frames, 0, H); }, "Encoder output has no frames"},
        {[&] {
             EncoderFrameView(MLMultiArray({1, H, T}, MLMultiArrayDataType::float16), 3, H);
         },
         "Unsupported encoder output type: Float16"},
        {[&] { EncoderFrameView(frames, 3, H).copyFrame(-1, destination, 1); }, "Encoder frame index out of range: -1"},
        {[&] { EncoderFrameView(frames, 2, H).copyFrame(2, destination, 1); }, "Encoder frame index out of range: 2"},
        {[&] {
             // The shape is valid; only the hidden stride of 0 is wrong, which would make all four
             // values of a frame come from one address.
             EncoderFrameView::overMemory(memory.data(), {1, T, H}, {T * H, H, 0}, 3, H).copyFrame(0, destination, 1);
         },
         "Invalid hidden stride: 0"},
        {[&] { EncoderFrameView(frames, 3, H).copyFrame(0, destination, std::int64_t{1} << 40); },
         "Destination stride exceeds supported range"},
        {[&] {
             // The hidden size is right, but the projection needs three axes.
             TdtModelInference::normalizeDecoderProjection(MLMultiArray({1, 640}, MLMultiArrayDataType::float32));
         },
         "Invalid decoder projection rank: [1, 640]"},
        {[&] {
             TdtModelInference::normalizeDecoderProjection(MLMultiArray({2, 640, 1}, MLMultiArrayDataType::float32));
         },
         "Unsupported decoder batch dimension: 2"},
        {[&] {
             TdtModelInference::normalizeDecoderProjection(MLMultiArray({1, 640, 1}, MLMultiArrayDataType::float16));
         },
         "Unsupported decoder projection type: Float16"},
        {[&] {
             TdtModelInference::normalizeDecoderProjection(MLMultiArray({1, 639, 1}, MLMultiArrayDataType::float32));
         },
         "Decoder projection hidden size mismatch: [1, 639, 1]"},
        {[&] {
             // The hidden axis is found at 640; the remaining axis must then hold a single step.
             TdtModelInference::normalizeDecoderProjection(MLMultiArray({1, 640, 2}, MLMultiArrayDataType::float32));
         },
         "Decoder projection time axis must be 1: [1, 640, 2]"},
        {[&] {
             // The source is valid here and the destination is at fault. Its message writes the
             // shape with "x" instead of brackets.
             TdtModelInference::normalizeDecoderProjection(MLMultiArray({1, 640, 1}, MLMultiArrayDataType::float32),
                                                           MLMultiArray({1, 640, 2}, MLMultiArrayDataType::float32));
         },
         "Prepared decoder step shape mismatch: 1x640x2"},
        {[&] { JointFixture().run(without("token_id"), false); }, "Joint decision output missing token_id"},
        {[&] { JointFixture().run(without("token_prob"), false); }, "Joint decision output missing token_prob"},
        {[&] { JointFixture().run(without("duration"), false); }, "Joint decision output missing duration"},
        {[&] {
             // A decision output must hold one element; two token ids leave open which one was
             // chosen.
             JointFixture().run(with({{"token_id", ids({1, 2})}}), false);
         },
         "Joint decision returned unexpected tensor shapes"},
        {[&] {
             // The ids arrive without their logits. With top-K requested that is an error, not a
             // case of missing top-K.
             JointFixture().run(with({{"top_k_ids", ids({1, 2})}}), true);
         },
         "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)"},
        {[&] {
             JointFixture().run(with({{"top_k_ids", ids({1, 2, 3, 4, 5})}, {"top_k_logits", logits({1, 2, 3, 4})}}),
                                true);
         },
         "Joint decision top-K length mismatch: 5 vs 4"},
        {[&] {
             // Lengths agree at 1, so the element type is what fails. The message gives the type
             // as its raw number, which is 65568 for float32 and, in the next case, 131104 for
             // int32.
             JointFixture().run(
                 with({{"top_k_ids", ids({1}, MLMultiArrayDataType::float32)}, {"top_k_logits", logits({1})}}), true);
         },
         "Expected Int32 for top_k_ids, got 65568"},
        {[&] {
             JointFixture().run(
                 with({{"top_k_ids", ids({1})}, {"top_k_logits", logits({1}, MLMultiArrayDataType::int32)}}), true);
         },
         "Expected Float32 for top_k_logits, got 131104"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(failureOf(c.action), prefix + c.message);
    // Without top-K wanted, a lone top-K output is not read.
    EXPECT_EQ(JointFixture().run(with({{"top_k_ids", ids({1, 2})}}), false).token, 42);
}

TEST(TdtDecoderState, FreshCopiedAndUpdatedStates) {
    // Two layers give states of 2 * 1 * 640 = 1280 zeros each.
    TdtDecoderState fresh(2);
    for (const MLMultiArray *array : {&fresh.hiddenState, &fresh.cellState}) {
        EXPECT_EQ(array->shape(), (std::vector<std::int64_t>{2, 1, 640}));
        EXPECT_EQ(array->dataType(), MLMultiArrayDataType::float32);
        EXPECT_EQ(array->toFloats(), std::vector<float>(1280, 0.0F));
    }
    // These are optionals, so the test is for presence: even a stored 0 would make it fail.
    EXPECT_FALSE(fresh.lastToken || fresh.predictorOutput || fresh.timeJump);
    EXPECT_EQ(TdtDecoderState::make(1).hiddenState.shape(), (std::vector<std::int64_t>{1, 1, 640}));

    fresh.hiddenState.setValue(5, 1.5);
    fresh.cellState.setValue(7, -2.0);
    fresh.lastToken = 12;
    fresh.timeJump = -3;
    fresh.predictorOutput = MLMultiArray({1, 640, 1}, MLMultiArrayDataType::float32);
    // The copy gets its own hidden and cell arrays and takes over the token and time jump, but
    // drops the predictor output set just above.
    TdtDecoderState copy = TdtDecoderState::independentCopy(fresh);
    EXPECT_EQ(copy.hiddenState.toFloats(), fresh.hiddenState.toFloats());
    EXPECT_EQ(copy.cellState.toFloats(), fresh.cellState.toFloats());
    EXPECT_FALSE(copy.hiddenState.sharesStorageWith(fresh.hiddenState));
    EXPECT_EQ(copy.lastToken, 12);
    EXPECT_EQ(copy.timeJump, -3);
    EXPECT_FALSE(copy.predictorOutput.has_value());
    // Writing to the copy must leave the 1.5 in the original untouched.
    copy.hiddenState.setValue(5, 9.0);
    EXPECT_EQ(fresh.hiddenState.value(5), 1.5);

    // A plain copy shares the arrays.
    TdtDecoderState shared = fresh;
    shared.cellState.setValue(0, 4.0);
    EXPECT_EQ(fresh.cellState.value(0), 4.0);

    const MLMultiArray newHidden = arrayOf({2, 1, 640}, std::vector<float>(1280, 3.0F));
    // A second handle on the same storage, kept so that the cell state can be recognised after the
    // update.
    const MLMultiArray oldCell = fresh.cellState;
    // The provider offers h_out alone. The state adopts that array without copying it and keeps
    // its present cell state, since no new one came.
    fresh.update(platform::ml::MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"h_out", newHidden}}));
    EXPECT_TRUE(fresh.hiddenState.sharesStorageWith(newHidden));
    EXPECT_TRUE(fresh.cellState.sharesStorageWith(oldCell));
}

TEST(TdtDecoderV2, ForcesBlank1024AndKeepsTheRest) {
    // The blank id is left at its default, while two other fields get distinctive values that must
    // survive.
    TdtConfig tdt;
    tdt.maxSymbolsPerStep = 3;
    tdt.consecutiveBlankLimit = 7;
    const ASRConfig given(
        {.tdtConfig = tdt, .encoderHiddenSize = 512, .parallelChunkConcurrency = 6, .seamGapRepairMinGapSeconds = 2.5});
    const TdtDecoderV2 v2(given);
    EXPECT_EQ(v2.config.tdtConfig().blankId, 1024);
    // Comparing the whole configuration against a copy with just the blank changed shows that no
    // other decoding setting was altered.
    TdtConfig expected = tdt;
    expected.blankId = 1024;
    EXPECT_EQ(v2.config.tdtConfig(), expected);
    EXPECT_EQ(v2.config.encoderHiddenSize(), 512);
    EXPECT_EQ(v2.config.parallelChunkConcurrency(), 6);
    EXPECT_EQ(v2.config.seamGapRepairMinGapSeconds(), 2.5);
}

} // namespace
} // namespace sonvale
