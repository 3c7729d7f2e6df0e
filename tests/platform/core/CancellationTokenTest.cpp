/*
 * Checks that a token without a source stays uncancelled, that cancelling a source reaches tokens
 * handed out earlier, and that a cancellation is recognised inside another error.
 */
#include "platform/core/CancellationToken.hpp"

#include <gtest/gtest.h>

using namespace sonvale::platform;

TEST(CancellationToken, DefaultTokenNeverCancels) {
    CancellationToken token;
    EXPECT_FALSE(token.isCancelled());
    EXPECT_NO_THROW(token.throwIfCancelled());
}

TEST(CancellationToken, CancelledSourceMakesTokensThrow) {
    CancellationSource source;
    auto token = source.token();
    source.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_THROW(token.throwIfCancelled(), CancellationError);
}

TEST(CancellationToken, RecognizesCancellationWrappedInAnotherError) {
    auto cancellation = std::make_exception_ptr(CancellationError());
    auto wrapped = std::make_exception_ptr(Error("Other", 3, "wrapper", cancellation));
    EXPECT_TRUE(isCancellation(cancellation));
    EXPECT_TRUE(isCancellation(wrapped));
    EXPECT_FALSE(isCancellation(std::make_exception_ptr(Error("Other", 3, "plain"))));
    // Recognising the inner cancellation leaves the text alone: describe() reports the outer
    // error's message.
    EXPECT_EQ(describe(wrapped), "wrapper");
}
