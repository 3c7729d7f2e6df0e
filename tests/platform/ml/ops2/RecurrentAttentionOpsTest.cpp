/*
 * Checks the recurrent and attention operators against references: the routines in namespace
 * reference, a scalar LSTM loop written out below, and hand-derived GRU and masking results. The
 * LSTM tests share the sizes and the Direction bundle of weights and states, and interleave joins
 * two directions into the layout the operator returns. The attention tests run the reference one
 * head at a time and join the heads again before comparing. Weights and inputs come from fixed
 * seeds or literals, so each run sees the same numbers. The last test also compares successive
 * outputs bit for bit, because there closeness is not enough.
 */
#include "NaiveReference.hpp"
#include "OpHarness.hpp"
#include "TestValues.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace sonvale::platform::ml {
namespace {

using namespace writer;
using testing::expectClose;
using testing::Feed;
using testing::randomValues;
using testing::runOp;
using Operands = std::vector<std::pair<std::string, Value>>;
using Values = std::vector<float>;

// Shared by the LSTM tests. hidden differs from inputs, so the input and recurrent weight matrices
// have rows of different length.
constexpr std::int64_t steps = 5, batch = 3, inputs = 3, hidden = 4;

// Weights and starting state of one LSTM direction. weightIh is [4·hidden, inputs] and weightHh
// [4·hidden, hidden], with one block of hidden rows for each gate; bias has one value per row, and
// h0 and c0 are [batch, hidden].
struct Direction {
    Values weightIh, weightHh, bias, h0, c0;
};

Direction randomDirection(unsigned seed) {
    // Uses up the five seeds from `seed` to `seed + 4`, so two directions need starting seeds at
    // least five apart to share no stream; the callers use 30 and 40.
    return {randomValues(4 * hidden * inputs, seed), randomValues(4 * hidden * hidden, seed + 1),
            randomValues(4 * hidden, seed + 2), randomValues(batch * hidden, seed + 3),
            randomValues(batch * hidden, seed + 4)};
}

// [batch, H] rows of each direction side by side: [batch, D·H].
Values interleave(const std::vector<Values> &parts, std::int64_t rows, std::int64_t width) {
    // Each part must hold at least rows·width values. With width 2, the parts 1 2 3 4 and 5 6 7 8
    // become 1 2 5 6 3 4 7 8.
    Values out;
    for (std::int64_t r = 0; r < rows; ++r)
        for (const Values &part : parts)
            out.insert(out.end(), part.begin() + r * width, part.begin() + (r + 1) * width);
    return out;
}

TEST(RecurrentOps, LstmMatchesTheGateEquationsInEveryDirection) {
    const Values x = randomValues(steps * batch * inputs, 20);
    const Direction forward = randomDirection(30), backward = randomDirection(40);
    struct Case {
        std::string direction;
        bool sequence;
    };
    // The form without a sequence is run for the bidirectional case, where it is least simple: the
    // forward direction ends at step 4 and the backward one at step 0, so y is not one time slice
    // of the sequence.
    for (const Case &c :
         {Case{"forward", true}, Case{"reverse", true}, Case{"bidirectional", true}, Case{"bidirectional", false}}) {
        const std::string label = c.direction + (c.sequence ? " sequence" : " last step");
        const bool both = c.direction == "bidirectional";
        const std::int64_t directions = both ? 2 : 1;
        std::vector<Feed> feeds{{"x", DType::fp32, {steps, batch, inputs}, x}};
        Operands operands{{"x", ref("x")}, {"direction", str(c.direction)}, {"output_sequence", boolean(c.sequence)}};
        // Adds one direction to both lists, which it captures by reference. The suffix goes into
        // the operand names and also into the feed names, so the second direction's matrices do
        // not collide with the first's. Matrices are fed at run time, the bias is a constant.
        auto addWeights = [&](const Direction &d, const std::string &suffix) {
            feeds.push_back({"wi" + suffix, DType::fp32, {4 * hidden, inputs}, d.weightIh});
            feeds.push_back({"wh" + suffix, DType::fp32, {4 * hidden, hidden}, d.weightHh});
            operands.push_back({"weight_ih" + suffix, writer::ref("wi" + suffix)});
            operands.push_back({"weight_hh" + suffix, writer::ref("wh" + suffix)});
            operands.push_back({"bias" + suffix, floats({4 * hidden}, d.bias)});
        };
        addWeights(forward, "");
        if (both)
            addWeights(backward, "_back");
        // The states of two directions lie side by side along the last axis, [batch, 2·hidden],
        // not along an axis of their own.
        const Values h0 = both ? interleave({forward.h0, backward.h0}, batch, hidden) : forward.h0;
        const Values c0 = both ? interleave({forward.c0, backward.c0}, batch, hidden) : forward.c0;
        feeds.push_back({"h0", DType::fp32, {batch, directions * hidden}, h0});
        feeds.push_back({"c0", DType::fp32, {batch, directions * hidden}, c0});
        operands.push_back({"initial_h", ref("h0")});
        operands.push_back({"initial_c", ref("c0")});
        // Without the sequence y keeps its leading axis, with size 1.
        const std::int64_t ySteps = c.sequence ? steps : 1;
        const auto out = runOp("lstm", feeds, operands,
                               {{"y", DType::fp32, {ySteps, batch, directions * hidden}},
                                {"h", DType::fp32, {batch, directions * hidden}},
                                {"c", DType::fp32, {batch, directions * hidden}}});

        // These copies go into the reference as starting states and are read below as the final
        // ones. The Direction objects stay unchanged, so the next case starts from the same state.
        Values hf = forward.h0, cf = forward.c0, hb = backward.h0, cb = backward.c0;
        // A lone reverse run uses the weights named forward with the reversed flag set; the
        // backward set takes part in the bidirectional cases only.
        const Values yf = reference::lstm(x, steps, batch, inputs, hidden, forward.weightIh, forward.weightHh,
                                          forward.bias, c.direction == "reverse", hf, cf);
        Values expectedY;
        if (both) {
            // yb is ordered by input step like yf, not by the order of processing. Row t·batch + b
            // therefore means the same step and batch entry in both, and the two can be joined row
            // by row.
            const Values yb = reference::lstm(x, steps, batch, inputs, hidden, backward.weightIh, backward.weightHh,
                                              backward.bias, true, hb, cb);
            // The backward direction's last output is the one at step 0.
            expectedY = c.sequence ? interleave({yf, yb}, steps * batch, hidden) : interleave({hf, hb}, batch, hidden);
            expectClose(out[1].values, interleave({hf, hb}, batch, hidden), label + " h");
            expectClose(out[2].values, interleave({cf, cb}, batch, hidden), label + " c");
        } else {
            // A single direction is always run with its sequence here, so the reference output can
            // be compared as it is.
            expectedY = yf;
            expectClose(out[1].values, hf, label + " h");
            expectClose(out[2].values, cf, label + " c");
        }
        expectClose(out[0].values, expectedY, label + " y");
    }
}

TEST(RecurrentOps, LstmPeepholesClipAndChosenActivations) {
    const Values x = randomValues(steps * batch * inputs, 50);
    const Direction d = randomDirection(60);
    // Three blocks of hidden values, for the input, forget and output gates; the cell candidate
    // has no peephole.
    const Values peephole = randomValues(3 * hidden, 70);
    constexpr float clip = 0.3f;
    const auto out = runOp("lstm",
                           {{"x", DType::fp32, {steps, batch, inputs}, x},
                            {"wi", DType::fp32, {4 * hidden, inputs}, d.weightIh},
                            {"wh", DType::fp32, {4 * hidden, hidden}, d.weightHh}},
                           {{"x", ref("x")},
                            {"weight_ih", ref("wi")},
                            {"weight_hh", ref("wh")},
                            {"bias", floats({4 * hidden}, d.bias)},
                            {"peephole", floats({3 * hidden}, peephole)},
                            {"clip", f32(clip)},
                            {"recurrent_activation", str("hard_sigmoid")},
                            {"cell_activation", str("relu")},
                            {"activation", str("linear")},
                            {"output_sequence", boolean(true)}},
                           {{"y", DType::fp32, {steps, batch, hidden}},
                            {"h", DType::fp32, {batch, hidden}},
                            {"c", DType::fp32, {batch, hidden}}});
    // i, f from the previous cell through their peepholes, o from the new, clipped one.
    auto hardSigmoid = [](double v) { return std::clamp(0.2 * v + 0.5, 0.0, 1.0); };
    // The operands name no initial_h or initial_c, so both states start at zero.
    std::vector<double> h(batch * hidden, 0.0), c(batch * hidden, 0.0);
    Values expectedY;
    for (std::int64_t t = 0; t < steps; ++t) {
        // The new outputs are collected apart from h because the gates of each unit read the whole
        // previous h; writing in place would let unit 1 see the new value of unit 0.
        std::vector<double> next(h.size());
        for (std::int64_t b = 0; b < batch; ++b)
            for (std::int64_t k = 0; k < hidden; ++k) {
                // The order of the weight blocks: 0 is the input gate, 1 the forget gate, 2 the
                // output gate and 3 the cell candidate.
                double gate[4];
                for (std::int64_t g = 0; g < 4; ++g) {
                    // Block g, unit k: the output gate of unit 1 uses row 2·4 + 1 = 9.
                    const std::int64_t row = g * hidden + k;
                    double sum = d.bias[row];
                    for (std::int64_t j = 0; j < inputs; ++j)
                        sum += double(d.weightIh[row * inputs + j]) * x[(t * batch + b) * inputs + j];
                    for (std::int64_t j = 0; j < hidden; ++j)
                        sum += double(d.weightHh[row * hidden + j]) * h[b * hidden + j];
                    gate[g] = sum;
                }
                // A reference into c, so the order below matters: i and f have to read the old
                // cell before it is overwritten, and the output gate has to read the new one.
                double &cell = c[b * hidden + k];
                const double i = hardSigmoid(gate[0] + peephole[k] * cell);
                const double f = hardSigmoid(gate[1] + peephole[hidden + k] * cell);
                // The max is the relu chosen as cell activation. The clip limits the stored cell
                // to ±0.3, so the limited value is also what the next step starts from.
                cell = std::clamp(f * cell + i * std::max(gate[3], 0.0), -double(clip), double(clip));
                // The activation is linear, so the cell is multiplied by the output gate without a
                // tanh.
                next[b * hidden + k] = hardSigmoid(gate[2] + peephole[2 * hidden + k] * cell) * cell;
            }
        h = next;
        expectedY.insert(expectedY.end(), h.begin(), h.end());
    }
    expectClose(out[0].values, expectedY, "y");
    expectClose(out[1].values, Values(h.begin(), h.end()), "h");
    expectClose(out[2].values, Values(c.begin(), c.end()), "c");
}

TEST(RecurrentOps, GruUpdatesWithResetBeforeTheRecurrentProduct) {
    // One unit, one step, hand-computed: z = σ(0.5), r = σ(0), o = tanh(1 + 2·(r·h)), h' = (1 − z)·o + z·h.
    const auto out = runOp("gru", {{"x", DType::fp32, {1, 1, 1}, {1}}, {"h0", DType::fp32, {1, 1}, {0.5f}}},
                           {{"x", ref("x")},
                            {"initial_h", ref("h0")},
                            {"weight_ih", floats({3, 1}, {0.5f, 0, 1})},
                            {"weight_hh", floats({3, 1}, {0, 0, 2})},
                            {"output_sequence", boolean(true)}},
                           {{"y", DType::fp32, {1, 1, 1}}, {"h", DType::fp32, {1, 1}}});
    // The weight rows are update, reset and candidate, in that order. z is about 0.622 and o =
    // tanh(1.5) about 0.905, so the new state is about 0.378·0.905 + 0.622·0.5 = 0.653; z weighs
    // the old state, not the candidate.
    const double z = 1 / (1 + std::exp(-0.5)), r = 0.5, o = std::tanh(1 + 2 * r * 0.5);
    const auto expected = static_cast<float>((1 - z) * o + z * 0.5);
    // With a single step the sequence output and the final state are the same number.
    expectClose(out[0].values, {expected}, "gru y");
    expectClose(out[1].values, {expected}, "gru h");
}

TEST(RecurrentOps, GruWithResetAfterScalesTheBiasedRecurrentProduct) {
    // Two steps backwards over x = [1, −1] with reset after: o = tanh(x + 0.25 + r·(2h + 0.5)).
    const auto out = runOp("gru", {{"x", DType::fp32, {2, 1, 1}, {1, -1}}, {"h0", DType::fp32, {1, 1}, {0.5f}}},
                           {{"x", ref("x")},
                            {"initial_h", ref("h0")},
                            {"weight_ih", floats({3, 1}, {0.5f, 0, 1})},
                            {"weight_hh", floats({3, 1}, {0, 1, 2})},
                            {"bias", floats({3}, {0, 0, 0.5f})},
                            {"input_bias", floats({3}, {0, 0, 0.25f})},
                            {"reset_after", boolean(true)},
                            {"direction", str("reverse")},
                            {"output_sequence", boolean(true)}},
                           {{"y", DType::fp32, {2, 1, 1}}, {"h", DType::fp32, {1, 1}}});
    // The recurrent bias 0.5 sits inside the product with r and the input bias 0.25 outside, so
    // exchanging them changes the result. The reset gate has no input weight and a recurrent
    // weight of 1, hence r = σ(h).
    auto step = [](double x, double h) {
        const double z = 1 / (1 + std::exp(-0.5 * x)), r = 1 / (1 + std::exp(-h));
        const double o = std::tanh(x + 0.25 + r * (2 * h + 0.5));
        return (1 - z) * o + z * h;
    };
    // Running in reverse, the step at index 1 comes first and starts from h0 = 0.5; its result
    // feeds the step at index 0. y stays in input order, so `first` is listed first, and it is
    // also the final state.
    const double last = step(-1, 0.5), first = step(1, last);
    expectClose(out[0].values, {static_cast<float>(first), static_cast<float>(last)}, "gru reverse y");
    expectClose(out[1].values, {static_cast<float>(first)}, "gru reverse h");
}

TEST(AttentionOps, ScaledDotProductAttentionAppliesBooleanAndAdditiveMasks) {
    // heads, queries, keys and depth all differ, so mixing up two of these axes does not go
    // unnoticed.
    constexpr std::int64_t heads = 2, queries = 3, keys = 4, depth = 5, valueDepth = 2;
    const Values q = randomValues(heads * queries * depth, 50), k = randomValues(heads * keys * depth, 51);
    const Values v = randomValues(heads * keys * valueDepth, 52);
    const Values additive = randomValues(queries * keys, 53, 2.0f);
    // Three rows of four keys: query 0 may see keys 0, 2 and 3, query 1 keys 1 and 2, query 2 all
    // four. No row is empty, so the softmax of the reference is defined.
    const std::vector<bool> allowed{true, false, true, true, false, true, true, false, true, true, true, true};
    Values booleanScores;
    // A permitted key adds 0 to its score. A forbidden one adds −∞, which the softmax turns into a
    // weight of exactly 0.
    for (bool keep : allowed)
        booleanScores.push_back(keep ? 0.0f : -std::numeric_limits<float>::infinity());
    struct Case {
        std::string label;
        std::optional<Value> mask;
        Values scores;
    };
    // The masks are [queries, keys] without a heads axis, so both heads have to use the same one.
    const Case cases[] = {
        {"no mask", std::nullopt, {}},
        {"boolean mask broadcast over heads", bools(allowed), booleanScores},
        {"additive mask", floats({queries, keys}, additive), additive},
    };
    for (const Case &c : cases) {
        Operands operands{{"query", ref("q")}, {"key", ref("k")}, {"value", ref("v")}};
        std::vector<Feed> feeds{{"q", DType::fp32, {heads, queries, depth}, q},
                                {"k", DType::fp32, {heads, keys, depth}, k},
                                {"v", DType::fp32, {heads, keys, valueDepth}, v}};
        if (c.mask) {
            // The label chooses the path: one that starts with "boolean" sends the mask as a
            // run-time feed, and the others pass it as a constant operand. Renaming a case can
            // therefore change what it exercises.
            if (c.label.starts_with("boolean")) {
                std::vector<float> asFloats(allowed.begin(), allowed.end());
                feeds.push_back({"m", DType::boolean, {queries, keys}, asFloats});
                operands.push_back({"attn_mask", ref("m")});
            } else {
                operands.push_back({"attn_mask", *c.mask});
            }
        }
        const auto out =
            runOp("scaled_dot_product_attention", feeds, operands, {{"y", DType::fp32, {heads, queries, valueDepth}}});
        Values expected;
        for (std::int64_t h = 0; h < heads; ++h) {
            // Cuts out the block of head h, where size is the number of values in one head. The
            // reference knows no heads axis and sees one head at a time.
            const auto slice = [h](const Values &all, std::int64_t size) {
                return Values(all.begin() + h * size, all.begin() + (h + 1) * size);
            };
            const Values head =
                reference::attention(slice(q, queries * depth), slice(k, keys * depth), slice(v, keys * valueDepth),
                                     c.scores, queries, keys, depth, valueDepth);
            expected.insert(expected.end(), head.begin(), head.end());
        }
        expectClose(out[0].values, expected, c.label);
    }
}

TEST(AttentionOps, AQueryThatMayAttendToNothingGetsZerosNotNaN) {
    // Query 0 may attend to neither key, and a plain softmax over nothing but −∞ would be 0/0.
    // Query 1 may see key 0 alone, so its weight is 1 and its result is that key's value, 3.
    const auto out = runOp("scaled_dot_product_attention",
                           {{"q", DType::fp32, {2, 1}, {1, 1}},
                            {"k", DType::fp32, {2, 1}, {1, 2}},
                            {"v", DType::fp32, {2, 1}, {3, 4}},
                            {"m", DType::boolean, {2, 2}, {0, 0, 1, 0}}},
                           {{"query", ref("q")}, {"key", ref("k")}, {"value", ref("v")}, {"attn_mask", ref("m")}},
                           {{"y", DType::fp32, {2, 1}}});
    expectClose(out[0].values, {0, 3}, "masked attention");
}

// A decoder runs attention over its whole prefix at every step. Up to 16 queries, the rows of a prefix
// must come out bit for bit as they did one step before, when the product had one row fewer (a one-row
// product through another path rounds differently), so the layers after it can take their work over.
// Past that the product takes the BLAS and is checked against the reference only. Odd depths cover
// the loops' tails.
TEST(AttentionOps, CausalPrefixRowsKeepTheirBitsAsTheQueriesGrow) {
    // longest goes beyond 16, so lengths 17 and 18 run the case that is held to the tolerance
    // only.
    constexpr std::int64_t depth = 13, valueDepth = 20, longest = 18;
    const Values q = randomValues(longest * depth, 60), k = randomValues(longest * depth, 61);
    const Values v = randomValues(longest * valueDepth, 62);
    // Builds the additive mask in which a row sees itself and the rows before it; for length 3,
    // row 1 is 0, 0, −∞.
    const auto causal = [](std::int64_t length) {
        Values mask;
        for (std::int64_t row = 0; row < length; ++row)
            for (std::int64_t key = 0; key < length; ++key)
                mask.push_back(key <= row ? 0.0f : -std::numeric_limits<float>::infinity());
        return mask;
    };
    Values previous;
    for (std::int64_t length = 1; length <= longest; ++length) {
        const Values mask = causal(length);
        // The prefixes are cut from the same arrays at each length, so the earlier rows have
        // identical inputs and the number of rows is what changes.
        const Values qs(q.begin(), q.begin() + length * depth), ks(k.begin(), k.begin() + length * depth);
        const Values vs(v.begin(), v.begin() + length * valueDepth);
        const auto out = runOp("scaled_dot_product_attention",
                               {{"q", DType::fp32, {1, length, depth}, qs},
                                {"k", DType::fp32, {1, length, depth}, ks},
                                {"v", DType::fp32, {1, length, valueDepth}, vs},
                                {"m", DType::fp32, {length, length}, mask}},
                               {{"query", ref("q")}, {"key", ref("k")}, {"value", ref("v")}, {"attn_mask", ref("m")}},
                               {{"y", DType::fp32, {1, length, valueDepth}}});
        const Values &rows = out[0].values;
        const std::string label = std::to_string(length) + " queries";
        expectClose(rows, reference::attention(qs, ks, vs, mask, length, length, depth, valueDepth), label);
        // previous is empty at length 1, where there is nothing to compare with.
        if (length <= 16 && !previous.empty()) {
            // rows is one row longer than previous, and the range of previous bounds the
            // comparison, so the new row is left out. Comparing bytes instead of values also tells
            // 0 from −0, which == would treat as equal.
            EXPECT_TRUE(std::equal(previous.begin(), previous.end(), rows.begin(),
                                   [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }))
                << label << ": a row of the step before changed";
        }
        previous = rows;
    }
}

} // namespace
} // namespace sonvale::platform::ml
