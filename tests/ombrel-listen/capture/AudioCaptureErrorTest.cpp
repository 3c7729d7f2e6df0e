/*
 * Checks in one table how AudioCaptureError turns a problem, a status and a cause into the text
 * and code a user of the listener sees. Each row builds one error and compares its text, code,
 * domain and problem.
 */
#include "ombrel-listen/AudioCaptureError.hpp"

#include <gtest/gtest.h>

namespace ombrel {
namespace {

TEST(AudioCaptureError, CarriesTheListenersTextsAndCodes) {
    struct Case {
        AudioCaptureProblem problem;
        int status;
        const char *cause;
        int code;
        const char *text;
    };
    // The code usually repeats the status, negative ones included, but a missing microphone is
    // fixed at 2 (status 6 here) and an unknown format at 3 (status 19). A cause follows the text
    // after a colon; the refused and format rows give one that must not appear, and an empty cause
    // adds no colon.
    const Case cases[] = {
        {AudioCaptureProblem::noMicrophone, 6, "", 2, "No microphone"},
        {AudioCaptureProblem::callAudioRefused, 6, "no sound server answers", 6,
         "Couldn't listen to the call's audio (6). Allow Ombrel under System Audio Recording in Privacy & Security."},
        {AudioCaptureProblem::callAudioSetup, 5, "", 5, "Couldn't set up call audio (5)"},
        {AudioCaptureProblem::callAudioSetup, 5, "no sound output to record", 5,
         "Couldn't set up call audio (5): no sound output to record"},
        {AudioCaptureProblem::callAudioFormat, 19, "unusable", 3, "Unknown call audio format"},
        {AudioCaptureProblem::callAudioRead, -3, "", -3, "Couldn't read call audio (-3)"},
        {AudioCaptureProblem::callAudioRead, 3, "invalid argument", 3,
         "Couldn't read call audio (3): invalid argument"},
        {AudioCaptureProblem::callAudioStart, 8, "the sound server didn't answer in time", 8,
         "Couldn't start call audio (8): the sound server didn't answer in time"},
    };
    for (const auto &testCase : cases) {
        const AudioCaptureError error(testCase.problem, testCase.status, testCase.cause);
        EXPECT_STREQ(error.what(), testCase.text);
        EXPECT_EQ(error.code(), testCase.code) << testCase.text;
        EXPECT_EQ(error.domain(), "ombrel");
        EXPECT_EQ(error.problem(), testCase.problem);
    }
}

} // namespace
} // namespace ombrel
