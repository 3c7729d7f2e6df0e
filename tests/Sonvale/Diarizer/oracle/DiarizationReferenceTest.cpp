#include "Sonvale/Diarizer/ReferenceChecks.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <string>

namespace {

// Runs the numpy/scipy reference script with Debian's own python3 and returns its JSON output.
nlohmann::json referenceOutput(const std::string &arguments) {
    std::string command =
        "/usr/bin/python3 " SONVALE_SOURCE_DIR "/tests/Sonvale/Diarizer/oracle/diarization_reference.py " + arguments;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot start " << command;
        return nlohmann::json::object();
    }
    std::string output;
    std::array<char, 4096> buffer{};
    for (std::size_t read; (read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        output.append(buffer.data(), read);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return nlohmann::json::parse(output);
}

// Seeds other than the one of the committed files, so these runs add cases the unit tests lack.
TEST(DiarizationReference, MinimumCostTotalsAgreeWithScipyOnTieRichMatrices) {
    sonvale::testing::expectMinimumTotalsMatch(referenceOutput("assignment --seed 7 --count 300").at("integerCases"));
}

TEST(DiarizationReference, MaximumScoreAssignmentsAgreeWithScipy) {
    sonvale::testing::expectMaximumScoreAssignmentsMatch(
        referenceOutput("assignment --seed 8 --count 300").at("scoreCases"));
}

TEST(DiarizationReference, ErrorRatePartsAgreeWithANumpyFrameGrid) {
    sonvale::testing::expectErrorRatesMatch(referenceOutput("der --seed 9 --count 200").at("cases"));
}

} // namespace
