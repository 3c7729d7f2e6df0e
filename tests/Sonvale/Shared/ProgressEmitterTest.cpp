/*
 * Checks how progress values travel from reporters through a session's stream to a reader.
 * ensureSession opens a session or hands back the open one, report feeds it, and finishSession or
 * failSession closes it; reports outside a session vanish. A stream keeps its values after its
 * session has closed, so most tests here read it afterwards on the same thread.
 */
#include "Sonvale/Shared/ProgressEmitter.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

using sonvale::ProgressEmitter;

namespace {

// Drains a stream that has ended normally.
std::vector<double> drain(const ProgressEmitter::Stream &stream) {
    std::vector<double> values;
    // The loop tests the optional and not the number inside it, so a value of 0.0 does not end it.
    while (auto value = stream->pop())
        values.push_back(*value);
    return values;
}

} // namespace

TEST(ProgressEmitter, SessionStartsAtZeroClampsReportsAndEndsAtOne) {
    ProgressEmitter emitter;
    emitter.report(0.3); // no session yet: dropped
    const auto stream = emitter.ensureSession();
    EXPECT_EQ(emitter.ensureSession(), stream);
    EXPECT_TRUE(emitter.isActive());
    // With the opening 0.0 and the closing 1.0 these five reports give seven values: 1.7 is
    // clamped to 1.0 and -0.2 to 0.0, while falling or repeated progress passes through.
    for (double progress : {0.25, 1.7, -0.2, 0.0, 1.0})
        emitter.report(progress);
    emitter.finishSession();
    EXPECT_FALSE(emitter.isActive());
    emitter.finishSession(); // already finished: nothing more is sent
    emitter.report(0.9);
    EXPECT_EQ(drain(stream), (std::vector<double>{0.0, 0.25, 1.0, 0.0, 0.0, 1.0, 1.0}));
}

TEST(ProgressEmitter, NotANumberReportIsDropped) {
    ProgressEmitter emitter;
    const auto stream = emitter.ensureSession();
    emitter.report(std::numeric_limits<double>::quiet_NaN());
    emitter.finishSession();
    EXPECT_EQ(drain(stream), (std::vector<double>{0.0, 1.0}));
}

TEST(ProgressEmitter, NextSessionGetsFreshStream) {
    ProgressEmitter emitter;
    const auto first = emitter.ensureSession();
    emitter.finishSession();
    const auto second = emitter.ensureSession();
    EXPECT_NE(first, second);
    emitter.report(0.5);
    emitter.finishSession();
    EXPECT_EQ(drain(first), (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(drain(second), (std::vector<double>{0.0, 0.5, 1.0}));
}

TEST(ProgressEmitter, FailureEndsStreamWithoutFinalOne) {
    ProgressEmitter emitter;
    emitter.failSession(std::make_exception_ptr(std::runtime_error("idle"))); // no session: nothing happens
    EXPECT_FALSE(emitter.isActive());

    const auto stream = emitter.ensureSession();
    emitter.report(0.4);
    emitter.failSession(std::make_exception_ptr(std::runtime_error("decoder crashed")));
    EXPECT_FALSE(emitter.isActive());
    // Values sent before the failure come out first; the exception waits behind them.
    EXPECT_EQ(stream->pop(), 0.0);
    EXPECT_EQ(stream->pop(), 0.4);
    EXPECT_THROW(
        {
            try {
                stream->pop();
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), "decoder crashed");
                // Rethrown so that EXPECT_THROW still sees the exception after its text was
                // checked.
                throw;
            }
        },
        std::runtime_error);
    EXPECT_NE(emitter.ensureSession(), stream);
}

TEST(ProgressEmitter, ConcurrentReportersLoseNothing) {
    ProgressEmitter emitter;
    const auto stream = emitter.ensureSession();
    std::vector<double> received;
    std::jthread consumer([&] { received = drain(stream); });
    {
        std::vector<std::jthread> reporters;
        for (int t = 0; t < 4; ++t)
            reporters.emplace_back([&] {
                for (int i = 0; i < 250; ++i)
                    emitter.report(0.5);
            });
    }
    // The reporters were joined when the block above ended. Finishing sooner would drop late
    // reports and break the count of 4 * 250 + 2 = 1002.
    emitter.finishSession();
    // The consumer thread writes received, so it may be read only after this join.
    consumer.join();
    ASSERT_EQ(received.size(), 1002u);
    EXPECT_EQ(received.front(), 0.0);
    EXPECT_EQ(received.back(), 1.0);
}
