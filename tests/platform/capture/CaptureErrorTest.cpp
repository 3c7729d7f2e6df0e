/*
 * Checks how CaptureError turns a sound server status into readable text while keeping the raw
 * number for callers. A number without wording of its own still shows up in the cause, as 999 does
 * in "sound server error 999".
 */
#include "platform/capture/CaptureError.hpp"

#include <gtest/gtest.h>

namespace sonvale::platform::capture {
namespace {

TEST(CaptureError, SaysWhatTheServersErrorNumberMeansAndKeepsTheNumber) {
    struct Case {
        int status;
        const char *cause;
    };
    for (const auto &[status, cause] : {Case{5, "no such sound device"},
                                        {6, "no sound server answers"},
                                        {8, "the sound server didn't answer in time"},
                                        {11, "the sound server went away"},
                                        {10, "internal error"},
                                        {999, "sound server error 999"}}) {
        const CaptureError error(CaptureFailure::request, status, "The sound server didn't answer");
        EXPECT_EQ(error.cause(), cause) << status;
        EXPECT_EQ(error.status(), status);
    }
    // Status 5 alone would give "no such sound device"; a cause passed as the fourth argument
    // takes its place.
    const CaptureError given(CaptureFailure::noDevice, 5, "The sound server has no output to record",
                             "no sound output to record");
    EXPECT_EQ(given.cause(), "no sound output to record");
}

} // namespace
} // namespace sonvale::platform::capture
