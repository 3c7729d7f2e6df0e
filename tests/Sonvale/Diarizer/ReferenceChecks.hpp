#pragma once

// Comparisons of the assignment and error-rate code with reference results computed by numpy and
// scipy (see oracle/diarization_reference.py). The unit tests run them on committed result files; the
// oracle tests run them on fresh output of the script.

#include "Sonvale/Diarizer/DiarizationDER.hpp"
#include "Sonvale/Diarizer/HungarianAssignment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sonvale::testing {

inline nlohmann::json referenceFile(const std::string &name) {
    std::ifstream file(std::string(SONVALE_SOURCE_DIR) + "/tests/Sonvale/Diarizer/data/" + name);
    EXPECT_TRUE(file.good()) << name;
    return nlohmann::json::parse(file);
}

// solve() must reach the reference's minimum total with a permutation; among ties any optimum is right.
inline void expectMinimumTotalsMatch(const nlohmann::json &cases) {
    ASSERT_FALSE(cases.empty());
    for (const auto &entry : cases) {
        auto n = entry.at("n").get<std::int64_t>();
        auto cost = entry.at("cost").get<std::vector<std::int64_t>>();
        std::vector<std::int64_t> assignment = HungarianAssignment::solve(cost, n);
        ASSERT_EQ(assignment.size(), static_cast<std::size_t>(n));
        std::set<std::int64_t> columns(assignment.begin(), assignment.end());
        EXPECT_EQ(columns.size(), assignment.size()) << entry.dump();
        std::int64_t total = 0;
        for (std::int64_t row = 0; row < n; ++row)
            total += cost[static_cast<std::size_t>(row * n + assignment[static_cast<std::size_t>(row)])];
        EXPECT_EQ(total, entry.at("total").get<std::int64_t>()) << entry.dump();
    }
}

// The reference optima are unique, so the assignment itself must match.
inline void expectMaximumScoreAssignmentsMatch(const nlohmann::json &cases) {
    ASSERT_FALSE(cases.empty());
    for (const auto &entry : cases)
        EXPECT_EQ(HungarianAssignment::maxScoreAssignment(entry.at("scores").get<std::vector<std::vector<double>>>()),
                  entry.at("assignment").get<std::vector<std::int64_t>>())
            << entry.dump();
}

inline std::vector<DERSpeakerSegment> derSegments(const nlohmann::json &list) {
    std::vector<DERSpeakerSegment> segments;
    for (const auto &segment : list)
        segments.push_back({segment.at("speaker").get<std::string>(), segment.at("start").get<double>(),
                            segment.at("end").get<double>()});
    return segments;
}

inline void expectErrorRatesMatch(const nlohmann::json &cases) {
    ASSERT_FALSE(cases.empty());
    for (const auto &entry : cases) {
        DERResult result =
            DiarizationDER::compute(derSegments(entry.at("ref")), derSegments(entry.at("hyp")),
                                    entry.at("frameStep").get<double>(), entry.at("collar").get<double>());
        SCOPED_TRACE(entry.dump());
        EXPECT_DOUBLE_EQ(result.miss, entry.at("miss").get<double>());
        EXPECT_DOUBLE_EQ(result.falseAlarm, entry.at("falseAlarm").get<double>());
        EXPECT_DOUBLE_EQ(result.confusion, entry.at("confusion").get<double>());
        EXPECT_DOUBLE_EQ(result.totalRefSpeech, entry.at("totalRefSpeech").get<double>());
        EXPECT_EQ(result.mapping, (entry.at("mapping").get<std::map<std::string, std::string>>()));
    }
}

} // namespace sonvale::testing
